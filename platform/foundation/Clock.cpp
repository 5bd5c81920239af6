#include "platform/foundation/Clock.hpp"

namespace platform {

namespace {
class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

// 2026-01-01 00:00:00 UTC: a fixed, unremarkable starting point for virtual time.
MockClock::MockClock()
    : wall_(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(1767225600)).count()),
      mono_(std::chrono::duration_cast<MonoTime::duration>(std::chrono::hours(1000)).count()) {}

void MockClock::advance(Seconds delta) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(delta).count();
    mono_ += toSteady(delta).count();
}

}  // namespace platform
