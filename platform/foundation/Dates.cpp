#include "platform/foundation/Dates.hpp"

namespace platform::Dates {

double toUnixSeconds(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

WallTime fromUnixSeconds(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

double toReferenceSeconds(WallTime t) { return toUnixSeconds(t) - referenceDateOffset; }
WallTime fromReferenceSeconds(double seconds) { return fromUnixSeconds(seconds + referenceDateOffset); }

}  // namespace platform::Dates
