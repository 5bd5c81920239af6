/*
 * Typed reads that cross between integer and double where the value allows it and otherwise answer
 * nullopt.
 */
#include "platform/foundation/PropertyValue.hpp"

#include <cmath>

namespace platform {

std::optional<bool> PropertyValue::boolValue() const {
    if (auto b = get<bool>()) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> PropertyValue::integerValue() const {
    if (auto i = get<std::int64_t>()) return *i;
    if (auto d = get<double>()) {
        // The bound lies just under 2^63, because casting a double outside the int64 range is
        // undefined: 3.0 gives 3, while 3.5 and 1e19 give nullopt.
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> PropertyValue::doubleValue() const {
    if (auto d = get<double>()) return *d;
    if (auto i = get<std::int64_t>()) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<WallTime> PropertyValue::dateValue() const {
    if (auto d = get<Date>()) return d->time;
    return std::nullopt;
}

}  // namespace platform
