// The delegate's side of the status item: what it reads of the app and the actions it answers.
#include "Marlow/AppDelegate.hpp"
#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/MenuBarAttention.hpp"
#include "masking/ModelStore.hpp"
#include "Marlow/AboutWindowController.hpp"
#include "Marlow/AppUpdateController.hpp"
#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Runners.hpp"

// Wires the status item to the delegate by callbacks, so the controller asks for current values
// when it needs them instead of holding copies. A second call returns early and keeps the existing
// item.
void AppDelegate::installStatusItem() {
    if (statusItem_) return;
    StatusItemController::Dependencies deps;
    deps.desktop = options_.desktop;
    deps.runner = options_.mainRunner;
    deps.clock = options_.clock;
    deps.gatingStore = &marlow::gating::GatingStore::shared();
    // The controller outlives nothing of the delegate's it reads: each callback finds the delegate
    // first and does nothing once it is gone.
    deps.state = [weak = weak()] {
        auto self = weak.lock();
        // With the delegate gone, the controller gets a default StatusState, so it needs no
        // separate case for that.
        return self ? self->currentStatusState() : StatusState{};
    };
    deps.surface = [weak = weak()]() -> std::optional<marlow::controller::CurrentSurface> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const auto& assistant = self->assistant_.controller;
        // A controller that exists but is not monitoring yields no surface, so its last known
        // surface is not presented as the current one.
        if (!assistant || !assistant->isMonitoring()) return std::nullopt;
        return assistant->currentSurface();
    };
    deps.refreshSurface = [weak = weak()] {
        auto self = weak.lock();
        if (self && self->assistant_.controller) self->assistant_.controller->refreshCurrentSurface();
    };
    deps.perform = [weak = weak()](std::string_view action) {
        if (auto self = weak.lock()) self->performStatusAction(action);
    };
    deps.willQuit = [weak = weak()] {
        // Marks the quit as intended, the same flag that the uninstaller's notification sets
        // during launch.
        if (auto self = weak.lock()) self->intentionalQuit_ = true;
    };
    deps.application = options_.application;
    statusItem_ = StatusItemController::make(std::move(deps));
    statusItem_->install();
}

// Callers need not know whether the item is installed: before installStatusItem has run, this does
// nothing.
void AppDelegate::updateStatusIcon() {
    if (statusItem_) statusItem_->updateStatusIcon();
}

void AppDelegate::showMenuBarCoachmark() {
    if (statusItem_) statusItem_->showMenuBarCoachmark();
}

// Builds a fresh snapshot at each call from the session, permissions, model and updater. Nothing
// is cached here, so a change becomes visible only when someone asks again, which is why the
// callbacks elsewhere end in updateStatusIcon().
StatusState AppDelegate::currentStatusState() {
    StatusState state;
    const auto& session = marlow::account::AuthSession::shared();
    state.onboardingNeeded = marlow::ui::OnboardingModel::isNeeded();
    state.isSignedIn = session.isSignedIn();
    state.hasStoredSession = session.hasStoredSession();
    state.sessionExpired = session.sessionExpired();
    state.needsLegalConsent = session.needsLegalConsent();
    // Needs both a controller and a visible window; an onboarding controller whose window is
    // hidden counts as not open.
    state.onboardingWindowOpen = onboarding_ && onboarding_->isVisible();
    state.onboardingReachedDone = onboardingReachedDone_;
    state.authSettled = authSettled_;
    // A check supplied in the options replaces the desktop's own answer. onboardingClosed picks
    // its source the same way, so both judge the permissions alike; keep them in step.
    state.accessibilityTrusted = options_.accessibilityTrusted ? options_.accessibilityTrusted()
                                                               : options_.desktop->accessibility().isProcessTrusted(false);
    state.screenRecordingGranted = options_.screenRecordingGranted ? options_.screenRecordingGranted()
                                                                   : options_.desktop->windowServer().preflightScreenCaptureAccess();
    if (modelInstall_) {
        // Three separate facts go into this verdict: the install phase, whether the store calls
        // the model unusable, and whether a model is installed at all.
        state.modelUnavailable = marlow::ui::MenuBarAttention::modelUnavailable(
            modelInstall_->phase(), Hushmark::ModelStore::state() == Hushmark::ModelStore::State::unusable,
            Hushmark::ModelStore::modelIsInstalled());
        state.installFailure = modelInstall_->failure();
    }
    // Until an updater exists, the update fields keep their defaults, so no offer and no pending
    // restart are reported.
    if (appUpdate_) {
        if (const auto& offer = appUpdate_->available()) state.update.available = offer->version;
        state.update.isBusy = appUpdate_->isBusy();
        // Only the version is taken, and only when a build is installed and waiting; otherwise the
        // field stays empty.
        if (const auto& installed = appUpdate_->installedPendingRestart()) state.update.installedPendingRestart = installed->version;
        state.update.updatesRequireSystem = appUpdate_->updatesRequireSystem();
        state.update.stuckOnRefusedBuild = appUpdate_->stuckOnRefusedBuild();
    }
    state.webAppConfigured = marlow::account::BackendConfig::webAppURL().has_value();
    return state;
}

// The strings must match those the status item passes to deps.perform exactly. An unknown action
// falls through all the branches and does nothing, without a log entry, so a renamed action has to
// change on both sides.
void AppDelegate::performStatusAction(std::string_view action) {
    if (action == "signIn") {
        auth().signIn();
    } else if (action == "finishSetup") {
        presentOnboarding();
    } else if (action == "openPermissionsFix") {
        if (attention_) attention_->presentPermissionsWizard();
    } else if (action == "openDownloadPage") {
        openDownloadPage();
    } else if (action == "retryModelInstall") {
        retryModelInstall();
    } else if (action == "downloadAndInstallUpdate") {
        downloadAndInstallUpdate();
    } else if (action == "restartForPendingUpdate") {
        appUpdate().applyPendingRestart();
    } else if (action == "openSettings") {
        // Settings give way to onboarding until its done step is reached. If onboarding is needed
        // and onboardingReachedDone_ is false, the onboarding window comes up; once the flag is
        // true, settings open even while isNeeded() still holds. Closing onboarding clears the
        // flag, so afterwards isNeeded() alone decides.
        if (marlow::ui::OnboardingModel::isNeeded() && !onboardingReachedDone_) {
            presentOnboarding();
        } else {
            settingsWindow().show(std::nullopt);
        }
    } else if (action == "openAbout") {
        aboutWindow().show();
    }
}
