#include "platform/desktop/AccessibilityCallGuard.hpp"

#include <utility>

namespace platform {

AccessibilityCallGuard::AccessibilityCallGuard()
    : AccessibilityCallGuard(Clock::system(), BlockingCallExecutor::highPriorityPool()) {}

AccessibilityCallGuard::AccessibilityCallGuard(std::shared_ptr<const Clock> clock,
                                               std::shared_ptr<BlockingCallExecutor> executor)
    : clock_(std::move(clock)), executor_(std::move(executor)) {}

void AccessibilityCallGuard::use(std::shared_ptr<const Clock> clock, std::shared_ptr<BlockingCallExecutor> executor) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    executor_ = std::move(executor);
    timeouts_ = 0;
    cooldownUntil_ = MonoTime::min();
}

bool AccessibilityCallGuard::admits() const {
    std::lock_guard lock(mutex_);
    return !(timeouts_ > 2 && clock_->monotonicNow() < cooldownUntil_);
}

void AccessibilityCallGuard::record(bool timedOut) {
    std::lock_guard lock(mutex_);
    if (timedOut) {
        timeouts_ += 1;
        cooldownUntil_ = clock_->monotonicNow() + toSteady(cooldown);
    } else {
        timeouts_ = 0;
    }
}

bool AccessibilityCallGuard::run(std::function<void()> work, Seconds timeout) const {
    std::shared_ptr<BlockingCallExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        executor = executor_;
    }
    // Never under the lock: the call blocks, and others must still be admitted meanwhile.
    return executor->runAndWait(std::move(work), timeout);
}

std::int64_t AccessibilityCallGuard::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

MonoTime AccessibilityCallGuard::cooldownUntil() const {
    std::lock_guard lock(mutex_);
    return cooldownUntil_;
}

void AccessibilityCallGuard::reset() {
    std::lock_guard lock(mutex_);
    timeouts_ = 0;
    cooldownUntil_ = MonoTime::min();
}

}  // namespace platform
