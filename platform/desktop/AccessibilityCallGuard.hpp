#pragma once
#include <any>
#include <atomic>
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

    // One guarded read: what `read` answered, or an empty value when the cool-down refuses the call
    // or the read misses `timeout` (its late answer is dropped). With `recordsTimeout` the call's
    // time-out or success is booked.
    std::any read(Seconds timeout, bool recordsTimeout, std::function<std::any()> read);

    // Runs `work` with every guarded read inside it on one worker, in one hand-off: the reads run
    // there one after another without a hop each, and each keeps its own time-out, booking and
    // cool-down. When a read overruns its time-out the caller books it, takes the fallback for it
    // and goes on with a fresh worker, which replays the answers already given (the reads are not
    // made again) and continues from there; the stuck worker is left to its read and the work it
    // was doing is unwound when the read returns. `work` must therefore depend only on what the
    // reads answer, and act on the world (callbacks, state of other objects) only after the batch.
    // Nested batches, and batches begun on a worker, run in place.
    void batch(const std::function<void()>& work);
    // The guard whose batch runs on this thread, or null.
    static AccessibilityCallGuard* batchOnThisThread();
    // `read` as a read of the batch running on this thread, its answer lent to `take` (no copy is
    // made of the answer the batch keeps); outside this guard's batch, as `read`.
    void readInBatch(Seconds timeout, bool recordsTimeout, const std::function<std::any()>& read,
                     const std::function<void(const std::any&)>& take);

    // The bookkeeping, for diagnostics and tests.
    std::int64_t timeouts() const;
    MonoTime cooldownUntil() const;
    void reset();

    static constexpr Seconds cooldown{2.0};

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<BlockingCallExecutor> executor_;
    // Written under the mutex; read without it where only "no cool-down possible" is asked.
    std::atomic<std::int64_t> timeouts_ = 0;
    MonoTime cooldownUntil_ = MonoTime::min();
};

}  // namespace platform
