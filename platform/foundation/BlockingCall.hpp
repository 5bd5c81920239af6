#pragma once
#include <functional>
#include <memory>

#include "platform/foundation/Clock.hpp"

namespace platform {

// Runs a blocking call (an accessibility read against another application) on a worker while the
// caller waits for it up to a deadline. A call that misses its deadline keeps running to its end on
// the worker; whatever it produces then is the work item's own business.
class BlockingCallExecutor {
public:
    virtual ~BlockingCallExecutor() = default;
    // True when `work` finished within `timeout`.
    virtual bool runAndWait(std::function<void()> work, Seconds timeout) = 0;

    // The process-wide pool of high-priority workers: a new worker is started whenever every worker
    // is busy (blocked calls must never hold up later ones).
    static std::shared_ptr<BlockingCallExecutor> highPriorityPool();
};

// Virtual time for tests: the call runs at once on the caller's thread, and the time it would
// have taken is what the called code charges with SimulatedCallTime::charge. The clock then moves
// on by that time, or by the timeout when the call overran it (the caller stops waiting there).
class VirtualTimeCallExecutor final : public BlockingCallExecutor {
public:
    explicit VirtualTimeCallExecutor(std::shared_ptr<MockClock> clock) : clock_(std::move(clock)) {}
    bool runAndWait(std::function<void()> work, Seconds timeout) override;

private:
    std::shared_ptr<MockClock> clock_;
};

namespace SimulatedCallTime {
// Charges `duration` to the virtual-time call running on this thread. False when there is none
// (the caller is on real time and must behave for real).
bool charge(Seconds duration);
}  // namespace SimulatedCallTime

}  // namespace platform
