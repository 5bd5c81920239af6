/*
 * Drives one accept as a chain of continuations and reports its outcome through a handler it gives
 * up on first use. A wait that can be cut short keeps its continuation in a shared slot, which
 * both the timer and cancel() reach.
 */
#include "MarlowCore/insertion/ApplyTask.hpp"

#include <utility>

namespace marlow::insertion {

void ApplyTask::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // A wait in progress ends now: its continuation runs next on the runner.
    if (pendingThen_ && *pendingThen_) {
        pending_.cancel();
        auto then = std::exchange(pendingThen_, nullptr);
        runner_->post([then] { (*then)(); });
    }
}

void ApplyTask::finish(ApplyOutcome outcome) {
    if (auto tell = std::exchange(onFinished_, nullptr)) tell(outcome);
}

void ApplyTask::wait(platform::Seconds interval, std::function<void()> then) {
    if (cancelled_) {
        runner_->post([then = std::move(then)] { then(); });
        return;
    }
    auto shared = std::make_shared<std::function<void()>>(std::move(then));
    pendingThen_ = shared;
    pending_ = runner_->postDelayed(interval, [self = shared_from_this(), shared] {
        // A newer wait() may have taken the slot meanwhile, so only this wait's own entry is
        // cleared.
        if (self->pendingThen_ == shared) self->pendingThen_.reset();
        auto run = std::move(*shared);
        *shared = nullptr;
        if (run) run();
    });
}

void ApplyTask::waitFull(platform::Seconds interval, std::function<void()> then) {
    // The handle is detached, not kept in pending_, so cancel() cannot reach this timer.
    runner_->postDelayed(interval, [self = shared_from_this(), then = std::move(then)] { then(); }).detach();
}

}  // namespace marlow::insertion
