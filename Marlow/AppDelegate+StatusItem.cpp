// The delegate's side of the status item: what it reads of the app and the actions it answers.
#include "Marlow/AppDelegate.hpp"
#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

void AppDelegate::installStatusItem() {
    if (statusItem_) return;
    marlow::ui::MenuImagePolicy::installProcessDefaults(platform::UserDefaults::standard());
    StatusItemController::Dependencies deps;
    deps.desktop = desktop_;
    deps.runner = platform::MainQueue::shared();
    deps.clock = platform::Clock::system();
    deps.gatingStore = &marlow::gating::GatingStore::shared();
    // The delegate owns the controller and lives as long as the process.
    AppDelegate* self = this;
    deps.state = [self] { return self->currentStatusState(); };
    deps.surface = [self]() -> std::optional<marlow::controller::CurrentSurface> {
        const auto& assistant = self->assistant_.controller;
        if (!assistant || !assistant->isMonitoring()) return std::nullopt;
        return assistant->currentSurface();
    };
    deps.refreshSurface = [self] {
        if (self->assistant_.controller) self->assistant_.controller->refreshCurrentSurface();
    };
    deps.perform = [self](std::string_view action) { self->performStatusAction(action); };
    statusItem_ = StatusItemController::make(std::move(deps));
    statusItem_->install();
}

void AppDelegate::updateStatusIcon() {
    if (statusItem_) statusItem_->updateStatusIcon();
}

void AppDelegate::showMenuBarCoachmark() {
    if (statusItem_) statusItem_->showMenuBarCoachmark();
}

StatusState AppDelegate::currentStatusState() {
    StatusState state;
    const auto& session = marlow::account::AuthSession::shared();
    state.onboardingNeeded = marlow::ui::OnboardingModel::isNeeded();
    state.isSignedIn = session.isSignedIn();
    state.hasStoredSession = session.hasStoredSession();
    state.sessionExpired = session.sessionExpired();
    state.needsLegalConsent = session.needsLegalConsent();
    state.accessibilityTrusted = desktop_->accessibility().isProcessTrusted(false);
    state.screenRecordingGranted = desktop_->windowServer().preflightScreenCaptureAccess();
    state.webAppConfigured = marlow::account::BackendConfig::webAppURL().has_value();
    return state;
}

void AppDelegate::performStatusAction(std::string_view action) {
    if (action == "signIn") marlow::account::AuthSession::shared().signIn();
}
