// The controller's components know nothing of each other: this fills their callbacks once, when
// the controller is built, each holding the controller weakly, and registers the one observer of
// the session's changes.
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"

namespace marlow::controller {

namespace {
// The proactive detector keeps wall time; the controller and the input monitor keep monotonic
// time. The distant past stays the distant past.
platform::WallTime wallTime(const platform::Clock& clock, platform::MonoTime at) {
    // A default time stands for "never". Run through the subtraction below it would turn into a
    // real date, the moment the monotonic clock began.
    if (at == platform::MonoTime{}) return platform::WallTime{};
    // Carries the age over from one clock to the other: with the monotonic clock at 500 s and the
    // event at 497 s, the result is the wall time three seconds ago.
    return clock.now() - std::chrono::duration_cast<platform::WallTime::duration>(clock.monotonicNow() - at);
}
}  // namespace

// Must run once a shared pointer owns the controller. In the constructor weak_from_this would be
// empty and every callback below would find no controller.
void WritingAssistantController::wireComponents() {
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    using WAC = WritingAssistantController;
    // A value provider: the answer read from the controller, or the neutral value once it is gone.
    auto with = [weak](auto neutral, auto read) {
        // The neutral value also fixes the return type, so it has to be passed with its exact
        // type, such as std::optional<Element>{}. What read returns is converted to it and handed
        // out by value.
        return [weak, neutral, read]() -> decltype(neutral) {
            auto self = weak.lock();
            return self ? read(*self) : neutral;
        };
    };

    auto& popup = *deps_.renderer;
    popup.onRephraseMode = [weak](RephraseMode mode) {
        if (auto self = weak.lock()) self->selectRephraseMode(mode);
    };
    // Goes straight to the request. selectRephraseMode would answer the custom mode by opening the
    // instruction editor again and send nothing.
    popup.onCustomRephrase = [weak](const std::string& instructions) {
        if (auto self = weak.lock()) self->requestRephrase(RephraseMode::custom, instructions);
    };
    popup.onAcceptRephrase = [weak] {
        if (auto self = weak.lock()) self->acceptPendingSuggestionFromTab();
    };
    popup.onEditorFocusChanged = [weak](bool focused) {
        auto self = weak.lock();
        if (!self) return;
        // While the instruction editor has focus the field does not, and tracking the field would
        // take that for the user leaving it. Tracking resumes only if a session is still open when
        // the editor loses focus.
        if (focused) self->deps_.visibilityTracker->stop();
        else if (self->rephraseSession_) self->deps_.visibilityTracker->start();
    };
    interceptor_->editorOwnsKeyboard = [weak] {
        auto self = weak.lock();
        return self && self->deps_.renderer->popupOwnsKeyboard();
    };
    interceptor_->onRephraseShortcut = [weak](RephraseMode mode) {
        auto self = weak.lock();
        // Returning false tells the interceptor that the shortcut was not taken, since there is no
        // session or no popup for it to act on.
        if (!self || !self->rephraseSession_ || !self->deps_.renderer->isPopupVisible()) return false;
        self->selectRephraseMode(mode);
        return true;
    };

    // The observer holds the engine and the account, never the controller: a change that arrives
    // after the controller is gone still reaches the engine. Every change hands over the session's
    // resolver as it is now (the account's names, else the system's full name), so a sign-out
    // never leaves the previous user's name in the engine.
    if (deps_.sessionNotifications) {
        platform::NotificationCenter& center = *deps_.sessionNotifications;
        auto engine = deps_.engine;
        auto identity = deps_.account;
        // A resolver supplied with the dependencies takes precedence over the account's own.
        auto resolver = deps_.sessionUserResolver ? deps_.sessionUserResolver
                                                  : std::function<context::UserResolver()>([identity] { return identity->userResolver(); });
        auto runner = deps_.mainRunner;
        sessionObserver_ = center.addObserver(account::AuthSession::didChangeNotification,
                                              [engine, resolver, runner](const platform::Notification&) {
                                                  // The resolver is called when the posted work runs,
                                                  // not when the notification arrives. After two quick
                                                  // changes both calls may see the later state, which
                                                  // is the one the engine should keep.
                                                  runner->post([engine, resolver] { engine->updateUserResolver(resolver()); });
                                              });
    }

    auto& completion = *deps_.completionPipeline;
    completion.onResult = [weak](const Element& focused, const std::string& text, const CompletionResult& result, bool proactive,
                                 const std::string& context, bool manual) {
        if (auto self = weak.lock()) self->handleCompletionResult(focused, text, result, proactive, context, manual);
    };
    auto& correction = *deps_.correctionPipeline;
    correction.onResult = [weak](const Element& focused, const std::string& text, const CompletionResult& result) {
        if (auto self = weak.lock()) self->handleCorrectionResult(focused, text, result);
    };
    correction.onNoResult = [weak] {
        if (auto self = weak.lock()) self->handleCorrectionNoResult();
    };

    auto& detector = *deps_.proactiveDetector;
    detector.onFireCompletion = [weak](const std::string& context) {
        if (auto self = weak.lock()) self->handleProactiveFire(context);
    };
    detector.onHandledConversationReturn = [weak](const std::string& context) {
        if (auto self = weak.lock()) self->restoreSuspendedProactive(context);
    };
    // Copies the function as it stands now, so this line has to stay below the assignment of
    // onFireCompletion.
    detector.onAssessWebsite = detector.onFireCompletion;
    detector.updateBrowserTabAllowed = [weak](const std::string&) {
        // The monitor is looked up at each call, because it may not exist when the wiring is done.
        auto self = weak.lock();
        if (self && self->monitor_) self->monitor_->updateBrowserTabAllowed();
    };
    detector.isCompletionInFlight = with(false, [](WAC& c) { return c.deps_.completionPipeline->inFlight(); });
    detector.lastScrollAt = with(platform::WallTime{}, [](WAC& c) {
        return c.monitor_ ? wallTime(c.runnerClock(), c.monitor_->lastScrollAt) : platform::WallTime{};
    });
    detector.lastKeystrokeAt = with(platform::WallTime{}, [](WAC& c) { return wallTime(c.runnerClock(), c.lastKeystrokeAt); });
    // Goes by the pending text, not by the window: a rephrase placeholder or a hidden overlay with
    // text still pending counts as visible too.
    detector.isGhostVisible = with(false, [](WAC& c) { return !c.pendingCompletion.ghost.empty(); });
    detector.onConversationAdvanced = [weak] {
        auto self = weak.lock();
        // Corrections without a ghost are left alone when the conversation moves on.
        if (!self || self->pendingCompletion.ghost.empty()) return;
        controllerLog().log("proactive suggestion dropped — conversation advanced");
        self->dropPendingCompletion();
    };

    auto& tracker = *deps_.visibilityTracker;
    tracker.pendingFocused = with(std::optional<Element>{}, [](WAC& c) { return c.pendingFocused; });
    // In a rephrase session the original text is handed over as it is: empty during the wait or a
    // status, filled once an answer can be applied. Outside a session the anchor depends on the
    // request type.
    tracker.pendingOriginalText = with(std::string{}, [](WAC& c) {
        if (c.rephraseSession_) return c.pendingOriginalText;
        return visibilityAnchorText(c.pendingRequestType, !c.completionHasContent(), c.pendingOriginalText, c.pendingAnchorText);
    });
    tracker.hasPendingCompletion = with(false, [](WAC& c) { return c.completionHasContent(); });
    // Takes the same request type and content test as the anchor text above, so that the text and
    // the way it is compared stay in step.
    tracker.pendingAnchorIsBeforeCaret =
        with(false, [](WAC& c) { return visibilityAnchorIsBeforeCaret(c.pendingRequestType, !c.completionHasContent()); });
    tracker.hasPendingIssues = with(false, [](WAC& c) { return !c.pendingIssues.empty(); });
    tracker.pendingIsRephrase = with(false, [](WAC& c) { return c.pendingRequestType == "rephrase"; });
    tracker.pendingWindowTitle = with(std::string{}, [](WAC& c) { return c.pendingWindowTitle; });
    tracker.lastRenderedInputFrame = with(platform::Rect{}, [](WAC& c) { return c.lastRenderedInputFrame; });
    tracker.lastKeystrokeAt = with(platform::MonoTime{}, [](WAC& c) { return c.lastKeystrokeAt; });
    tracker.lastPopupShownAt = with(platform::MonoTime{}, [](WAC& c) { return c.lastPopupShownAt; });
    // In a session, loading lasts as long as the task slot is filled. Outside one it means that
    // something is pending without a final text: a ghost with an empty final text is loading, the
    // same ghost with a final text is not, and nothing pending is not.
    tracker.pendingIsLoadingIndicator = with(false, [](WAC& c) {
        if (c.rephraseSession_) return c.rephraseTask_.has_value();
        if (!c.completionHasContent() && c.pendingIssues.empty()) return false;
        return c.pendingFinalText.empty();
    });
    // These paragraphs were read by keys because accessibility does not give their text, so a
    // comparison with the field's value would wrongly find them changed.
    tracker.pendingSuppressesContentCheck = with(false, [](WAC& c) { return c.pendingDocsCanvas || c.pendingKeyboardParagraph; });
    // The tracker gets monotonic times unconverted, unlike the detector above.
    tracker.lastScrollAt = with(platform::MonoTime{}, [](WAC& c) { return c.monitor_ ? c.monitor_->lastScrollAt : platform::MonoTime{}; });
    tracker.browserHost = with(std::optional<std::string>{}, [](WAC& c) {
        return c.monitor_ ? c.monitor_->currentBrowserHost : std::optional<std::string>{};
    });
    // The default profile's quiet time is the neutral value; as long as the controller lives, the
    // profile of the current surface decides.
    tracker.typingQuietSeconds = with(profiles::AppBehaviorProfile().timing.typingQuietSeconds,
                                      [](WAC& c) { return c.profile().timing.typingQuietSeconds; });
    tracker.isPopupVisible = with(false, [](WAC& c) { return c.isPopupVisible(); });
    tracker.isScrolledAwayFromLatest = with(false, [](WAC& c) { return c.pendingScrolledAwayFromLatest(); });
    tracker.isPendingProactive = with(false, [](WAC& c) { return c.pendingIsProactive; });
    tracker.onHide = [weak] {
        if (auto self = weak.lock()) self->hideOverlay();
    };
    tracker.onHideAndClear = [weak] {
        if (auto self = weak.lock()) self->hideAndClear();
    };
    // Only draws again. It relies on the pending fields having outlived onHide, which is why
    // hiding and clearing are two separate callbacks.
    tracker.onRestore = [weak] {
        if (auto self = weak.lock()) self->renderOverlay();
    };
    tracker.onProactiveStale = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The stale suggestion goes first, then the detector forgets its context, and only then
        // does it start looking for a new one.
        self->hideAndClear();
        self->deps_.proactiveDetector->resetContext();
        self->deps_.proactiveDetector->startContextChangeRetry();
    };
    tracker.onUpdatePendingFocused = [weak](Element element) {
        if (auto self = weak.lock()) self->pendingFocused = element;
    };
    tracker.onUpdateLastRenderedInputFrame = [weak](platform::Rect frame) {
        if (auto self = weak.lock()) self->lastRenderedInputFrame = frame;
    };
    popup.onClose = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Closing the popup by hand counts as ignoring the suggestion. The tracker's
        // onHideAndClear takes the same suggestion down without that mark.
        self->suppression_.markIgnored();
        self->hideAndClear();
    };
}

// Starts a proactive completion for the detector's context. A suspended suggestion for the same
// surface is forgotten first, and the surface key and context are stored before the request, so
// that its result can find them.
void WritingAssistantController::handleProactiveFire(const std::string& context) {
    sequence_.check();
    // When the user wrote the last message there is nothing to answer yet. The return comes before
    // any pending or suspended state is touched.
    if (proactiveIsSelfFollowUp(context)) {
        controllerLog().log("proactive skipped — [USER] wrote the last message (self-follow-up)");
        return;
    }
    const GateContext gate = gateContext();
    const std::string surfaceKey = deps_.proactiveDetector->activeSurfaceKey();
    forgetSuspendedProactive(surfaceKey);
    pendingProactiveSurfaceKey = surfaceKey;
    pendingProactiveContext = context;
    cacheWindowContext(context, gate.bundleID, gate.host);
    fireCompletion(true, false, std::nullopt);
}

bool WritingAssistantController::pendingScrolledAwayFromLatest() {
    if (!profile().proactive.requireLatestMessageVisible) return false;
    // An unknown scroll position counts as not scrolled away, so a surface that cannot report it
    // keeps its suggestion.
    return deps_.proactiveDetector->isScrolledAwayFromLatest().value_or(false);
}

}  // namespace marlow::controller
