#pragma once
#include "platform/foundation/Clock.hpp"

namespace platform::Dates {

// Seconds between 1970-01-01 and 2001-01-01 (UTC), the platform's reference date.
inline constexpr double referenceDateOffset = 978307200.0;

// The platform's "distant future" (0001-01-01 of year 4001) in seconds since 2001.
inline constexpr double distantFutureReferenceSeconds = 63113904000.0;

// Seconds since 2001-01-01 00:00:00 UTC: the form dates take in persisted records. The clock holds
// about 292 years either side of 1970: seconds beyond that give the earliest or latest instant it
// holds (WallTime::min() or max()), never an overflow.
double toReferenceSeconds(WallTime t);
WallTime fromReferenceSeconds(double seconds);
double toUnixSeconds(WallTime t);
WallTime fromUnixSeconds(double seconds);

}  // namespace platform::Dates
