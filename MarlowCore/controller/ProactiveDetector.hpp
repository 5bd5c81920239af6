#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/gating/FeatureGate+Store.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::accessibility {
class AXSource;
}  // namespace marlow::accessibility

namespace marlow::controller {

// Decides when a chat or mail composer should get a proactive reply draft. It polls the focused
// field and the visible conversation every 1.5 s, remembers per surface (application, web host and
// conversation) which conversation it has acted on, lets a freshly opened conversation settle
// before acting, retries after a local privacy failure, and reports through callbacks the owner
// sets. Main queue only.
class ProactiveDetector : public std::enable_shared_from_this<ProactiveDetector> {
public:
    using Author = context::GenericWebsiteAuthor;
    using ElementPtr = veilo::AXSourceElementPtr;

    struct HandledSurface {
        platform::WallTime seen;
        std::string tail;
        std::string replyTarget;
        std::int64_t contextLength = 0;
        std::string conversationKey;
        Author authorDecision = Author::unknown;
        bool operator==(const HandledSurface&) const = default;
    };
    enum class SettleOutcome { confirmed, awaitConfirm };

    static constexpr double pollSeconds = 1.5;
    static constexpr double recheckSeconds = 0.1;
    static constexpr int recheckRounds = 30;
    static constexpr double surfaceLifetimeSeconds = 900;
    static constexpr std::size_t maxHandledSurfaces = 40;
    static constexpr int defaultMaxRetries = 2;
    static constexpr double retryStepSeconds = 1.5;
    static constexpr std::int64_t grownCharacters = 300;
    static constexpr double scrollQuietSeconds = 1.5;
    static constexpr double tabCacheRefreshSeconds = 1.0;
    static constexpr std::size_t previewLength = 120;
    static constexpr int confirmationMaxDepth = 49;

    // Timers and "now" run on the main runner and its clock.
    explicit ProactiveDetector(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~ProactiveDetector();
    ProactiveDetector(const ProactiveDetector&) = delete;
    ProactiveDetector& operator=(const ProactiveDetector&) = delete;

    // --- Callbacks, set once by the owner's wiring ---
    std::function<void(const std::string&)> onFireCompletion;
    std::function<void(const std::string&)> onAssessWebsite;
    std::function<void(const std::string&)> onHandledConversationReturn;
    std::function<void()> onConversationAdvanced;
    std::function<void(const std::string&)> updateBrowserTabAllowed;

    // --- Environment readers (the defaults stand until the wiring replaces them) ---
    std::function<platform::WallTime()> retryClock;  // the runner's clock
    std::function<bool()> isCompletionInFlight = [] { return false; };
    std::function<platform::WallTime()> lastScrollAt = [] { return platform::WallTime{}; };
    std::function<platform::WallTime()> lastKeystrokeAt = [] { return platform::WallTime{}; };
    std::function<bool()> isGhostVisible = [] { return false; };
    // The element source; the wiring hands in the live one. Without a source a tick finds no
    // focused element.
    std::shared_ptr<accessibility::AXSource> axSource;
    // The website authorship memory; the process-wide instance unless replaced.
    std::function<context::GenericWebsiteAuthorship&()> authorship = []() -> context::GenericWebsiteAuthorship& {
        return context::GenericWebsiteAuthorship::shared();
    };
    // The feature gate over the gating store; the process-wide store unless replaced.
    std::function<gating::FeatureGate::Gate()> gate;

    // --- Operations ---
    void start();
    void stop();
    // One poll.
    void check();
    // The conversation context as a tick would read it now.
    std::string currentContext();
    // Forgets the active surface entirely, so its conversation can be acted on again.
    void resetContext();
    // Saves the active surface and leaves it.
    void suspendForAppSwitch();
    // The fast re-check loop (up to 30 ticks 0.1 s apart) with the settle guard on.
    void startContextChangeRetry();
    // The outcome of a proactive request.
    void markRetryResult(bool isEmpty, bool retryableLocalFailure);

    // --- Pure decisions (the conversation key is context::ConversationKey's, which the visibility tracker shares) ---
    // A window title reduced to what stays the same while the conversation does: leading "•",
    // "●" or "*" markers and one parenthesised unread count are dropped.
    static std::string conversationKey(const std::optional<std::string>& windowTitle);
    // True only for two different non-empty keys.
    static bool conversationChanged(std::string_view from, std::string_view to);
    static SettleOutcome settleOutcome(std::string_view currentTail, const std::optional<std::string>& awaitingTail);
    static bool emptyDraftIsGenuine(std::string_view confirmationValue);
    // The first non-blank value inside a composer (itself, then its children depth first, at most
    // 49 levels below depth 0).
    static std::string confirmationText(const ElementPtr& element, int depth);
    // One line for the trace: whitespace runs folded to one space, cut to `maxLength` characters
    // with "..." after a cut.
    static std::string preview(std::string_view text, std::size_t maxLength);

    // --- State, read by the owner and tests ---
    bool isPolling() const { return timer_.has_value(); }
    bool hasContextChangeRetry() const { return contextChangeRetryTask_.has_value(); }
    const std::string& activeSurfaceKey() const { return activeSurfaceKey_; }
    const std::map<std::string, HandledSurface>& handledSurfaces() const { return handledSurfaces_; }
    std::optional<platform::WallTime> activeHandledAt() const { return activeHandledAt_; }
    const std::optional<std::string>& returnedHandledSurfaceKey() const { return returnedHandledSurfaceKey_; }
    const std::string& lastContextTail() const { return lastContextTail_; }
    const std::string& lastReplyTarget() const { return lastReplyTarget_; }
    std::int64_t lastContextLength() const { return lastContextLength_; }
    const std::string& lastConversationKey() const { return lastConversationKey_; }
    int retryCount() const { return retryCount_; }
    int maxRetries() const { return maxRetries_; }
    std::optional<platform::WallTime> retryAt() const { return retryAt_; }
    bool settleGuardActive() const { return settleGuardActive_; }
    const std::optional<std::string>& settleAwaitTail() const { return settleAwaitTail_; }
    const std::string& lastCheckedValue() const { return lastCheckedValue_; }
    int stableValueCount() const { return stableValueCount_; }
    bool lastDraftWasEmpty() const { return lastDraftWasEmpty_; }
    const std::string& mostRecentDraft() const { return mostRecentDraft_; }
    const std::string& possiblySubmittedDraft() const { return possiblySubmittedDraft_; }
    Author lastAuthorDecision() const { return lastAuthorDecision_; }
    const std::string& lastLoggedDecision() const { return lastLoggedDecision_; }

private:
    platform::WallTime now() const;
    gating::FeatureGate::Gate currentGate() const;
    void visitSurface(const std::string& key);
    void saveActiveSurface();
    void resetConversationMemory();
    void resetRetries();
    void refreshBrowserTabCacheIfDue();
    void recheckRound(std::uint64_t generation, int round);
    void endRecheck();
    // Writes a decision to the trace; a `once` message only when it differs from the last one.
    void decide(std::string message, bool once);

    std::shared_ptr<platform::TaskRunner> runner_;

    std::optional<platform::TaskHandle> timer_;
    std::string lastContextTail_;
    std::string lastReplyTarget_;
    std::int64_t lastContextLength_ = 0;
    int retryCount_ = 0;
    int maxRetries_ = defaultMaxRetries;
    std::optional<platform::WallTime> retryAt_;
    ElementPtr lastFocused_;
    std::optional<platform::TaskHandle> contextChangeRetryTask_;
    std::uint64_t recheckGeneration_ = 0;
    bool settleGuardActive_ = false;
    std::optional<std::string> settleAwaitTail_;
    std::string lastConversationKey_;
    std::map<std::string, HandledSurface> handledSurfaces_;
    // Insertion order of handledSurfaces_, for the eviction tie-break (the oldest inserted goes).
    std::map<std::string, std::uint64_t> handledInsertion_;
    std::uint64_t insertionCounter_ = 0;
    std::string activeSurfaceKey_;
    std::optional<platform::WallTime> activeHandledAt_;
    std::optional<std::string> returnedHandledSurfaceKey_;
    std::string lastCheckedValue_;
    int stableValueCount_ = 0;
    platform::WallTime lastValueReadAt_{};
    bool lastDraftWasEmpty_ = true;
    std::string mostRecentDraft_;
    std::string possiblySubmittedDraft_;
    Author lastAuthorDecision_ = Author::unknown;
    std::string cachedDescription_;
    std::string lastLoggedDecision_;
    platform::WallTime lastTabCacheRefreshAt_{};
};

}  // namespace marlow::controller
