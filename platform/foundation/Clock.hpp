#pragma once
#include <atomic>
#include <chrono>
#include <memory>

namespace platform {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
// Durations in the product are given in seconds; fractions matter (0.016 s polls).
using Seconds = std::chrono::duration<double>;

// Wall and monotonic time. Everything that schedules or measures time takes a Clock so tests can
// substitute virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonoTime monotonicNow() const = 0;

    // The machine's clock; clocks are handed around as shared pointers like runners.
    static const std::shared_ptr<const Clock>& system();
};

template <class Rep, class Period>
constexpr std::chrono::steady_clock::duration toSteady(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace platform
