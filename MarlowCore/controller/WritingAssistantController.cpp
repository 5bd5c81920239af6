/*
 * Builds the controller from the parts handed to it, connects them through callbacks, and starts
 * and stops the whole set. Text updates and keys flow in from the input monitor and the keystroke
 * interceptor, and the completion pipeline calls back for window text and for skip decisions.
 * State lives on the main queue; only the slow window read leaves it, and its text is posted back
 * before anything is stored. Callbacks that need the controller hold it weakly, so a late one does
 * nothing or gives a neutral answer. The controller must be owned by a shared_ptr before it is
 * wired or started, and stop() must run before start() can build a new monitor.
 */
#include "MarlowCore/controller/WritingAssistantController.hpp"

#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/FieldCoverWindow.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "MarlowCore/SharedInstance.hpp"

namespace marlow::controller {

namespace {
// Name shared by the posts in start() and stop() and by observeMonitoring; the new state travels
// beside it as a bool under "value".
constexpr const char* monitoringChanged = "isMonitoring";
}

std::shared_ptr<WritingAssistantController> WritingAssistantController::create(ControllerDependencies dependencies, bool autoStart) {
    // The constructor is private, so make_shared cannot reach it. Wiring and starting wait until
    // the shared_ptr exists, because weak_from_this() is empty inside a constructor and callbacks
    // built there would never find the controller.
    std::shared_ptr<WritingAssistantController> controller(new WritingAssistantController(std::move(dependencies)));
    controller->wireComponents();
    if (autoStart) controller->start();
    return controller;
}

WritingAssistantController::WritingAssistantController(ControllerDependencies dependencies)
    : deps_(std::move(dependencies)), suppression_(SuggestionSuppression::Now{}) {
    requireDependency(deps_.desktop, "WritingAssistantController", "desktop");
    requireDependency(deps_.mainRunner, "WritingAssistantController", "main runner");
    // Falls back only after the main runner has been checked, so the background runner is never
    // null from here on. With the fallback, window reads run on the main queue and hold up the
    // keys behind them.
    if (!deps_.backgroundRunner) deps_.backgroundRunner = deps_.mainRunner;
    // Every seam is the assembly's to hand in: a forgotten one is a wiring fault.
    requireDependency(deps_.completionPipeline, "WritingAssistantController", "completion pipeline");
    requireDependency(deps_.correctionPipeline, "WritingAssistantController", "correction pipeline");
    requireDependency(deps_.renderer, "WritingAssistantController", "renderer");
    requireDependency(deps_.acceptDispatch, "WritingAssistantController", "accept dispatch");
    requireDependency(deps_.visibilityTracker, "WritingAssistantController", "visibility tracker");
    requireDependency(deps_.classifier, "WritingAssistantController", "field classifier");
    requireDependency(deps_.reader, "WritingAssistantController", "field reader");
    requireDependency(deps_.engine, "WritingAssistantController", "engine events");
    requireDependency(deps_.gate, "WritingAssistantController", "feature gate");
    requireDependency(deps_.proactiveDetector, "WritingAssistantController", "proactive detector");
    requireDependency(deps_.rephraseEngine, "WritingAssistantController", "rephrase engine");
    requireDependency(deps_.selectionLocator, "WritingAssistantController", "selection locator");
    requireDependency(deps_.rephraseOverlay, "WritingAssistantController", "rephrase overlay");
    requireDependency(deps_.coachmarkPolicy, "WritingAssistantController", "coachmark policy");
    requireDependency(deps_.account, "WritingAssistantController", "account");
    requireDependency(deps_.keySynthesizer, "WritingAssistantController", "key synthesizer");
    requireDependency(deps_.caretTracker, "WritingAssistantController", "caret tracker");
    fieldCover_ = veilo::FieldCoverWindow::make(deps_.mainRunner);
    auto runner = deps_.mainRunner;
    // Captures the runner and not the controller, so the clock function stays valid on its own and
    // makes no ownership cycle.
    suppression_.now = [runner] { return runner->clock().now(); };
    // Created here but started in start(), so interceptor() and stop() work on a controller that
    // was never started.
    interceptor_ = std::make_shared<KeystrokeInterceptor>(deps_.desktop, deps_.mainRunner);
}

// Releasing the controller releases what it holds; the owner stops it first.
WritingAssistantController::~WritingAssistantController() = default;

platform::WallTime WritingAssistantController::now() const { return deps_.mainRunner->clock().now(); }
platform::MonoTime WritingAssistantController::monotonicNow() const { return deps_.mainRunner->clock().monotonicNow(); }

std::optional<platform::RunningApplication> WritingAssistantController::frontmost() const {
    return deps_.desktop->workspace().frontmostApplication();
}

// The delayed task holds the controller weakly: a pending timer does not keep it alive, and the
// body is skipped once it is gone. While the body runs, the locked pointer keeps it alive. The
// caller keeps the returned handle, since that is the means to cancel the task.
WritingAssistantController::Slot WritingAssistantController::after(double seconds, std::function<void(WritingAssistantController&)> body) {
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    return deps_.mainRunner->postDelayed(platform::Seconds(seconds), [weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    });
}

// Unlike after(), this gives back no handle, so a posted body cannot be withdrawn and still runs
// if stop() comes first.
void WritingAssistantController::post(std::function<void(WritingAssistantController&)> body) {
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    deps_.mainRunner->post([weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    });
}

platform::NotificationCenter::Token WritingAssistantController::observeMonitoring(std::function<void(bool)> observer) {
    return monitoringCenter_.addObserver(monitoringChanged, [observer = std::move(observer)](const platform::Notification& n) {
        // A missing value, or one that is not the bool true, is reported as false.
        auto it = n.userInfo.find("value");
        observer(it != n.userInfo.end() && it->second == platform::PropertyValue(true));
    });
}

// The guard is monitor_ and not isMonitoring_, which turns true only at the end. A second call
// therefore returns before replacing callbacks or notifying observers again.
void WritingAssistantController::start() {
    sequence_.check();
    if (monitor_) return;
    deps_.renderer->setStopped(false);
    // The controller owns the monitor and the interceptor, which store these callbacks; a strong
    // pointer in them would form a cycle and the controller would never be destroyed.
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();

    InputMonitor::Services services{deps_.desktop, deps_.mainRunner, deps_.backgroundRunner, deps_.gate, deps_.reader};
    auto monitor = std::make_shared<InputMonitor>(services, [weak](const TextUpdate& update) {
        if (auto self = weak.lock()) self->handle(update);
    });
    monitor->onKeystroke = [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) self->handleKeystroke(event);
    };
    monitor->onAppSwitch = [weak](const std::string& name) {
        if (auto self = weak.lock()) self->handleAppSwitch(name);
    };
    monitor->onScroll = [weak] {
        if (auto self = weak.lock()) self->handleMotion();
    };
    // Copies the function as it is now, so this must follow the assignment of onScroll; placed
    // earlier it would copy an empty one.
    monitor->onMouseDrag = monitor->onScroll;
    // A click may move the caret where the tracker cannot see it: its baseline is no longer trusted.
    monitor->onMouseClick = [tracker = deps_.caretTracker] { tracker->noteCaretMoved(); };
    monitor->onWindowContextReady = [weak](const std::string& text, const std::optional<std::string>& bundleID,
                                           const std::optional<std::string>& host) {
        if (auto self = weak.lock()) self->cacheWindowContext(text, bundleID, host);
    };
    // Callbacks are in place before the monitor starts. monitor_ is set only after start()
    // returns, so until then gateContext() and currentSurface() answer from the frontmost
    // application.
    monitor->start();
    monitor_ = std::move(monitor);

    auto& pipeline = *deps_.completionPipeline;
    // Counts the fresh reads (main runner only): only the latest one's answer is delivered.
    auto freshReads = std::make_shared<std::uint64_t>(0);
    // Hops from the caller to the main queue for the gate check, to the background runner for the
    // read, and back to the main queue to cache and answer. When the gate needs no window text, or
    // the controller is gone, the answer is empty text and nothing is cached.
    pipeline.fetchFreshContext = [weak, freshReads](std::function<void(std::string)> answer) {
        auto self = weak.lock();
        if (!self) return answer({});
        self->post([freshReads, answer = std::move(answer)](WritingAssistantController& c) mutable {
            // Counted before the gate check, so even a request the gate turns down replaces an
            // earlier read. If read 1 is running when request 2 arrives, the counter is 2 when
            // read 1 returns; 1 differs from 2, so its older text never reaches the cache.
            const std::uint64_t generation = ++*freshReads;
            // Taken once and carried along with the read, so the text is cached under the
            // application and host of the request, even if the user has switched by the time it
            // arrives.
            const GateContext gate = c.gateContext();
            if (!c.deps_.gate->windowContextNeeded(gate.app, gate.bundleID, gate.host, gate.legacyBrowserAllowed)) return answer({});
            // The read may capture and recognise the window, which takes a good part of a second:
            // it runs on the background runner so that keys go on being handled meanwhile, and
            // its text comes back here. A read a newer one replaced is dropped.
            std::weak_ptr<WritingAssistantController> owner = c.weak_from_this();
            std::weak_ptr<platform::TaskRunner> main = c.deps_.mainRunner;
            // Takes copies and the reader alone and does not lock the controller here, because
            // controller state may be touched only on the main queue.
            c.deps_.backgroundRunner->post([owner, main, freshReads, reader = c.deps_.reader, gate, generation,
                                            answer = std::move(answer)]() mutable {
                std::string text = reader->visibleWindowText();
                auto runner = main.lock();
                if (!runner) return;
                runner->post([owner, freshReads, gate, generation, text = std::move(text), answer = std::move(answer)]() mutable {
                    auto self = owner.lock();
                    if (!self) return answer({});
                    if (generation != *freshReads) return;
                    self->cacheWindowContext(text, gate.bundleID, gate.host);
                    answer(std::move(text));
                });
            });
        });
    };
    pipeline.shouldSkipProactive = [weak](const std::string& context) {
        auto self = weak.lock();
        return self && self->proactiveIsSelfFollowUp(context);
    };
    auto classifier = deps_.classifier;
    // A web area is judged only by whether its value can be set: a read-only page is suppressed
    // and an editable one passes without asking the classifier. Any other role is suppressed
    // unless the classifier finds it suggestible.
    pipeline.shouldSuppressField = [classifier](const Element& element) {
        const auto role = veilo::AX::copyAttribute<std::string>(element, "AXRole");
        if (role == "AXWebArea") return !veilo::AX::isValueSettable(element);
        return !classifier->isSuggestible(classifier->signals(element));
    };

    installInterceptorCallbacks();
    interceptor_->start();

    // Registers the application already in front when monitoring starts, rather than waiting for a
    // switch to it.
    if (auto front = frontmost(); front && front->bundleURL) {
        deps_.gate->registerBundle(*front->bundleURL, front->bundleIdentifier.value_or(""));
    }
    installFocusObservers();
    deps_.proactiveDetector->start();
    // Set before the post, so an observer that calls isMonitoring() sees the same state as the
    // notification carries.
    isMonitoring_ = true;
    monitoringCenter_.post(monitoringChanged, {{"value", platform::PropertyValue(true)}});
}

// Handlers that return a bool answer false once the controller is gone. The caret handler needs
// only the tracker and holds that directly.
void WritingAssistantController::installInterceptorCallbacks() {
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    auto& in = *interceptor_;
    in.onTab = [weak] {
        auto self = weak.lock();
        return self && self->acceptPendingSuggestionFromTab();
    };
    // Tries three actions in order: switch to the alternate of the pending suggestion, request a
    // draft where the focused field allows one, then rephrase. A pending alternate wins before the
    // focused element is even looked up.
    in.onDoubleTab = [weak] {
        auto self = weak.lock();
        if (!self) return false;
        if (!self->pendingCompletion.alternateGhost.empty()) return self->applyAlternateVariant();
        auto focused = veilo::AX::systemWideFocusedElement();
        if (focused && self->canRequestManualProactive(focused)) return self->triggerManualProactive(*focused);
        return self->triggerRephrase();
    };
    in.shouldHoldTab = [weak] {
        auto self = weak.lock();
        return self && self->tabHoldWarranted();
    };
    in.onUserEnteredText = [weak] {
        if (auto self = weak.lock()) self->startLiveReadProbe();
    };
    in.onCaretMovingKey = [tracker = deps_.caretTracker] { tracker->noteCaretMoved(); };
    in.onTextEditingKey = [weak, tracker = deps_.caretTracker] {
        auto self = weak.lock();
        // An editing key changes the paragraph an open rephrase was made for, so the session is
        // closed. The tracker hears of the typing in either case.
        if (self && self->rephraseSession_) self->hideAndClear();
        tracker->noteTypedInput();
    };
    in.onEscape = [weak] {
        auto self = weak.lock();
        // With neither a completion nor issues pending there is nothing to dismiss, and false
        // reports that Escape was not used.
        if (!self || (!self->completionHasContent() && self->pendingIssues.empty())) return false;
        // Recorded before the drop, while the id still belongs to the suggestion being dismissed.
        self->recordDiscard(self->pendingSuggestionId, "dismissed");
        self->pendingIssues.clear();
        self->dropPendingCompletion();
        return true;
    };
    in.onBackspace = [weak] {
        if (auto self = weak.lock()) self->handleInterceptedBackspace();
    };
    in.onCharKeystroke = [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) self->handleInterceptedChar(event);
    };
}

// Ends the sources of input first, then the display, the requests and the timers. It can be called
// without a prior start(), and it posts the false state on every call, so observers may be told
// false more than once in a row.
void WritingAssistantController::stop() {
    sequence_.check();
    if (monitor_) {
        monitor_->stop();
        // An empty monitor_ is what lets the next start() go past its guard.
        monitor_.reset();
    }
    interceptor_->stop();
    deps_.renderer->stop();
    clearPending();
    deps_.visibilityTracker->stop();
    deps_.proactiveDetector->stop();
    deps_.completionPipeline->stop();
    deps_.correctionPipeline->cancel();
    cancel(rephraseTask_);
    cancel(coachmarkIdleTask_);
    cancel(coachmarkHideTask_);
    // A timer left armed would still read the field and send it after the user signed out.
    clear(completionIdleTask_);
    clear(correctionIdleTask_);
    // The loading slots are emptied and not just cancelled: hasLoadingRevealTask() and
    // hasLoadingHoldTask() test only whether a handle is present, so a cancelled one left behind
    // would still count as a task.
    clear(loadingRevealTask_);
    clear(loadingHoldTask_);
    clear(loadingHandoffWatchdog_);
    loadingShownAt_.reset();
    loadingHandoff_ = false;
    workspaceObservers_.clear();
    isMonitoring_ = false;
    monitoringCenter_.post(monitoringChanged, {{"value", platform::PropertyValue(false)}});
}

void WritingAssistantController::toggle() {
    if (isMonitoring_) stop();
    else start();
}

bool WritingAssistantController::isPopupVisible() const { return deps_.renderer->isPopupVisible(); }

// A visible popup counts as work even when no request is running; anyRequestInFlight() looks at
// the two pipelines alone.
bool WritingAssistantController::hasWorkInFlight() const {
    return isPopupVisible() || deps_.completionPipeline->inFlight() || deps_.correctionPipeline->inFlight();
}

std::uint32_t WritingAssistantController::suggestionBarWindowID() const { return deps_.renderer->popupWindowID(); }

// Name and bundle id fall back to the frontmost application separately, each only when the monitor
// has none. The host has no fallback, so it is absent while no monitor exists.
CurrentSurface WritingAssistantController::currentSurface() const {
    CurrentSurface surface;
    const auto front = frontmost();
    surface.appName = monitor_ ? monitor_->lastFocusedApp : "";
    if (surface.appName.empty()) surface.appName = front ? front->localizedName.value_or("") : "";
    if (monitor_ && monitor_->lastFocusedBundleID) surface.bundleID = monitor_->lastFocusedBundleID;
    else surface.bundleID = front ? front->bundleIdentifier : std::nullopt;
    surface.host = monitor_ ? monitor_->currentBrowserHost : std::nullopt;
    return surface;
}

void WritingAssistantController::refreshCurrentSurface() {
    if (monitor_) monitor_->updateBrowserTabAllowed();
}

GateContext WritingAssistantController::gateContext() const { return gateContext(frontmost()); }

// The name is taken from the given application, while the bundle id prefers the one the monitor
// last saw focused. This differs from currentSurface(), which prefers the monitor for both.
GateContext WritingAssistantController::gateContext(const std::optional<platform::RunningApplication>& front) const {
    GateContext context;
    context.app = front ? front->localizedName.value_or("") : "";
    if (monitor_ && monitor_->lastFocusedBundleID) context.bundleID = monitor_->lastFocusedBundleID;
    else context.bundleID = front ? front->bundleIdentifier : std::nullopt;
    context.host = monitor_ ? monitor_->currentBrowserHost : std::nullopt;
    // Without a monitor there is no tab verdict to consult, so the flag keeps its permissive
    // default.
    context.legacyBrowserAllowed = monitor_ ? monitor_->isBrowserTabAllowed : true;
    return context;
}

profiles::AppBehaviorProfile WritingAssistantController::profile() const { return profile(frontmost()); }

// Looks up the profile by the given application's bundle id alone and ignores the monitor's.
// Passing in an application already fetched spares a second workspace query.
profiles::AppBehaviorProfile WritingAssistantController::profile(const std::optional<platform::RunningApplication>& front) const {
    return deps_.gate->profile(front ? front->bundleIdentifier : std::nullopt);
}

void WritingAssistantController::handle(const TextUpdate& update) {
    sequence_.check();
    // While the popup has the keyboard the whole update is dropped, so the stored window context
    // stays as it was.
    if (deps_.renderer->popupOwnsKeyboard()) return;
    lastWindowContext = update.windowText;
    // Stored together with the text above, so a later reader can tell which surface that text
    // belongs to.
    lastWindowContextSurface = update.surfaceKey();
    // Only visible characters prove that accessibility can read the field: input of two spaces and
    // a line break trims to nothing and leaves the flag alone. A blank update does not clear a
    // flag already set.
    if (!platform::Text::trimmed(update.inputText).empty()) axReadProvenLive = true;
    recoverFromExternalEdit();
}

// Clears only what is on screen; the pending suggestion and running requests are left for the
// caller to deal with.
void WritingAssistantController::hideOverlay() {
    auto& renderer = *deps_.renderer;
    renderer.setLoadingMode(false);
    renderer.hidePopup();
    renderer.hideCoachmark();
}

// The ghost text alone does not decide: a suggestion that happens to read " Thinking" but carries
// final text is not taken for the placeholder.
bool WritingAssistantController::isLoadingPlaceholderPending() const {
    return pendingCompletion.ghost == loadingGhost && pendingFinalText.empty();
}

bool WritingAssistantController::anyRequestInFlight() const {
    return deps_.completionPipeline->inFlight() || deps_.correctionPipeline->inFlight();
}

}  // namespace marlow::controller
