/*
 * Supplies the machine's clock: wall time from the system clock, monotonic time from the steady
 * clock, both behind one shared instance built on first use.
 */
#include "platform/foundation/Clock.hpp"

namespace platform {

namespace {
class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const std::shared_ptr<const Clock>& Clock::system() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace platform
