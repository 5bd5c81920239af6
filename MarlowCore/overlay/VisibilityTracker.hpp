#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "platform/desktop/AXValue.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::overlay {

// Polls the field a pending suggestion belongs to, about sixty times a second while one is
// pending, and decides whether the overlay must go away for now, go away for good or come back.
// It never touches the overlay: it reports through its callbacks and leaves the doing to its
// owner (the writing assistant controller), which sets every input and callback, starts the poll
// when it draws a suggestion and stops it when the suggestion is gone.
//
// Main queue only. Times are compared on the monotonic clock of the runner it is given, so a wall
// clock set back can neither freeze the typing gate nor the settle rule.
class VisibilityTracker {
public:
    using Element = platform::AXElement;

    static constexpr double pollInterval = 0.016;

    // The live field compared with the text the pending suggestion was made for.
    struct ContentCheck {
        enum class Verdict { matches, diverged, draftCleared };
        Verdict verdict = Verdict::matches;
        // The field's text after the repairs.
        std::string liveText;
        // The frontmost application's name ("" when unknown).
        std::string activeApp;
        // The comparison was limited to the caret's paragraph.
        bool scopeToParagraph = false;
        std::string liveKey;
        std::string origKey;
        // The application's caret is tracked by text difference.
        bool usesDiffTracker = false;
        // The caret in the live text, in UTF-16 units.
        std::int64_t liveCaret = 0;
        bool operator==(const ContentCheck&) const = default;
    };

    // --- Callbacks (absent: the report is dropped). The owner's hold it weakly. ---
    // Hide the overlay and keep the pending suggestion.
    std::function<void()> onHide;
    // Hide the overlay and discard the pending suggestion.
    std::function<void()> onHideAndClear;
    // Show the kept suggestion again.
    std::function<void()> onRestore;
    // The pending proactive reply no longer belongs to what is on screen.
    std::function<void()> onProactiveStale;
    // The focused field was replaced by an equivalent element, which becomes the pending one.
    std::function<void(Element)> onUpdatePendingFocused;
    // The field's frame after it moved.
    std::function<void(platform::Rect)> onUpdateLastRenderedInputFrame;

    // --- Own state ---
    // The last motion seen (the distant past until then).
    platform::MonoTime lastMotionAt{};
    // Seconds without motion before a restore.
    double motionSettleSeconds = 0.25;
    // Seconds after a popup is shown within which hiding it on divergence raises the alarm log.
    double flickerAlarmWindow = 0.25;
    // A restore was tried since the last motion (or start).
    bool restoreAttempted = false;
    // Motion hid a visible popup.
    bool hiddenByMotion = false;

    // --- Inputs, replaced by the owner; each default is neutral. An input set to an empty
    // function answers its default too. ---
    std::function<std::optional<Element>()> pendingFocused;
    std::function<std::string()> pendingOriginalText;
    std::function<bool()> hasPendingCompletion;
    std::function<bool()> pendingAnchorIsBeforeCaret;
    std::function<bool()> hasPendingIssues;
    std::function<bool()> pendingIsRephrase;
    std::function<std::string()> pendingWindowTitle;
    std::function<platform::Rect()> lastRenderedInputFrame;
    std::function<platform::MonoTime()> lastKeystrokeAt;
    std::function<platform::MonoTime()> lastScrollAt;
    std::function<platform::MonoTime()> lastPopupShownAt;
    std::function<bool()> isPopupVisible;
    // Default: the typing quiet time of the built-in default behaviour profile.
    std::function<double()> typingQuietSeconds;
    std::function<bool()> isScrolledAwayFromLatest;
    std::function<bool()> isPendingProactive;
    std::function<bool()> pendingIsLoadingIndicator;
    std::function<bool()> pendingSuppressesContentCheck;
    std::function<std::optional<std::string>()> browserHost;

    // The poll's timer runs on `mainRunner` (the main queue) and reads its clock.
    explicit VisibilityTracker(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~VisibilityTracker();
    VisibilityTracker(const VisibilityTracker&) = delete;
    VisibilityTracker& operator=(const VisibilityTracker&) = delete;

    // Starts the repeating poll (every pollInterval seconds); nothing when it already runs.
    void start();
    // Stops the poll and forgets the restore bookkeeping (restoreAttempted, hiddenByMotion).
    void stop();
    bool isRunning() const;
    // One poll; what the timer runs.
    void check();
    // The focused field's text compared with the pending suggestion's.
    ContentCheck contentCheck(const Element& focused);

    // Whether the process has a real window on screen (layer 0, wider and taller than 100 pt); an
    // unreadable window list counts as having one.
    static bool appHasOnScreenWindow(std::int32_t pid);
    // The comparison key of a text: cleaned, runs of newlines folded, every white space removed.
    static std::string matchKey(std::string_view text);
    // Whether a field's frame moved: any edge by more than half a point.
    static bool inputFrameMoved(const platform::Rect& a, const platform::Rect& b);
    // Text was under the anchor and the live field holds none.
    static bool draftClearedUnderAnchor(std::string_view anchorKey, std::string_view liveKey);
    // The paragraph that holds the caret (UTF-16, clamped), shaped as the engine's rephrase
    // paragraph policy shapes it for the application.
    static std::string scopedParagraph(std::string_view text, std::int64_t caretUTF16, const std::optional<std::string>& bundleID);

private:
    // What the content check learned of the field that the rest of the poll needs again.
    struct FieldFacts {
        bool canvasDocument = false;
        profiles::CaretProfile caret;
    };
    // The inputs one poll decides by, taken from the owner on its own thread before the poll's
    // reads run on the guard's worker.
    struct Inputs {
        std::optional<Element> pendingFocused;
        std::string pendingOriginalText;
        bool hasPendingCompletion = false;
        bool pendingAnchorIsBeforeCaret = false;
        bool hasPendingIssues = false;
        bool pendingIsRephrase = false;
        std::string pendingWindowTitle;
        platform::Rect lastRenderedInputFrame;
        platform::MonoTime lastKeystrokeAt;
        platform::MonoTime lastScrollAt;
        platform::MonoTime lastPopupShownAt;
        bool isPopupVisible = false;
        bool isPendingProactive = false;
        bool pendingIsLoadingIndicator = false;
        bool pendingSuppressesContentCheck = false;
        std::optional<std::string> browserHost;
    };
    // What a poll reports, in order, once its reads are done (on the owner's thread).
    using Reports = std::vector<std::function<void()>>;
    Inputs readInputs() const;
    ContentCheck contentCheck(const Element& focused, const Inputs& in, FieldFacts& facts);
    // Steps 3 to 14 of a poll: reads and decisions; what it reports goes to `reports`.
    void poll(const Inputs& in, Reports& reports);
    void schedule();
    void tick();
    platform::MonoTime now() const;
    double secondsSince(platform::MonoTime then) const;
    // Hides when the popup is visible (logging the line); reports nothing otherwise.
    void hide(const Inputs& in, Reports& reports, std::string_view line);
    void report(Reports& reports, std::function<void()> VisibilityTracker::* callback, std::string_view line);

    std::shared_ptr<platform::TaskRunner> runner_;
    std::optional<platform::TaskHandle> timer_;
    // What the timer holds: it lets a tick that outlives the tracker do nothing.
    std::shared_ptr<VisibilityTracker*> self_;
};

}  // namespace marlow::overlay
