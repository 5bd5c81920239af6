#include "Marlow/OnboardingWindowController.hpp"

#include "Marlow/AppWindowShell.hpp"
#include "platform/desktop/Application.hpp"

OnboardingWindowController::OnboardingWindowController(platform::Application& application, std::function<void(bool)> onComplete,
                                                       std::function<void()> onReachedDone)
    : application_(application), onComplete_(std::move(onComplete)), onReachedDone_(std::move(onReachedDone)) {}

void OnboardingWindowController::present() {
    if (!window_) {
        // The delegate counts this window in the window activation; the shell does not count it again.
        window_ = AppWindowShell::make(application_, nullptr);
        window_->onClose = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->closed();
        };
    }
    ++presentations_;
    application_.setActivationPolicy(platform::ActivationPolicy::regular);
    application_.activate(true);
    window_->orderFront();
}

void OnboardingWindowController::reachDone() {
    if (onReachedDone_) onReachedDone_();
}

void OnboardingWindowController::finish() {
    finished_ = true;
    if (window_) window_->close();
}

bool OnboardingWindowController::isVisible() const { return window_ && window_->isVisible(); }

void OnboardingWindowController::closed() {
    if (completed_) return;
    completed_ = true;
    // The owner usually lets go of this controller in the callback.
    auto self = shared_from_this();
    if (onComplete_) onComplete_(finished_);
}
