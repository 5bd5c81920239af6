#include "platform/foundation/Dates.hpp"

#include <cmath>

namespace platform::Dates {

namespace {

// The instants the clock's ticks can hold (about 292 years either side of 1970), in seconds.
constexpr double kEarliestUnixSeconds = -9.2e9;
constexpr double kLatestUnixSeconds = 9.2e9;

}  // namespace

double toUnixSeconds(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

WallTime fromUnixSeconds(double seconds) {
    // A date the clock cannot hold (the platform's "distant future" and "distant past" among them)
    // becomes the nearest one it can; NaN becomes the reference date.
    if (std::isnan(seconds)) seconds = referenceDateOffset;
    if (seconds <= kEarliestUnixSeconds) return WallTime::min();
    if (seconds >= kLatestUnixSeconds) return WallTime::max();
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

double toReferenceSeconds(WallTime t) { return toUnixSeconds(t) - referenceDateOffset; }
WallTime fromReferenceSeconds(double seconds) { return fromUnixSeconds(seconds + referenceDateOffset); }

}  // namespace platform::Dates
