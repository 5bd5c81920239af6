#pragma once
#include <memory>

#include "platform/foundation/BlockingCall.hpp"
#include "platform/testing/MockClock.hpp"

namespace platform {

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

}  // namespace platform
