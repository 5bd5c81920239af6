#pragma once
#include "platform/foundation/Clock.hpp"

namespace platform::Dates {

// Seconds between 1970-01-01 and 2001-01-01 (UTC), the platform's reference date.
inline constexpr double referenceDateOffset = 978307200.0;

// Seconds since 2001-01-01 00:00:00 UTC: the form dates take in persisted records.
double toReferenceSeconds(WallTime t);
WallTime fromReferenceSeconds(double seconds);
double toUnixSeconds(WallTime t);
WallTime fromUnixSeconds(double seconds);

}  // namespace platform::Dates
