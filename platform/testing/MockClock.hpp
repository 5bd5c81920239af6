#pragma once
#include <atomic>

#include "platform/foundation/Clock.hpp"

namespace platform {

// A clock whose time only moves when told to. Safe to read from worker threads while a test
// moves it.
class MockClock final : public Clock {
public:
    MockClock();
    WallTime now() const override { return WallTime(WallTime::duration(wall_.load())); }
    MonoTime monotonicNow() const override { return MonoTime(MonoTime::duration(mono_.load())); }

    void advance(Seconds delta);
    // Moves only the wall clock, as when the user changes the system time.
    void setWall(WallTime t) { wall_ = t.time_since_epoch().count(); }

private:
    std::atomic<WallTime::rep> wall_;
    std::atomic<MonoTime::rep> mono_;
};

}  // namespace platform
