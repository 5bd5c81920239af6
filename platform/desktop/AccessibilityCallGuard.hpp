#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/BlockingCall.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {

// The guard every accessibility read of one desktop goes through: where the blocking call runs
// (a worker, with the caller waiting up to a time-out), and the shared cool-down after repeated
// time-outs, read on the monotonic clock so a wall clock set back cannot stretch it. Each desktop
// owns one, so a desktop made for a test starts with a fresh cool-down and its own time source.
class AccessibilityCallGuard {
public:
    // The high-priority worker pool and the system clock.
    AccessibilityCallGuard();
    AccessibilityCallGuard(std::shared_ptr<const Clock> clock, std::shared_ptr<BlockingCallExecutor> executor);

    // Replaces where calls run and which clock the cool-down reads (a simulated desktop on virtual
    // time); the bookkeeping starts afresh.
    void use(std::shared_ptr<const Clock> clock, std::shared_ptr<BlockingCallExecutor> executor);

    // Whether a call may start: false while cooling down (more than two time-outs in a row and
    // less than two seconds since the last).
    bool admits() const;
    // Books a recorded call's outcome.
    void record(bool timedOut);
    // Runs `work` on the executor; true when it finished within `timeout` seconds.
    bool run(std::function<void()> work, Seconds timeout) const;

    // The bookkeeping, for diagnostics and tests.
    std::int64_t timeouts() const;
    MonoTime cooldownUntil() const;
    void reset();

    static constexpr Seconds cooldown{2.0};

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<BlockingCallExecutor> executor_;
    std::int64_t timeouts_ = 0;
    MonoTime cooldownUntil_ = MonoTime::min();
};

}  // namespace platform
