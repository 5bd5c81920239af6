/*
 * Presents the drawn onboarding window and reports its end at most once. The window's own close
 * callback and finish() both lead to closed(), where completed_ lets only the first call through
 * to onComplete_. The same flag makes the list entry yield null and isVisible() return false,
 * although drawn_ is kept.
 */
#include "Marlow/OnboardingWindowController.hpp"

#include "Marlow/WindowActivation.hpp"
#include "platform/desktop/Application.hpp"

OnboardingWindowController::OnboardingWindowController(platform::Application& application,
                                                       marlow::ui::OnboardingWindowController::Dependencies drawn,
                                                       std::function<void(bool)> onComplete, std::function<void()> onReachedDone)
    : application_(application),
      dependencies_(std::move(drawn)),
      onComplete_(std::move(onComplete)),
      onReachedDone_(std::move(onReachedDone)) {}

OnboardingWindowController::~OnboardingWindowController() {
    if (listed_) application_.removeWindow(listed_.get());
}

void OnboardingWindowController::present() {
    if (!drawn_) {
        auto weak = weak_from_this();
        drawn_ = marlow::ui::OnboardingWindowController::make(
            dependencies_,
            [weak](bool finished) {
                if (auto self = weak.lock()) self->closed(finished);
            },
            [weak] {
                if (auto self = weak.lock()) self->reachDone();
            });
        // Goes through the controller and not straight to the drawn window, because completed_ has
        // to be checked on each query.
        listed_ = std::make_shared<ListedWindow>([weak]() -> platform::Window* {
            auto self = weak.lock();
            return self && self->drawn_ && !self->completed_ ? &self->drawn_->window() : nullptr;
        });
        application_.addWindow(listed_);
    }
    // Counts every call, including those that only bring an existing window forward.
    ++presentations_;
    drawn_->present();
}

void OnboardingWindowController::reachDone() {
    if (onReachedDone_) onReachedDone_();
}

void OnboardingWindowController::finish() {
    if (drawn_ && !completed_) drawn_->window().close();
    closed(true);
}

bool OnboardingWindowController::isVisible() const { return drawn_ && !completed_ && drawn_->window().isVisible(); }

void OnboardingWindowController::closed(bool finished) {
    if (completed_) return;
    // Set before the callback runs, so that a finish() called from inside it neither closes the
    // window again nor reports a second time.
    completed_ = true;
    // The owner usually lets go of this controller in the callback.
    auto self = shared_from_this();
    if (onComplete_) onComplete_(finished);
}
