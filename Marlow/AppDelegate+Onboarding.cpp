/*
 * Runs the onboarding window from opening to close. Opening suppresses attention prompts and
 * claims the activation policy; onboardingClosed undoes both, whether or not the user finished.
 * Only a finished run goes on to the assistant gate, the model install and the login item. The
 * window reports back through two callbacks that hold the delegate weakly.
 */
#include <thread>

#include "Marlow/AppDelegate.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/WindowActivation.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Runners.hpp"

void AppDelegate::presentOnboarding() {
    // An open window is only brought up again. Returning before the claim below keeps one claim
    // per window, matching the single release in onboardingClosed.
    if (onboarding_) {
        onboarding_->present();
        return;
    }
    if (attention_) attention_->setSuppressed(true);
    windowActivation_->claim();
    auto weak = this->weak();
    marlow::ui::OnboardingWindowController::Dependencies drawn;
    drawn.model.session = marlow::ui::SessionSource::of(auth_);
    drawn.model.main = options_.mainRunner;
    drawn.model.loginItem = services_.loginItem;
    drawn.model.background = windowsWorker_;
    drawn.model.desktop = options_.desktop;
    drawn.model.defaults = defaults_;
    drawn.model.installDependencies = installDependencies_;
    drawn.application = options_.application;
    drawn.desktop = options_.desktop;
    onboarding_ = std::make_shared<OnboardingWindowController>(
        *options_.application, std::move(drawn),
        [weak](bool finished) {
            if (auto self = weak.lock()) self->onboardingClosed(finished);
        },
        [weak] {
            if (auto self = weak.lock()) self->onboardingReachedDoneStep();
        });
    onboarding_->present();
}

void AppDelegate::onboardingReachedDoneStep() {
    onboardingReachedDone_ = true;
    showMenuBarCoachmark();
}

void AppDelegate::onboardingClosed(bool finished) {
    onboarding_.reset();
    onboardingReachedDone_ = false;
    windowActivation_->release();
    if (attention_) {
        attention_->setSuppressed(false);
        const bool trusted = options_.accessibilityTrusted ? options_.accessibilityTrusted()
                                                           : options_.desktop->accessibility().isProcessTrusted(false);
        const bool capture = options_.screenRecordingGranted ? options_.screenRecordingGranted()
                                                             : options_.desktop->windowServer().preflightScreenCaptureAccess();
        // Either missing permission defers the prompts: with accessibility trusted but no screen
        // capture the value is true. It is set before reevaluate() below, which could otherwise
        // judge by the old value.
        attention_->deferPermissionPrompts = !trusted || !capture;
    }
    // onboarding_ is already reset here, so the state read for the icon no longer counts the
    // window as open.
    updateStatusIcon();
    if (attention_) attention_->reevaluate();
    if (!finished) return;
    applyAssistantGate();
    startModelInstallIfOnboarded();
    // The login item follows the stored opt-in; nobody waits for it. It runs on a worker of its
    // own (stopped with the others at exit).
    auto worker = std::make_shared<platform::SerialExecutor>("com.marlow.login-item");
    // The job takes over the only owning pointer and so keeps the worker alive until it has run.
    // `worker` is empty after the move, so the post goes through the raw pointer.
    auto* raw = worker.get();
    raw->post([worker = std::move(worker), item = services_.loginItem]() mutable {
        item->applyOptIn();
        worker->shutdown();
    });
}
