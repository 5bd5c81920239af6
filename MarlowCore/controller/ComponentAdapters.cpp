/*
 * Connects the writing assistant's controller to the real pipelines, engine, insertion, overlay,
 * visibility tracker and proactive detector, and builds the whole set. Calls from the controller
 * pass through an adapter to the component; reports come back through callbacks that look up the
 * controller's handlers at the moment they fire. Where a component can outlive its adapter, the
 * adapter's destructor detaches those callbacks, because they hold a plain pointer to it. The
 * assembly creates the engine first, shares one field reader and one caret tracker among the
 * parts, makes the controller last and only then attaches it to the accept dispatch.
 */
#include "MarlowCore/controller/ComponentAdapters.hpp"

#include "MarlowCore/accessibility/AXSource.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/overlay/VisibilityTracker.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "MarlowCore/engine/CompletionPipeline.hpp"
#include "MarlowCore/engine/CorrectionPipeline.hpp"
#include "MarlowCore/gating/FeatureGate+Store.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/overlay/GhostRenderer.hpp"
#include "MarlowCore/overlay/RephrasePresentation.hpp"
#include "Veilo/CandidatePopupHostAppearance.hpp"
#include "Veilo/CandidatePopupWindow.hpp"
#include "Veilo/CaretDiffDetector.hpp"
#include "Veilo/RephraseCoachmarkWindow.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Http.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"

namespace marlow::controller {

// Makes a new wrapper on every call, so two wrappers of one element are different pointers.
// Compare the elements inside them, not the pointers.
veilo::AXSourceElementPtr sourceElement(const Element& element) { return std::make_shared<veilo::LiveAXElement>(element); }

// The way back from sourceElement. A null pointer or an element that is not a live one fails the
// cast and gives an empty handle, so callers must be ready for a handle that refers to nothing.
Element elementHandle(const veilo::AXSourceElementPtr& element) {
    if (const auto* live = dynamic_cast<const veilo::LiveAXElement*>(element.get())) return live->element();
    return {};
}

// Gives the texts of the images found in a paragraph's visible form, or an empty list when there
// is no visible form to work from. The assembly hands this function to the apply environment.
std::vector<std::string> paragraphImageTexts(std::string_view paragraph, const std::vector<richtext::InlineEmojiRepair::Run>& runs) {
    auto visible = overlay::RephrasePresentations::visibleInput(paragraph, runs);
    return visible ? std::move(visible->imageTexts) : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// Pipelines

CompletionPipelineAdapter::CompletionPipelineAdapter(std::shared_ptr<engine::CompletionPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {
    // The seam's callbacks are read when the pipeline calls, so the controller may set them later.
    auto* self = this;
    // The pipeline keeps only a plain pointer to this adapter. It stays valid because the
    // destructor clears all four callbacks, so a callback added here has to be cleared there as
    // well. The focused element is turned back into the controller's handle on the way.
    pipeline_->onResult = [self](const veilo::AXSourceElementPtr& focused, const std::string& text, const CompletionResult& result,
                                 bool proactive, const std::string& context, bool manual) {
        if (self->onResult) self->onResult(elementHandle(focused), text, result, proactive, context, manual);
    };
    // The pipeline waits for an answer, so one must be given even when no handler is set: an empty
    // context then. Simply returning would leave the request hanging.
    pipeline_->fetchFreshContext = [self](std::function<void(std::string)> answer) {
        if (self->fetchFreshContext) self->fetchFreshContext(std::move(answer));
        else answer({});
    };
    // For both questions below, a missing handler means no: nothing is skipped and no field is
    // suppressed.
    pipeline_->shouldSkipProactive = [self](const std::string& context) {
        return self->shouldSkipProactive && self->shouldSkipProactive(context);
    };
    pipeline_->shouldSuppressField = [self](const veilo::AXSourceElementPtr& element) {
        return self->shouldSuppressField && self->shouldSuppressField(elementHandle(element));
    };
}

// The pipeline may outlive its adapter: it reports to nobody afterwards.
CompletionPipelineAdapter::~CompletionPipelineAdapter() {
    // The reset runs while the callbacks are still in place and the adapter's members still exist,
    // so a report made during it lands on a live object. Afterwards the callbacks go, and nothing
    // can reach the adapter any more.
    pipeline_->fullReset();
    pipeline_->onResult = nullptr;
    pipeline_->fetchFreshContext = nullptr;
    pipeline_->shouldSkipProactive = nullptr;
    pipeline_->shouldSuppressField = nullptr;
}

bool CompletionPipelineAdapter::inFlight() const { return pipeline_->inFlight(); }
// The flag is stored in the pipeline alone; the adapter keeps no copy that could fall out of step.
void CompletionPipelineAdapter::setGhostActive(bool active) { pipeline_->ghostActive = active; }
bool CompletionPipelineAdapter::ghostActive() const { return pipeline_->ghostActive; }

void CompletionPipelineAdapter::fire(bool isSuppressed, bool isTypingFast, std::string lastWindowContext, bool freshContext,
                                     bool contextIsFresh) {
    pipeline_->fire(isSuppressed, isTypingFast, std::move(lastWindowContext), freshContext, contextIsFresh);
}

void CompletionPipelineAdapter::fireManualProactive(const Element& focused, std::string context) {
    pipeline_->fireManualProactive(sourceElement(focused), std::move(context));
}

// Passes the reset on whole. Use stop() where the ghost flag must survive.
void CompletionPipelineAdapter::fullReset() { pipeline_->fullReset(); }

void CompletionPipelineAdapter::stop() {
    // Stopping drops the request but leaves the ghost flag to its owner.
    const bool ghost = pipeline_->ghostActive;
    // The flag was saved before this call because the reset may change it. If it was true, it is
    // true again after the next line, whatever the reset did.
    pipeline_->fullReset();
    pipeline_->ghostActive = ghost;
}

CorrectionPipelineAdapter::CorrectionPipelineAdapter(std::shared_ptr<engine::CorrectionPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {
    auto* self = this;
    // As with the completion pipeline, the handlers are looked up when a report comes, and the
    // plain pointer is good only until the destructor clears it.
    pipeline_->onResult = [self](const veilo::AXSourceElementPtr& focused, const std::string& text, const CompletionResult& result) {
        if (self->onResult) self->onResult(elementHandle(focused), text, result);
    };
    pipeline_->onNoResult = [self] {
        if (self->onNoResult) self->onNoResult();
    };
}

CorrectionPipelineAdapter::~CorrectionPipelineAdapter() {
    // Pending work is cancelled before the callbacks are cleared, so that no analysis is left to
    // report to an adapter that is gone.
    pipeline_->cancel();
    pipeline_->onResult = nullptr;
    pipeline_->onNoResult = nullptr;
}

bool CorrectionPipelineAdapter::inFlight() const { return pipeline_->inFlight(); }

// Wraps the handle for the pipeline; text and context are taken by value and moved on, so the
// caller's strings may change while the analysis is waiting.
void CorrectionPipelineAdapter::scheduleAnalyze(const Element& focused, std::string text, std::string context, bool markdownSurface) {
    pipeline_->scheduleAnalyze(sourceElement(focused), std::move(text), std::move(context), markdownSurface);
}

void CorrectionPipelineAdapter::cancel() { pipeline_->cancel(); }

// ---------------------------------------------------------------------------------------------
// Engine reports

EngineEventsAdapter::EngineEventsAdapter(std::shared_ptr<engine::SuggestionEngine> engine, std::optional<engine::LLMProxy> proxy,
                                         std::shared_ptr<platform::HttpSession> session)
    : engine_(std::move(engine)), proxy_(std::move(proxy)), session_(std::move(session)) {}

// The reports hold their session weakly: one still waiting for its token when the assistant goes
// sends nothing, and the session's end cancels the reports it runs.
engine::ReportEnvironment EngineEventsAdapter::reportEnvironment() const { return {session_, engine_->executor()}; }

// Hands the report to the engine's executor and returns at once. Everything the task needs is
// captured by value, since the arguments are references that may be gone when it runs.
void EngineEventsAdapter::recordEvent(const std::string& id, const std::string& event, const std::optional<std::string>& reason) {
    engine_->executor()->post([proxy = proxy_, environment = reportEnvironment(), id, event, reason] {
        engine::SuggestionEngine::recordEvent(proxy, environment, id, event, reason);
    });
}

void EngineEventsAdapter::recordAccepted(const std::string& type, std::int64_t savedCharacters,
                                         const std::optional<std::string>& suggestionId) {
    // Posted in the same way as recordEvent, so both kinds of report are started from the same
    // executor and neither holds up the accept that caused it.
    engine_->executor()->post([proxy = proxy_, environment = reportEnvironment(), type, savedCharacters, suggestionId] {
        engine::SuggestionEngine::recordAccepted(proxy, environment, type, static_cast<long>(savedCharacters), suggestionId);
    });
}

void EngineEventsAdapter::clearIntendedText() { engine_->clearIntendedText(); }

// Unpacks the resolver into the plain names the engine takes. The assembly's resolve function
// later builds a resolver from such names again.
void EngineEventsAdapter::updateUserResolver(const context::UserResolver& resolver) {
    engine_->updateUserResolver({resolver.firstName(), resolver.lastName(), resolver.handles()});
}

// ---------------------------------------------------------------------------------------------
// Text insertion

// What the accept dispatch does to the controller, on the main queue.
class AcceptDispatchAdapter::Host final : public insertion::ApplyHost {
public:
    // The renderer is held strongly and is there from the start, whereas the controller is
    // supplied later through attach().
    explicit Host(std::shared_ptr<GhostRendererSeam> renderer) : renderer_(std::move(renderer)) {}
    // Weak, because the controller is given the adapter that owns this host; a strong pointer
    // could close a ring in which neither is released. Each use locks it first, and the calls that
    // need a controller do nothing once it is gone.
    std::weak_ptr<WritingAssistantController> controller;

    void hideAndClear() override {
        if (auto c = controller.lock()) c->hideAndClear();
    }
    void setSuppressKeystrokeHandlers(bool suppressed) override {
        if (auto c = controller.lock()) c->suppressKeystrokeHandlers = suppressed;
    }
    // Carries a deadline over from one clock to the other by way of the time still left.
    void setCorrectionCooldownUntil(platform::MonoTime until) override {
        auto c = controller.lock();
        if (!c) return;
        // The controller keeps wall time; the dispatch measures on the monotonic clock.
        const platform::Clock& clock = c->runnerClock();
        // With the monotonic clock at 100 s, a deadline of 102.5 s leaves 2.5 s, so wall time
        // 12:00:00 gives a cooldown until 12:00:02.5. A deadline already past gives a wall time in
        // the past. The cast is needed because the two clocks may count in different units.
        c->correctionCooldownUntil = clock.now() + std::chrono::duration_cast<platform::WallTime::duration>(until - clock.monotonicNow());
    }
    void recordCorrectionAccepted() override {
        if (auto c = controller.lock()) c->suppression().recordCorrectionAccepted();
    }
    void resetSuppressionOnAccept() override {
        if (auto c = controller.lock()) c->suppression().resetOnAccept();
    }
    // Works on the renderer alone, so loading mode ends and the popup and coachmark are hidden
    // even if the controller no longer exists.
    void endLoadingAndHidePopups() override {
        renderer_->setLoadingMode(false);
        renderer_->hidePopup();
        renderer_->hideCoachmark();
    }
    void scheduleCorrectionIdle(double delaySeconds, bool afterAccept) override {
        if (auto c = controller.lock()) c->scheduleCorrectionIdle(delaySeconds, afterAccept);
    }
    double correctionHandoffDelay() override {
        auto c = controller.lock();
        // Without a controller the delay comes from a default profile, so the dispatch gets a
        // usable number in either case.
        return (c ? c->profile() : profiles::AppBehaviorProfile()).timing.correctionHandoffDelay;
    }
    // The dispatch works on a copy of the pending suggestion, so a final text it changes has to be
    // written back or the controller would go on with the old one.
    void writeBackPendingFinalText(const std::string& finalText) override {
        if (auto c = controller.lock()) c->pendingFinalText = finalText;
    }

private:
    std::shared_ptr<GhostRendererSeam> renderer_;
};

// The host is shared with the dispatch at once but has no controller yet. Until attach() is
// called, its controller calls do nothing and no suggestion can be applied.
AcceptDispatchAdapter::AcceptDispatchAdapter(std::shared_ptr<insertion::ApplyDispatch> dispatch, std::shared_ptr<GhostRendererSeam> renderer)
    : dispatch_(std::move(dispatch)), host_(std::make_shared<Host>(std::move(renderer))) {
    dispatch_->host = host_;
}

AcceptDispatchAdapter::~AcceptDispatchAdapter() = default;

// Separate from the constructor because the controller needs this adapter for its own creation, so
// it cannot exist before it.
void AcceptDispatchAdapter::attach(const std::shared_ptr<WritingAssistantController>& controller) {
    host_->controller = controller;
}

// Copies the controller's pending suggestion and gives it to the dispatch. With no controller it
// returns false, and `finished` is then not called, so a caller must not wait for it in that case.
bool AcceptDispatchAdapter::applyPendingSuggestion(std::function<void(ApplyOutcome)> finished) {
    auto c = host_->controller.lock();
    if (!c) return false;
    insertion::PendingSuggestion pending;
    pending.focused = c->pendingFocused;
    pending.finalText = c->pendingFinalText;
    pending.originalText = c->pendingOriginalText;
    // Only the number of issues is passed on, and for the completion only whether its ghost text
    // is empty; the dispatch does not get their contents here.
    pending.issueCount = c->pendingIssues.size();
    pending.ghostEmpty = c->pendingCompletion.ghost.empty();
    pending.requestType = c->pendingRequestType;
    pending.keyboardParagraph = c->pendingKeyboardParagraph;
    // Told once, for this suggestion only: a later accept installs its own.
    auto told = std::make_shared<bool>(false);
    // Replaces the callback of the accept before. It is installed before the dispatch starts, so
    // that a result arriving during the call below is told too. The flag sits behind a shared
    // pointer because copies of the callback must all see the same value.
    dispatch_->onApplyFinished = [finished, told](insertion::ApplyOutcome outcome) {
        // The flag is set before `finished` runs, so a second report is ignored even if it comes
        // from inside that call.
        if (*told || !finished) return;
        *told = true;
        // Only a confirmed write counts as written; any other outcome, including one added later,
        // is told as not written.
        finished(outcome == insertion::ApplyOutcome::written ? ApplyOutcome::written : ApplyOutcome::notWritten);
    };
    return dispatch_->applyPendingSuggestion(pending);
}

// ---------------------------------------------------------------------------------------------
// Overlay

GhostRendererAdapter::GhostRendererAdapter(std::shared_ptr<overlay::GhostRenderer> renderer) : renderer_(std::move(renderer)) {
    // The popup's reports reach whatever the controller set on the seam when they happen.
    auto* self = this;
    // The popup is dereferenced unchecked, here and in the methods below, so the renderer must
    // come with one. The adapter shares ownership of the renderer but only points to itself from
    // the popup's callbacks.
    auto& popup = *renderer_->candidatePopup();
    popup.onRephraseMode = [self](RephraseMode mode) {
        if (self->onRephraseMode) self->onRephraseMode(mode);
    };
    popup.onCustomRephrase = [self](std::string instructions) {
        if (self->onCustomRephrase) self->onCustomRephrase(instructions);
    };
    popup.onAcceptRephrase = [self] {
        if (self->onAcceptRephrase) self->onAcceptRephrase();
    };
    popup.onEditorFocusChanged = [self](bool focused) {
        if (self->onEditorFocusChanged) self->onEditorFocusChanged(focused);
    };
    popup.onClose = [self] {
        if (self->onClose) self->onClose();
    };
}

// The popup may outlive the adapter: it reports to nobody afterwards.
GhostRendererAdapter::~GhostRendererAdapter() {
    // Clears the same five callbacks that the constructor set. The renderer itself is neither
    // stopped nor hidden here; that is left to a call of stop().
    auto& popup = *renderer_->candidatePopup();
    popup.onRephraseMode = nullptr;
    popup.onCustomRephrase = nullptr;
    popup.onAcceptRephrase = nullptr;
    popup.onEditorFocusChanged = nullptr;
    popup.onClose = nullptr;
}

bool GhostRendererAdapter::isLoadingMode() const { return renderer_->isLoadingMode; }
void GhostRendererAdapter::setLoadingMode(bool loading) { renderer_->isLoadingMode = loading; }
void GhostRendererAdapter::setStopped(bool stopped) { renderer_->isStopped = stopped; }
void GhostRendererAdapter::stop() { renderer_->stop(); }

platform::Rect GhostRendererAdapter::render(const RenderRequest& request) {
    // Copied out of the request, which is only a reference: the callback below may be kept longer
    // than the request lives.
    auto filtered = request.onIssuesFiltered;
    return renderer_->render(request.focused, request.completion, request.issues, request.originalText, request.finalText,
                             request.caretOverride, request.caretOverrideHasNoFieldFrame, request.onCalibrationDeferred,
                             [filtered](const std::vector<WritingIssue>& issues) {
                                 // The wrapper lets the renderer call back without knowing whether
                                 // the controller wants to hear about filtered issues.
                                 if (filtered) filtered(issues);
                             });
}

// Passes no element and no caret, unlike render(), and reports no frame back.
void GhostRendererAdapter::renderFast(const CompletionResult& completion, const std::vector<WritingIssue>& issues,
                                      const std::string& originalText, const std::string& finalText) {
    renderer_->renderFast(completion, issues, originalText, finalText);
}

void GhostRendererAdapter::scheduleRefresh(std::function<void()> action) { renderer_->scheduleRefresh(std::move(action)); }
void GhostRendererAdapter::cancelScheduledRefresh() { renderer_->cancelScheduledRefresh(); }
void GhostRendererAdapter::forgetCachedGeometry() { renderer_->forgetCachedGeometry(); }
bool GhostRendererAdapter::isPopupVisible() const { return renderer_->candidatePopup()->isVisible(); }
void GhostRendererAdapter::hidePopup() { renderer_->candidatePopup()->hide(); }
bool GhostRendererAdapter::popupOwnsKeyboard() const { return renderer_->candidatePopup()->ownsKeyboard(); }

bool GhostRendererAdapter::popupInCustomRephraseMode() const {
    // The mode is compared as an optional, so a popup with no rephrase mode at all gives false
    // instead of being read as some default mode.
    return renderer_->candidatePopup()->rephraseMode() == std::optional<RephraseMode>(RephraseMode::custom);
}

std::uint32_t GhostRendererAdapter::popupWindowID() const { return renderer_->candidatePopup()->windowID(); }
void GhostRendererAdapter::hideCoachmark() { renderer_->rephraseCoachmark()->hide(); }

// ---------------------------------------------------------------------------------------------
// Visibility poll

VisibilityTrackerAdapter::VisibilityTrackerAdapter(std::shared_ptr<platform::TaskRunner> mainRunner)
    : tracker_(std::make_unique<overlay::VisibilityTracker>(std::move(mainRunner))) {
    // The tracker reads the seam's inputs and reports through the seam's callbacks when it calls,
    // so the controller may set them after this. The adapter owns the tracker: `self` outlives it.
    auto* self = this;
    auto& t = *tracker_;
    // Makes one question for the tracker from a member of the seam and a neutral answer. The
    // member is looked up at each call: hasPendingIssues gives false until the controller sets it,
    // then whatever the controller's function returns. The neutral value also fixes the return
    // type, which is why the lines below spell out std::string{} rather than an empty literal.
    auto input = [self](auto member, auto neutral) {
        return [self, member, neutral]() -> decltype(neutral) {
            const auto& provider = self->*member;
            return provider ? provider() : neutral;
        };
    };
    t.pendingFocused = input(&VisibilityTrackerSeam::pendingFocused, std::optional<Element>{});
    t.pendingOriginalText = input(&VisibilityTrackerSeam::pendingOriginalText, std::string{});
    t.hasPendingCompletion = input(&VisibilityTrackerSeam::hasPendingCompletion, false);
    t.pendingAnchorIsBeforeCaret = input(&VisibilityTrackerSeam::pendingAnchorIsBeforeCaret, false);
    t.hasPendingIssues = input(&VisibilityTrackerSeam::hasPendingIssues, false);
    t.pendingIsRephrase = input(&VisibilityTrackerSeam::pendingIsRephrase, false);
    t.pendingWindowTitle = input(&VisibilityTrackerSeam::pendingWindowTitle, std::string{});
    t.lastRenderedInputFrame = input(&VisibilityTrackerSeam::lastRenderedInputFrame, platform::Rect{});
    // The time questions fall back to a default-constructed time point, which is the clock's epoch
    // and not the present, so an unset input is not taken for something that has just happened.
    t.lastKeystrokeAt = input(&VisibilityTrackerSeam::lastKeystrokeAt, platform::MonoTime{});
    t.lastScrollAt = input(&VisibilityTrackerSeam::lastScrollAt, platform::MonoTime{});
    t.lastPopupShownAt = input(&VisibilityTrackerSeam::lastPopupShownAt, platform::MonoTime{});
    t.isPopupVisible = input(&VisibilityTrackerSeam::isPopupVisible, false);
    // Here the neutral answer is the default profile's value; a zero would amount to no quiet time
    // at all.
    t.typingQuietSeconds = input(&VisibilityTrackerSeam::typingQuietSeconds, profiles::AppBehaviorProfile().timing.typingQuietSeconds);
    t.isScrolledAwayFromLatest = input(&VisibilityTrackerSeam::isScrolledAwayFromLatest, false);
    t.isPendingProactive = input(&VisibilityTrackerSeam::isPendingProactive, false);
    t.pendingIsLoadingIndicator = input(&VisibilityTrackerSeam::pendingIsLoadingIndicator, false);
    t.pendingSuppressesContentCheck = input(&VisibilityTrackerSeam::pendingSuppressesContentCheck, false);
    t.browserHost = input(&VisibilityTrackerSeam::browserHost, std::optional<std::string>{});
    // The reports have no result to fall back on, so a missing handler simply drops them.
    t.onHide = [self] {
        if (self->onHide) self->onHide();
    };
    t.onHideAndClear = [self] {
        if (self->onHideAndClear) self->onHideAndClear();
    };
    t.onRestore = [self] {
        if (self->onRestore) self->onRestore();
    };
    t.onProactiveStale = [self] {
        if (self->onProactiveStale) self->onProactiveStale();
    };
    t.onUpdatePendingFocused = [self](Element element) {
        if (self->onUpdatePendingFocused) self->onUpdatePendingFocused(element);
    };
    t.onUpdateLastRenderedInputFrame = [self](platform::Rect frame) {
        if (self->onUpdateLastRenderedInputFrame) self->onUpdateLastRenderedInputFrame(frame);
    };
}

// The tracker is stopped while the seam's members still exist. No callbacks need clearing, in
// contrast to the pipelines, because the tracker belongs to this adapter alone and goes with it.
VisibilityTrackerAdapter::~VisibilityTrackerAdapter() { tracker_->stop(); }

void VisibilityTrackerAdapter::start() { tracker_->start(); }
void VisibilityTrackerAdapter::stop() { tracker_->stop(); }
bool VisibilityTrackerAdapter::isRunning() const { return tracker_->isRunning(); }

// Translates the tracker's result into the seam's own type, so the controller does not depend on
// the overlay's enumeration.
VisibilityTrackerSeam::ContentCheck VisibilityTrackerAdapter::contentCheck(const Element& focused) {
    using Live = overlay::VisibilityTracker::ContentCheck::Verdict;
    const auto check = tracker_->contentCheck(focused);
    ContentCheck out;
    out.origKey = check.origKey;
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a verdict is added. Without its own case a new verdict would leave the seam's initial
    // value in place.
    switch (check.verdict) {
        case Live::matches: out.verdict = Verdict::matches; break;
        case Live::diverged: out.verdict = Verdict::diverged; break;
        case Live::draftCleared: out.verdict = Verdict::draftCleared; break;
    }
    return out;
}

// Writes the tracker's state directly. Each motion moves the time on and clears the mark of an
// earlier restore attempt.
void VisibilityTrackerAdapter::noteMotion(platform::MonoTime at, bool hidVisiblePopup) {
    tracker_->lastMotionAt = at;
    tracker_->restoreAttempted = false;
    // Only ever set here, not cleared. In one long scroll the first event hides the popup and
    // passes true, and the following ones find it hidden and pass false; assigning the argument
    // would lose the fact that motion was the cause.
    if (hidVisiblePopup) tracker_->hiddenByMotion = true;
}

// ---------------------------------------------------------------------------------------------
// Proactive detector

ProactiveDetectorAdapter::ProactiveDetectorAdapter(std::shared_ptr<ProactiveDetector> detector) : detector_(std::move(detector)) {
    // As with the pipelines: the seam's members are read when the detector calls.
    auto* self = this;
    auto& d = *detector_;
    // The reports are dropped when nobody listens, while the questions further down need an answer
    // in any case. The plain pointer is good until the destructor replaces these functions.
    d.onFireCompletion = [self](const std::string& context) {
        if (self->onFireCompletion) self->onFireCompletion(context);
    };
    d.onAssessWebsite = [self](const std::string& context) {
        if (self->onAssessWebsite) self->onAssessWebsite(context);
    };
    d.onHandledConversationReturn = [self](const std::string& context) {
        if (self->onHandledConversationReturn) self->onHandledConversationReturn(context);
    };
    d.onConversationAdvanced = [self] {
        if (self->onConversationAdvanced) self->onConversationAdvanced();
    };
    d.updateBrowserTabAllowed = [self](const std::string& text) {
        if (self->updateBrowserTabAllowed) self->updateBrowserTabAllowed(text);
    };
    d.isCompletionInFlight = [self] { return self->isCompletionInFlight && self->isCompletionInFlight(); };
    // An unset source gives the default time point for scrolls and keystrokes alike, which does
    // not pass for recent activity.
    d.lastScrollAt = [self] { return self->lastScrollAt ? self->lastScrollAt() : platform::WallTime{}; };
    d.lastKeystrokeAt = [self] { return self->lastKeystrokeAt ? self->lastKeystrokeAt() : platform::WallTime{}; };
    d.isGhostVisible = [self] { return self->isGhostVisible && self->isGhostVisible(); };
}

// The detector may outlive its adapter: it reports to nobody afterwards.
ProactiveDetectorAdapter::~ProactiveDetectorAdapter() {
    auto& d = *detector_;
    // Stopped first, so the detector does not go on working while its callbacks are being taken
    // away.
    d.stop();
    d.onFireCompletion = nullptr;
    d.onAssessWebsite = nullptr;
    d.onHandledConversationReturn = nullptr;
    d.onConversationAdvanced = nullptr;
    d.updateBrowserTabAllowed = nullptr;
    // The questions get neutral functions rather than null, because calling an empty std::function
    // throws and the detector needs a value back. They capture nothing, so they stay valid without
    // the adapter.
    d.isCompletionInFlight = [] { return false; };
    d.lastScrollAt = [] { return platform::WallTime{}; };
    d.lastKeystrokeAt = [] { return platform::WallTime{}; };
    d.isGhostVisible = [] { return false; };
}

void ProactiveDetectorAdapter::start() { detector_->start(); }
void ProactiveDetectorAdapter::stop() { detector_->stop(); }
void ProactiveDetectorAdapter::suspendForAppSwitch() { detector_->suspendForAppSwitch(); }
void ProactiveDetectorAdapter::startContextChangeRetry() { detector_->startContextChangeRetry(); }
void ProactiveDetectorAdapter::resetContext() { detector_->resetContext(); }

void ProactiveDetectorAdapter::rememberOwnText(const std::string& text, const std::optional<std::string>& host) {
    // The view borrows the caller's string and is good for this call only.
    detector_->authorship().rememberOwnText(text, host ? std::optional<std::string_view>(*host) : std::nullopt);
}

std::string ProactiveDetectorAdapter::activeSurfaceKey() const { return detector_->activeSurfaceKey(); }
std::string ProactiveDetectorAdapter::currentContext() { return detector_->currentContext(); }
void ProactiveDetectorAdapter::markRetryResult(bool isEmpty, bool retryable) { detector_->markRetryResult(isEmpty, retryable); }

// Three answers are possible: true, false, or nothing when there is no accessibility source to
// ask. Do not fold the last into false, since the position is then unknown.
std::optional<bool> ProactiveDetectorAdapter::isScrolledAwayFromLatest() {
    return detector_->axSource ? detector_->axSource->isScrolledAwayFromLatest() : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Assembly

void wireUserResolution(engine::SuggestionEngine::Dependencies& dependencies,
                        std::shared_ptr<context::SignedInIdentityStore> identities) {
    // Without an identity store the handle lookup is left as the dependencies had it. The function
    // shares ownership of the store, which thus lives as long as the engine keeps the function.
    if (identities) {
        dependencies.identityHandle = [identities](const std::string& scope) { return identities->handle(scope); };
    }
    // Captures nothing and builds a resolver from the names passed with each call, so changed
    // names take effect at the next request without wiring anything again.
    dependencies.resolve = [](const engine::SuggestionEngine::UserNames& user,
                              std::string_view transcript) -> std::optional<engine::SuggestionEngine::ResolvedContext> {
        const context::UserResolver resolver(user.firstName, user.lastName, user.handles);
        auto resolved = resolver.resolve(transcript);
        // No match is passed on as nothing, so the engine can tell it from a context that was
        // resolved but is empty.
        if (!resolved) return std::nullopt;
        // Filled by position: the order has to follow the fields of ResolvedContext. The texts are
        // moved, as the local result is not needed afterwards.
        return engine::SuggestionEngine::ResolvedContext{std::move(resolved->context), resolved->isUserAuthor,
                                                          std::move(resolved->lastMessage), std::move(resolved->matchedSender),
                                                          resolved->score};
    };
}

namespace {

// The engine's rephrase request, answered on the main runner.
class RephraseEngineAdapter final : public RephraseEngineSeam {
public:
    RephraseEngineAdapter(std::shared_ptr<engine::SuggestionEngine> engine, std::shared_ptr<platform::TaskRunner> mainRunner)
        : engine_(std::move(engine)), main_(std::move(mainRunner)) {}
    void rephrase(RephraseRequest request, std::function<void(CompletionResult)> done) override {
        engine::RephraseQuery query;
        query.text = std::move(request.text);
        // An empty visible text is not handed over; the query keeps its default, so the engine is
        // not given an empty string as the text the user sees.
        if (!request.visibleText.empty()) query.visibleText = std::move(request.visibleText);
        query.context = std::move(request.context);
        query.markdownSurface = request.markdownSurface;
        query.mode = request.mode;
        query.customInstructions = std::move(request.customInstructions);
        query.applyUnchangedVisibleText = request.applyUnchangedVisibleText;
        engine_->rephrase(std::move(query), {}, main_, std::move(done));
    }

private:
    std::shared_ptr<engine::SuggestionEngine> engine_;
    std::shared_ptr<platform::TaskRunner> main_;
};

// The caret finder's captures and selection diff.
class SelectionLocatorAdapter final : public SelectionLocatorSeam {
public:
    explicit SelectionLocatorAdapter(std::shared_ptr<veilo::CaretDiffDetector> detector) : detector_(std::move(detector)) {}
    // Window ids in the list are left to the detector to exclude, so the caller can keep the
    // assistant's own windows out of the picture.
    std::optional<platform::Image> captureFrame(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows) override {
        return detector_->captureFrame(rect, excludingWindows);
    }
    std::optional<Region> changedSelectionRegion(const platform::Image& before, const platform::Image& after, platform::Rect rect,
                                                 int changeThreshold, int minChangedPixels, double maxChangedFraction,
                                                 int sampleStride) override {
        // The comparison is a static function: it works only on the two frames and the limits
        // given, and needs nothing from earlier captures. Both frames should therefore cover the
        // given rectangle.
        auto region = veilo::CaretDiffDetector::changedSelectionRegion(before, after, rect, changeThreshold, minChangedPixels,
                                                                       maxChangedFraction, sampleStride);
        // No region within the limits is a normal outcome and is passed on as nothing.
        if (!region) return std::nullopt;
        return Region{region->bounds, region->caret};
    }

private:
    std::shared_ptr<veilo::CaretDiffDetector> detector_;
};

// The popup's rephrase controls and the coachmark window, both owned by the renderer.
class RephraseOverlayAdapter final : public RephraseOverlaySeam {
public:
    explicit RephraseOverlayAdapter(std::shared_ptr<overlay::GhostRenderer> renderer) : renderer_(std::move(renderer)) {}
    void setRephraseMode(std::optional<RephraseMode> mode) override { renderer_->candidatePopup()->setRephraseMode(mode); }
    // This and the next setter write popup state directly, without going through the renderer's
    // own drawing calls.
    void setRephraseUnchanged(bool unchanged) override { renderer_->candidatePopup()->rephraseUnchanged = unchanged; }
    void setCanApply(bool canApply) override { renderer_->candidatePopup()->rephraseCanApply = canApply; }
    void releaseKeyboard() override { renderer_->candidatePopup()->releaseKeyboard(); }
    void focusInstructions() override { renderer_->candidatePopup()->focusCustomInstructions(); }
    std::optional<platform::Rect> coachmarkAnchor(const Element& focused) override { return renderer_->coachmarkAnchor(focused); }
    bool showCoachmark(platform::Rect anchorRectAX, std::optional<platform::Rect> inputFrameAX) override {
        // The host's look is judged under the popup, never under the coachmark itself.
        const auto appearance =
            veilo::CandidatePopupHostAppearance::preference(inputFrameAX, anchorRectAX, renderer_->candidatePopup()->windowID());
        return renderer_->rephraseCoachmark()->show(anchorRectAX, inputFrameAX, appearance);
    }
    bool isCoachmarkVisible() const override { return renderer_->rephraseCoachmark()->isVisible(); }
    std::uint32_t coachmarkWindowID() const override { return renderer_->rephraseCoachmark()->windowID(); }

private:
    std::shared_ptr<overlay::GhostRenderer> renderer_;
};

}  // namespace

// Builds the parts in order of need: engine, pipelines, insertion, renderer, then the adapters and
// the controller. Parts supplied by the caller take the place of the standard ones, which is how a
// test can swap in its own. A required part is checked just where it is first needed, so some are
// required only when their standard user is built.
Assistant assembleAssistant(AssistantParts parts) {
    Assistant out;
    requireDependency(parts.desktop, "assistant", "desktop");
    requireDependency(parts.mainRunner, "assistant", "main runner");
    requireDependency(parts.clock, "assistant", "clock");

    engine::SuggestionEngine::Dependencies engineDeps;
    engineDeps.executor = parts.engineExecutor;
    engineDeps.clock = parts.clock;
    // The app's masker unless the parts configure another.
    engineDeps.makeMasker = [](std::string firstName, std::string lastName) {
        return masking::MaskerFactory::masker(std::move(firstName), std::move(lastName));
    };
    wireUserResolution(engineDeps, parts.identities);
    // Runs after the defaults are in place, so it can replace the masker, the executor or the user
    // resolution. Moving it up would let those defaults overwrite its choices.
    if (parts.configureEngine) parts.configureEngine(engineDeps);
    // The dependencies are moved into the engine, so anything set on them after this line would be
    // lost.
    out.engine = engine::SuggestionEngine::make(parts.http, parts.proxy, std::move(engineDeps));

    // The same tracker goes to the standard field reader, the key synthesizer and the controller.
    // Separate trackers would each see only part of what happens to the caret.
    auto caretTracker = requireDependency(parts.caretTracker, "assistant", "caret tracker");
    // One reader serves both pipelines, the apply environment and the standard accessibility
    // reader, so they all read a field in the same way.
    auto engineReader = parts.engineReader ? parts.engineReader : std::make_shared<engine::LiveFieldReader>(parts.desktop, caretTracker);
    out.completionPipeline = engine::CompletionPipeline::make(out.engine, engineReader, parts.mainRunner);
    out.correctionPipeline = engine::CorrectionPipeline::make(out.engine, engineReader, parts.mainRunner);
    out.keys = std::make_shared<insertion::KeySynthesizer>(parts.desktop, parts.mainRunner, caretTracker);
    out.dispatch = std::make_shared<insertion::ApplyDispatch>(parts.mainRunner, out.keys,
                                                              insertion::ApplyEnvironment::standard(engineReader, &paragraphImageTexts));

    // Stays null when the caller brings a renderer of its own. The rephrase overlay further down
    // depends on this.
    std::shared_ptr<overlay::GhostRenderer> ghost = parts.renderer ? nullptr : overlay::GhostRenderer::make(parts.mainRunner);
    auto renderer = parts.renderer ? parts.renderer : std::shared_ptr<GhostRendererSeam>(std::make_shared<GhostRendererAdapter>(ghost));
    out.renderer = renderer;
    // Gets the very renderer the controller will use, so that an accept hides the popup the
    // controller has shown.
    auto accept = std::make_shared<AcceptDispatchAdapter>(out.dispatch, renderer);

    ControllerDependencies deps;
    deps.desktop = parts.desktop;
    deps.mainRunner = parts.mainRunner;
    deps.backgroundRunner = parts.backgroundRunner;
    deps.completionPipeline = std::make_shared<CompletionPipelineAdapter>(out.completionPipeline);
    deps.correctionPipeline = std::make_shared<CorrectionPipelineAdapter>(out.correctionPipeline);
    deps.renderer = renderer;
    deps.acceptDispatch = accept;
    deps.visibilityTracker = parts.visibilityTracker ? parts.visibilityTracker : std::make_shared<VisibilityTrackerAdapter>(parts.mainRunner);
    deps.reader = parts.reader ? parts.reader : std::make_shared<AccessibilityFieldReader>(parts.desktop, engineReader);
    deps.classifier = parts.classifier ? parts.classifier : std::make_shared<InputFieldClassifierAdapter>();
    // The gating store is required only if the standard gate is built; a supplied gate needs none.
    deps.gate = parts.gate ? parts.gate
                           : std::make_shared<FeatureGateAdapter>(requireDependency(parts.gatingStore, "assistant", "gating store"));
    // Proactive requests of the pipeline ask the same gate as the controller.
    out.completionPipeline->isProactiveEnabled = [gate = deps.gate](std::string_view app, std::optional<std::string_view> bundleID,
                                                                     std::optional<std::string_view> host) {
        // The pipeline passes borrowed text while the gate takes owned strings, hence the copies.
        // The gate is captured by shared pointer because `deps` is moved into the controller
        // below. The closing false says that no legacy browser permission is claimed.
        return gate->isEnabled(AssistFeature::proactive, std::string(app), bundleID ? std::optional<std::string>(*bundleID) : std::nullopt,
                               host ? std::optional<std::string>(*host) : std::nullopt, false);
    };
    // The reports run on a session of their own, so that a stalled report never holds up a suggestion.
    deps.engine = std::make_shared<EngineEventsAdapter>(out.engine, parts.proxy, engine::makeReportSession(parts.clock));
    // A supplied detector is used as it is: neither the accessibility source nor the gate below is
    // set on it.
    if (parts.proactiveDetector) {
        deps.proactiveDetector = parts.proactiveDetector;
    } else {
        auto detector = std::make_shared<ProactiveDetector>(parts.mainRunner);
        detector->axSource = parts.axSource;
        auto store = requireDependency(parts.gatingStore, "assistant", "gating store");
        // Makes a new gate at each call, as FeatureGateAdapter does, and keeps the store alive for
        // as long as the detector holds this function.
        detector->gate = [store] { return gating::FeatureGate::Gate(*store, gating::FeatureGate::soloApp()); };
        deps.proactiveDetector = std::make_shared<ProactiveDetectorAdapter>(detector);
    }
    // Rephrase and its coachmark.
    deps.keySynthesizer = out.keys;
    deps.rephraseEngine = std::make_shared<RephraseEngineAdapter>(out.engine, parts.mainRunner);
    deps.selectionLocator = std::make_shared<SelectionLocatorAdapter>(veilo::CaretDiffDetector::make(parts.mainRunner));
    // The standard overlay needs the concrete renderer with its popup and coachmark. With a
    // supplied renderer there is none, so the caller's overlay is taken, which may be null.
    deps.rephraseOverlay = ghost ? std::make_shared<RephraseOverlayAdapter>(ghost) : parts.rephraseOverlay;
    // Required in every setup, even when the renderer or the overlay is supplied.
    deps.coachmarkPolicy = makeCoachmarkPolicy(requireDependency(parts.coachmark, "assistant", "rephrase coachmark"));
    deps.account = parts.account;
    deps.caretTracker = caretTracker;
    deps.sessionNotifications = parts.sessionNotifications;
    deps.sessionUserResolver = parts.sessionUserResolver;
    out.controller = WritingAssistantController::create(std::move(deps), false);
    // Closes the loop between the two: the controller was created with this adapter, and only now
    // can the adapter reach the controller. It does not keep the controller alive; the returned
    // Assistant holds it.
    accept->attach(out.controller);
    return out;
}

}  // namespace marlow::controller
