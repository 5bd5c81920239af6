// Application switches, focus leaving the pending field, and motion that hides the overlay.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::controller {

namespace {
// The workspace's notification names for an application that left the front or was hidden.
constexpr const char* didDeactivateApplication = "NSWorkspaceDidDeactivateApplicationNotification";
constexpr const char* didHideApplication = "NSWorkspaceDidHideApplicationNotification";
}  // namespace

// The pending suggestion survives when the user comes back to the application it belongs to; the
// visibility tracker is then restarted to validate it. A switch to a different application clears
// the state and begins a cooldown.
void WritingAssistantController::handleAppSwitch(const std::string& newAppName) {
    sequence_.check();
    const auto front = frontmost();
    if (front && front->bundleURL) deps_.gate->registerBundle(*front->bundleURL, front->bundleIdentifier.value_or(""));
    if (!pendingAppName.empty() && pendingAppName == newAppName) {
        controllerLog().log("app switch → %{public}s — validating pending suggestion", newAppName);
        deps_.visibilityTracker->start();
        return;
    }
    controllerLog().log("app switch → %{public}s — clearing suggestion state", newAppName);
    // The shown suggestion has to be cached before hideAndClear() takes it away.
    cacheShownProactiveForReturn();
    hideAndClear();
    deps_.renderer->forgetCachedGeometry();
    suppression_.resetForAppSwitch();
    // The cooldown need not run its full time: commonKeystrokeStart() resets it, so the first
    // handled key in the new application ends it.
    appSwitchCooldownUntil = now() + std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(appSwitchCooldownSeconds));
    lastWindowContext.clear();
    lastWindowContextSurface.reset();
    deps_.proactiveDetector->suspendForAppSwitch();
    post([](WritingAssistantController& c) { c.deps_.engine->clearIntendedText(); });
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    for (auto feature : {AssistFeature::proactive, AssistFeature::correction, AssistFeature::completion}) {
        // One enabled feature is enough to start the retry, and the break keeps it from being
        // started again for the others. No host is passed at this point.
        if (deps_.gate->isEnabled(feature, newAppName, bundleID, std::nullopt, true)) {
            deps_.proactiveDetector->startContextChangeRetry();
            break;
        }
    }
}

void WritingAssistantController::installFocusObservers() {
    // Old observers are dropped first, so calling this again does not make one notification run
    // the handler twice.
    workspaceObservers_.clear();
    auto& center = deps_.desktop->workspace().notificationCenter();
    std::weak_ptr<WritingAssistantController> weak = weak_from_this();
    auto runner = deps_.mainRunner;
    for (const char* name : {platform::Workspace::didActivateApplicationNotification, didDeactivateApplication, didHideApplication}) {
        workspaceObservers_.push_back(center.addObserver(name, [weak, runner](const platform::Notification&) {
            // The work is posted to the main runner instead of being done inside the notification
            // callback. The weak pointer is locked there, so a controller destroyed in between is
            // skipped.
            runner->post([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->hideOverlay();
                self->focusMaybeChanged();
            });
        }));
    }
}

void WritingAssistantController::focusMaybeChanged() {
    // What is known about the user's typing is forgotten on each call, even if the pending field
    // turns out to be still in front.
    interceptor_->userEnteredText = false;
    userEntryOwner.reset();
    axReadProvenLive = false;
    if (!pendingFocused) return;
    std::optional<std::int32_t> fieldPid;
    if (auto pid = deps_.desktop->accessibility().processIdentifier(*pendingFocused)) fieldPid = *pid;
    std::optional<std::int32_t> frontPid;
    if (auto front = frontmost()) frontPid = front->processIdentifier;
    // Two unknown process identifiers compare equal and count as no change, while one known and
    // one unknown count as focus having left.
    if (fieldPid == frontPid) return;
    controllerLog().log("focus left pending app — clearing state and hiding overlay");
    cacheShownProactiveForReturn();
    // The running analysis and a scheduled apply are both stopped, so that neither acts on a field
    // the user has left.
    deps_.correctionPipeline->cancel();
    cancel(correctionApplyTask_);
    pendingIssues.clear();
    deps_.proactiveDetector->suspendForAppSwitch();
    deps_.renderer->cancelScheduledRefresh();
    hideOverlay();
    deps_.visibilityTracker->stop();
    cancel(coachmarkIdleTask_);
    cancel(coachmarkHideTask_);
}

void WritingAssistantController::handleMotion() {
    if (!completionHasContent() && pendingIssues.empty()) return;
    // Visibility is sampled before hiding, so the tracker learns whether this motion found a popup
    // on screen.
    const bool visible = isPopupVisible();
    deps_.visibilityTracker->noteMotion(monotonicNow(), visible);
    if (visible) hideOverlay();
}

}  // namespace marlow::controller
