#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/controller/ControllerSeams.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/controller/InputMonitor.hpp"
#include "MarlowCore/controller/KeystrokeInterceptor.hpp"
#include "MarlowCore/controller/SuggestionSuppression.hpp"
#include "MarlowCore/gating/PauseState.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/SequenceChecker.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Desktop;
}
namespace marlow::insertion {
class KeySynthesizer;
}
namespace marlow::context {
class CodaCaretTracker;
}
namespace veilo {
class FieldCoverWindow;
}

namespace marlow::controller {

// What the completion idle timer does when it wakes.
enum class IdleFireDecision { skipGhostShown, retryInFlight, fire };
// How the text before the caret compares with a suggestion's anchor.
enum class CompletionAnchorState { fresh, lagging, diverged };
enum class OverlayRestore { restore, clearProactive };

// The answer of applyCompletion: applied, or skipped with the reason.
struct CompletionApplyOutcome {
    bool applied = false;
    std::string reason;
    static CompletionApplyOutcome ok() { return {true, {}}; }
    static CompletionApplyOutcome skipped(std::string why) { return {false, std::move(why)}; }
};

// The typed-ahead reconciliation with everything it compared.
struct TypedAheadReconcileDebug {
    std::string analyzed;
    std::string live;
    std::string analyzedKey;
    std::string liveKey;
    struct Result {
        std::string text;
        std::string ghost;
        bool operator==(const Result&) const = default;
    };
    std::optional<Result> result;
};

// The frontmost application and page as the feature gate sees them.
struct GateContext {
    std::string app;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    bool legacyBrowserAllowed = true;
};

// What a correction result does when it arrives.
enum class CorrectionDelivery { render, ignore };

// The paragraph of an open rephrase and what goes with each of its requests.
struct RephraseSession {
    std::string text;
    std::string visibleText;
    bool applyUnchangedVisibleText = false;
    std::string context;
    bool markdownSurface = false;
    bool operator==(const RephraseSession&) const = default;
};

// Whether the event tap holds a Tab so that a second one can start the explicit action.
namespace TabHoldPolicy {
inline constexpr std::int64_t minimumRephraseCharacters = 12;
bool shouldHold(bool hasPendingSuggestion, const std::optional<std::string>& bundleID, const std::optional<std::string>& host,
                const profiles::AppAllowlistConfig& allowlist, const gating::PauseState& pause, platform::WallTime now,
                const std::optional<FieldSignals>& field, const std::function<std::optional<std::int64_t>()>& rephrasableCharacters,
                bool userEnteredText, const std::function<bool()>& canRequestEmptyDraft,
                const std::function<bool(const FieldSignals&)>& isSuggestible = {});
}  // namespace TabHoldPolicy

struct CurrentSurface {
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    bool operator==(const CurrentSurface&) const = default;
};

// The components and services the controller is built from. Every seam is required: a missing one
// stops the program naming it (`assembleAssistant` builds the real ones).
struct ControllerDependencies {
    // Required, as every seam below: the desktop and the main runner the controller lives on.
    std::shared_ptr<platform::Desktop> desktop;
    std::shared_ptr<platform::TaskRunner> mainRunner;
    // Where window-text reads run; the main runner when absent.
    std::shared_ptr<platform::TaskRunner> backgroundRunner;
    std::shared_ptr<CompletionPipelineSeam> completionPipeline;
    std::shared_ptr<CorrectionPipelineSeam> correctionPipeline;
    std::shared_ptr<GhostRendererSeam> renderer;
    std::shared_ptr<AcceptDispatchSeam> acceptDispatch;
    std::shared_ptr<VisibilityTrackerSeam> visibilityTracker;
    std::shared_ptr<FieldClassifierSeam> classifier;
    std::shared_ptr<FieldReaderSeam> reader;
    std::shared_ptr<EngineEventsSeam> engine;
    std::shared_ptr<FeatureGateSeam> gate;
    std::shared_ptr<ProactiveDetectorSeam> proactiveDetector;

    // --- Keystrokes, rephrase and the coachmark ---
    // Posts the keyboard read's marked keys and copies the selection.
    std::shared_ptr<insertion::KeySynthesizer> keySynthesizer;
    std::shared_ptr<RephraseEngineSeam> rephraseEngine;
    std::shared_ptr<SelectionLocatorSeam> selectionLocator;
    std::shared_ptr<RephraseOverlaySeam> rephraseOverlay;
    std::shared_ptr<RephraseCoachmarkPolicySeam> coachmarkPolicy;

    // --- Session changes (wiring) ---
    // Where the session announces its changes; without one they are not followed.
    platform::NotificationCenter* sessionNotifications = nullptr;
    // The user's names handed to the engine after each change; the account's resolver when absent.
    std::function<context::UserResolver()> sessionUserResolver;

    // The caret tracker of applications whose caret is found by text differences: clicks and caret
    // keys mark its baseline stale, typing clears the mark.
    std::shared_ptr<context::CodaCaretTracker> caretTracker;
    // The signed-in account for the proactive road.
    std::shared_ptr<AccountIdentitySeam> account;
};

// The rule of a manual (double-Tab) proactive request.
namespace ManualProactivePolicy {
// False while the user is known to have typed text the field does not show yet; otherwise whether
// the draft is blank.
bool hasEmptyDraft(std::string_view draft, bool unreadUserText);
}  // namespace ManualProactivePolicy

// The one main-queue coordinator of the assistant: turns keystrokes, focus changes, app switches
// and idle timers into requests, holds each result against what the user typed since, keeps the
// single pending suggestion and hands an accepted one to text insertion.
class WritingAssistantController : public std::enable_shared_from_this<WritingAssistantController> {
public:
    static constexpr std::string_view loadingGhost = " Thinking";
    static constexpr double acceptCooldownSeconds = 1.5;
    static constexpr double appSwitchCooldownSeconds = 3.0;
    static constexpr double loadingRevealSeconds = 0.8;
    static constexpr double loadingMinimumSeconds = 0.3;
    static constexpr double loadingHandoffSeconds = 2.5;
    static constexpr double noticeSeconds = 0.5;
    static constexpr double minVisibleInputHeight = 4;
    static constexpr std::size_t maxDiscardedIds = 128;

    // Builds and wires the controller; starts it when autoStart is set.
    static std::shared_ptr<WritingAssistantController> create(ControllerDependencies dependencies, bool autoStart = true);
    ~WritingAssistantController();
    WritingAssistantController(const WritingAssistantController&) = delete;
    WritingAssistantController& operator=(const WritingAssistantController&) = delete;

    // --- Lifecycle ---
    void start();
    void stop();
    void toggle();
    bool isMonitoring() const { return isMonitoring_; }
    // Told of every change of isMonitoring; the token removes the observer.
    [[nodiscard]] platform::NotificationCenter::Token observeMonitoring(std::function<void(bool)> observer);
    bool isPopupVisible() const;
    bool hasWorkInFlight() const;
    std::uint32_t suggestionBarWindowID() const;
    CurrentSurface currentSurface() const;
    void refreshCurrentSurface();

    // --- Components (for the app shell and tests) ---
    KeystrokeInterceptor& interceptor() { return *interceptor_; }
    // The still picture of a field that can be laid over it while its text changes underneath.
    veilo::FieldCoverWindow& fieldCover() { return *fieldCover_; }
    const std::shared_ptr<InputMonitor>& monitor() const { return monitor_; }
    SuggestionSuppression& suppression() { return suppression_; }

    // --- Input monitor and text updates ---
    void handle(const TextUpdate& update);

    // --- Keystrokes ---
    void handleKeystroke(const platform::InputEvent& event);
    void handleInterceptedChar(const platform::InputEvent& event);
    void handleInterceptedBackspace();
    bool tabHoldWarranted();

    // --- App switch, focus and motion ---
    void handleAppSwitch(const std::string& newAppName);
    void installFocusObservers();
    void focusMaybeChanged();
    void handleMotion();

    // --- Completion idle timer and firing ---
    void scheduleCompletionIdle(std::optional<double> after = std::nullopt);
    static IdleFireDecision idleFireDecision(bool ghostShown, bool inFlight);
    void fireCompletion(bool isProactive, bool bypassTypingFast, std::optional<std::string> manualContext);
    GateContext gateContext() const;
    GateContext gateContext(const std::optional<platform::RunningApplication>& front) const;
    std::string allowedWindowContext();
    void cacheWindowContext(const std::string& text, const std::optional<std::string>& bundleID, const std::optional<std::string>& host);
    profiles::AppBehaviorProfile profile() const;
    profiles::AppBehaviorProfile profile(const std::optional<platform::RunningApplication>& front) const;

    // --- Applying a completion result ---
    CompletionApplyOutcome applyCompletion(const Element& focused, const std::string& text, const CompletionResult& completion,
                                           bool isProactive);
    static TypedAheadReconcileDebug reconcileTypedAheadDetailed(const std::string& analyzedText, const std::string& liveText,
                                                                const std::string& ghost, const profiles::AppBehaviorProfile& profile);
    static TypedAheadReconcileDebug reconcileTypedAheadDetailed(const std::string& analyzedText, const std::string& liveText,
                                                                const std::string& ghost);
    static std::optional<TypedAheadReconcileDebug::Result> reconcileTypedAhead(const std::string& analyzedText,
                                                                               const std::string& liveText, const std::string& ghost);
    static bool beforeCaretDraftMatches(std::string_view a, std::string_view b);
    static bool beforeCaretDraftMatches(std::string_view a, std::string_view b, const profiles::AppBehaviorProfile& profile);
    static bool isTrivialGhost(std::string_view ghost, std::int64_t replaceSuffixLen, bool isProactive);
    // The cleaned text with runs of newlines folded to one and every whitespace removed.
    static std::string matchKey(std::string_view text);
    // Removes U+FEFF and U+FFFC, unifies line breaks, folds 3+ newlines into 2 and trims.
    static std::string cleanup(std::string_view text);

    // --- Rendering ---
    void renderOverlay();
    CompletionAnchorState completionAnchorState(const Element& focused);
    static CompletionAnchorState anchorState(std::string_view liveBeforeCaret, std::string_view anchor);
    static CompletionAnchorState documentAnchorState(std::string_view liveBeforeCaret, std::string_view anchor);
    static bool inputFrameVisible(const platform::Rect& frame);
    static bool inputFrameMoved(const platform::Rect& a, const platform::Rect& b);
    static OverlayRestore overlayRestoreAction(bool pendingIsProactive, bool scrolledAwayFromLatest, bool conversationVerifiable);
    static std::string visibilityAnchorText(std::string_view requestType, bool completionIsEmpty, const std::string& originalText,
                                            const std::string& anchorText);
    static bool visibilityAnchorIsBeforeCaret(std::string_view requestType, bool completionIsEmpty);
    static bool caretMovedOffAnchor(std::string_view anchorKey, std::string_view liveWholeKey, std::string_view liveBeforeCaretKey);
    static bool draftClearedUnderAnchor(std::string_view anchorKey, std::string_view liveKey);
    static bool popupSurvivesDivergence(bool /*isProactive*/) { return false; }
    // The paragraph that holds the caret (UTF-16, clamped), shaped as the engine's rephrase
    // paragraph policy shapes it for the application.
    static std::string scopedParagraph(std::string_view text, std::int64_t caretUTF16, const std::optional<std::string>& bundleID);

    // --- Loading indicator ---
    void scheduleLoadingReveal(std::function<bool()> stillInFlight, std::function<void()> reveal);
    void finishLoadingThen(std::function<void(bool)> body);
    void beginLoadingHandoff();
    void showNoSuggestionThenDrop(bool forCorrection, std::optional<std::string> message = std::nullopt);
    static CompletionResult noSuggestionCompletion(bool forCorrection);
    static CompletionResult loadingPlaceholder();
    void cancelLoadingIndicator(bool preservingRephraseDialog);
    static bool loadingPlaceholderShouldDrop(std::string_view pendingGhost, bool pendingFinalTextEmpty, bool resultIsEmpty);
    static bool unappliedCompletionOrphansLoadingIndicator(bool didShowCompletion, bool resultIsEmpty, bool isProactive,
                                                           bool loadingHandoff, std::string_view pendingGhost,
                                                           bool pendingFinalTextEmpty);
    static bool correctionHandoffAfterEmptyCompletion(bool didShowCompletion, bool resultIsEmpty, bool isProactive);
    static bool handoffRetiresOnNoResult(bool anyRequestInFlight, bool loadingHandoff);
    static bool orphanedLoadingIndicatorShouldDrop(std::string_view pendingGhost, bool pendingFinalTextEmpty, bool anyRequestInFlight,
                                                   bool loadingHoldActive, bool loadingHandoff);
    static bool loadingPlaceholderIsOrphanedAtRender(std::string_view pendingGhost, bool pendingFinalTextEmpty,
                                                     bool anyRequestInFlight, bool revealScheduled, bool loadingHoldActive,
                                                     bool loadingHandoff);
    static bool keystrokeDropsPendingPlaceholder(bool pendingCompletionEmpty, bool pendingFinalTextEmpty);
    static bool loadingHoldApplies(bool wasShown, bool indicatorVisible);

    // --- Accept, alternate and discard ---
    bool acceptPendingSuggestionFromTab();
    bool applyAlternateVariant();
    void recordDiscard(const std::optional<std::string>& id, const std::string& reason);
    std::int64_t pendingSavedCharacters(std::string_view type) const;
    void dropPendingCompletion();
    void clearPending();
    void hideAndClear();
    void cancelCompletionTask();

    // --- Correction, rephrase, proactive (completed by the correction and proactive work) ---
    void scheduleCorrectionIdle(std::optional<double> after, bool afterAccept);
    void recoverFromExternalEdit();
    bool triggerRephrase();
    void selectRephraseMode(RephraseMode mode);
    void requestRephrase(RephraseMode mode, std::optional<std::string> instructions);
    void resetRephraseSession();
    bool canRequestManualProactive(const std::optional<Element>& focused);
    bool triggerManualProactive(const Element& focused);
    bool proactiveIsSelfFollowUp(const std::string& context);
    void cacheShownProactiveForReturn();
    void noteKeystrokeForCoachmark();

    // --- Component wiring ---
    // The clock of the controller's main runner.
    const platform::Clock& runnerClock() const { return deps_.mainRunner->clock(); }
    // A proactive request for the conversation (the detector's fire and website assessment).
    void handleProactiveFire(const std::string& context);
    // Whether the profile asks for the latest message in view and the detector's source says the
    // user scrolled away from it.
    bool pendingScrolledAwayFromLatest();

    // --- Headless drive ---
    // One completion cycle: snapshot, fire, then poll every 50 ms until a suggestion shows or the
    // timeout passes; `done` runs on the main queue.
    void runOnce(double timeout, std::function<void()> done);
    void deliverIdleUpdate();
    void simulateTyping(const std::string& characters);
    void pauseVisibilityTracking();
    std::string pendingGhost() const { return pendingCompletion.ghost; }

    // --- The pending suggestion (read by text insertion and tests) ---
    std::optional<Element> pendingFocused;
    std::string pendingAnchorText;
    std::string pendingOriginalText;
    std::vector<WritingIssue> pendingIssues;
    CompletionResult pendingCompletion = CompletionResult::empty();
    std::optional<std::string> pendingSuggestionId;
    std::optional<std::string> lastShownSuggestionId;
    std::string pendingFinalText;
    bool pendingIsProactive = false;
    std::string pendingProactiveContext;
    std::string pendingProactiveSurfaceKey;
    bool pendingDocsCanvas = false;
    bool pendingKeyboardParagraph = false;
    std::optional<platform::Rect> pendingKeyboardParagraphCaret;
    std::optional<Element> userEntryOwner;
    bool axReadProvenLive = false;
    std::string pendingRequestType;
    std::string pendingAppName;
    std::string pendingWindowTitle;
    platform::Rect lastRenderedInputFrame;
    std::int64_t staleRenderRetries = 0;

    // Clocks and guards (the distant past is the epoch).
    platform::WallTime appSwitchCooldownUntil{};
    platform::WallTime correctionCooldownUntil{};
    platform::WallTime newlineMovedCaretUntil{};
    // Monotonic: the visibility poll measures its typing gate and flicker window against them.
    platform::MonoTime lastKeystrokeAt{};
    platform::MonoTime lastPopupShownAt{};
    bool suppressKeystrokeHandlers = false;

    std::string lastWindowContext;
    std::optional<std::string> lastWindowContextSurface;

    bool hasRephraseSession() const { return rephraseSession_.has_value(); }
    bool loadingHandoff() const { return loadingHandoff_; }
    bool hasLoadingRevealTask() const { return loadingRevealTask_.has_value(); }
    bool hasLoadingHoldTask() const { return loadingHoldTask_.has_value(); }
    std::optional<platform::WallTime> loadingShownAt() const { return loadingShownAt_; }
    std::optional<platform::WallTime> pendingFireAt() const { return pendingFireAt_; }
    bool completionIdleArmed() const { return isArmed(completionIdleTask_); }
    bool correctionIdleArmed() const { return isArmed(correctionIdleTask_); }
    const std::set<std::string>& discardedSuggestionIds() const { return discardedSuggestionIds_; }
    // The pending completion has content.
    bool completionHasContent() const { return !pendingCompletion.isEmpty(); }
    bool isLoadingPlaceholderPending() const;

    // --- Keystroke handling ---
    // A typed line break moves the caret to a new line: corrections wait, a correction popup goes.
    void noteNewlineMovedCaret(std::string_view character);
    bool userEnteredTextInFocusedField(const std::optional<Element>& focused);
    // Probes whether accessibility reads the field the user has started typing into.
    void startLiveReadProbe();

    // --- Correction idle timer and check ---
    static CorrectionDelivery correctionDelivery(bool hasPendingCompletion);
    static bool correctionMayRunOverCompletion(bool hasPendingCompletion);
    void runCorrectionCheck(bool afterAccept);
    // The trimmed paragraph ends in ".", "?", "!" or an emoji (not a digit, "#" or "*").
    static bool endsInSentenceEnd(std::string_view trimmedParagraph);

    // --- Rephrase ---
    static constexpr std::string_view rephrasingGhost = " Rephrasing";
    static constexpr std::int64_t minimumRephraseCharacters = 12;
    bool triggerRephraseDocs(const Element& focused);
    bool triggerRephraseKeyboardRead(const Element& focused);
    struct KeyboardParagraph {
        std::string text;
        std::optional<platform::Rect> caret;
    };
    // Reads the caret paragraph by selecting and copying it with marked keys; answers on the main queue.
    // Keys go only while `proceed` (when given) answers true and the field focused at the start
    // keeps the focus; otherwise the read ends with nothing.
    void readCaretParagraphByKeyboard(std::optional<platform::Rect> locateOnScreen, std::function<void(KeyboardParagraph)> done,
                                      std::function<bool()> proceed = {});
    void beginRephraseSession(const std::string& text, std::optional<std::string> visibleText, bool applyUnchangedVisibleText);
    void showRephraseStatus(const std::string& text, bool unchanged);
    void applyRephraseResult(const CompletionResult& result, const Element& focused, const std::string& paragraphText);
    void applyRephraseDocsResult(const CompletionResult& result, const Element& focused, const std::string& paragraphText);
    static CompletionResult rephraseNoChangeCompletion(const std::string& originalText);
    std::optional<std::int64_t> rephrasableCharacterCount(const Element& focused, const std::optional<std::string>& bundleID,
                                                          const std::optional<std::string>& host);
    const std::optional<RephraseSession>& rephraseSession() const { return rephraseSession_; }
    const std::string& rephraseRequestID() const { return rephraseRequestID_; }
    bool rephraseTaskRunning() const { return isArmed(rephraseTask_); }

    // --- Rephrase coachmark ---
    void scheduleRephraseCoachmarkIdle();
    void maybeShowRephraseCoachmark();
    bool coachmarkIdleArmed() const { return isArmed(coachmarkIdleTask_); }

    // --- Proactive drafts across app switches and staleness ---
    enum class ProactiveScrollGate { proceed, skip, dropVisibleSuggestion };
    enum class ProactiveStale { no, elementChanged, windowTitleChanged };
    // A shown proactive draft saved when the user switched away from its surface.
    struct SuspendedProactive {
        platform::WallTime savedAt;
        std::optional<std::string> userId;
        std::string context;
        CompletionResult completion;
        std::string finalText;
        std::optional<std::string> suggestionId;
        std::string anchorText;
        std::string originalText;
        std::vector<WritingIssue> issues;
        bool docsCanvas = false;
        bool keyboardParagraph = false;
        std::optional<platform::Rect> keyboardParagraphCaret;
        // Insertion order, for the eviction tie-break (the oldest inserted goes).
        std::uint64_t order = 0;
    };
    static constexpr double suspendedProactiveLifetimeSeconds = 900;
    static constexpr std::size_t maxSuspendedProactive = 40;
    const std::map<std::string, SuspendedProactive>& suspendedProactive() const { return suspendedProactive_; }
    void restoreSuspendedProactive(const std::string& context);
    // A new proactive request for the surface makes its saved draft moot.
    void forgetSuspendedProactive(const std::string& surfaceKey);
    bool discardStaleProactiveResult(const std::string& requestContext, const std::string& liveContext);
    static ProactiveScrollGate proactiveScrollGate(bool requireLatestVisible, bool scrolledAwayFromLatest, bool ghostVisible);
    static ProactiveStale proactiveStaleReason(bool isPendingProactive, bool elementChanged, const std::string& pendingWindowTitle,
                                               const std::function<std::optional<std::string>()>& liveWindowTitle);

private:
    bool applyPendingAndReportWhenWritten(const std::optional<std::string>& id);
    explicit WritingAssistantController(ControllerDependencies dependencies);
    using Slot = std::optional<platform::TaskHandle>;
    static bool isArmed(const Slot& slot) { return slot && slot->isPending(); }
    static void cancel(Slot& slot) {
        if (slot) slot->cancel();
    }
    static void clear(Slot& slot) {
        cancel(slot);
        slot.reset();
    }
    // A task on the main queue after `seconds` that runs `body` with the controller while it lives.
    Slot after(double seconds, std::function<void(WritingAssistantController&)> body);
    void post(std::function<void(WritingAssistantController&)> body);
    platform::WallTime now() const;
    platform::MonoTime monotonicNow() const;
    std::optional<platform::RunningApplication> frontmost() const;

    void wireComponents();
    void installInterceptorCallbacks();
    void hideOverlay();
    void handleCompletionResult(const Element& focused, const std::string& text, const CompletionResult& result,
                                bool isProactive, const std::string& requestContext, bool manual);
    void handleCorrectionResult(const Element& focused, const std::string& text, const CompletionResult& result);
    void handleCorrectionNoResult();
    void placeholderCheck();
    bool anyRequestInFlight() const;
    void commonKeystrokeStart(bool emptyIssues);
    void rearm();
    void runOnceTick(platform::MonoTime deadline, std::function<void()> done);

    // --- Keystrokes, correction, rephrase and coachmark helpers ---
    void typedCharacterRule(std::string_view character, const std::string& typed);
    void backspaceRule();
    void dropShownGhostForKey();
    void liveReadProbeAttempt(Element element, int attempt);
    void armCorrectionIdle(double seconds, bool afterAccept);
    // A task slot for work that ends when a continuation runs: pending until finished or cancelled.
    std::shared_ptr<platform::TaskState> startTask(Slot& slot);
    void requestRephraseAnswered(const CompletionResult& result, const std::string& requestID, const RephraseSession& session,
                                 const Element& focused);
    void handleRephraseAnswer(const CompletionResult& result, const RephraseSession& session, const Element& focused);
    void putUpRephrasingPlaceholder();
    void applyRephraseAnswer(const CompletionResult& result, const Element& focused, const std::string& paragraphText,
                             std::string anchorText);
    void storeKeyboardSession(const std::string& text);
    // Reads the caret's paragraph by keyboard for a rephrase and asks for it when it is long enough.
    enum class KeyboardRephraseRead { docs, keyboard };
    void readParagraphForRephrase(std::optional<platform::Rect> locateOnScreen, KeyboardRephraseRead road);
    engine::ParagraphDraftSnapshot snapshotOf(const Element& focused, bool stripBOM);
    static std::string newRequestID();
    std::shared_ptr<insertion::KeySynthesizer> keys();

    ControllerDependencies deps_;
    // Everything here belongs to the main queue.
    platform::SequenceChecker sequence_;
    std::shared_ptr<KeystrokeInterceptor> interceptor_;
    std::shared_ptr<veilo::FieldCoverWindow> fieldCover_;
    std::shared_ptr<InputMonitor> monitor_;
    SuggestionSuppression suppression_;
    bool isMonitoring_ = false;
    platform::NotificationCenter monitoringCenter_;
    std::vector<platform::NotificationCenter::Token> workspaceObservers_;

    Slot correctionIdleTask_;
    Slot correctionApplyTask_;
    Slot completionIdleTask_;
    Slot rephraseTask_;
    std::optional<RephraseSession> rephraseSession_;
    Slot loadingRevealTask_;
    Slot loadingHoldTask_;
    std::optional<platform::WallTime> loadingShownAt_;
    bool loadingHandoff_ = false;
    Slot loadingHandoffWatchdog_;
    std::optional<platform::WallTime> pendingFireAt_;
    Slot coachmarkIdleTask_;
    Slot coachmarkHideTask_;
    std::set<std::string> discardedSuggestionIds_;

    // --- Rephrase ---
    std::string rephraseRequestID_ = newRequestID();

    // The session observer (wiring); it holds the engine, not the controller.
    platform::NotificationCenter::Token sessionObserver_;

    // Proactive drafts saved per surface.
    std::map<std::string, SuspendedProactive> suspendedProactive_;
    std::uint64_t suspendedProactiveOrder_ = 0;
};

}  // namespace marlow::controller
