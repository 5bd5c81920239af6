/*
 * Turns JSON text into values and back, and reads single scalars out of them without throwing on
 * bad input. Text enters through parse, and the as... readers then check a value's JSON type
 * before extracting it, giving nullopt on a mismatch. Two readers build on others: dates go
 * through asDouble, and UUIDs through canonicalUUID. No state is kept between calls.
 */
#include "platform/foundation/JsonCoding.hpp"

#include <cmath>

#include "platform/foundation/Dates.hpp"

namespace platform::Json {

std::string_view describe(DecodeError error) {
    switch (error) {
        case DecodeError::malformed: return "the data is not valid JSON";
        case DecodeError::notAnObject: return "expected a JSON object";
        case DecodeError::notAnArray: return "expected a JSON array";
        case DecodeError::missingKey: return "a required member is missing";
        case DecodeError::wrongType: return "a member has the wrong type";
        case DecodeError::invalidValue: return "a member has an invalid value";
    }
    // Reached only when the value matches no enumerator, such as an integer cast to DecodeError.
    return "JSON decoding failed";
}

std::expected<nlohmann::json, DecodeError> parse(std::string_view text) {
    // The null argument means no parser callback; false makes a syntax error yield a discarded
    // value instead of an exception, so the check below must come before any use.
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(DecodeError::malformed);
    return j;
}

std::string dump(const nlohmann::json& value, int indent) {
    // The library's default error handler would throw on ill-formed UTF-8. The false leaves
    // non-ASCII characters as they are instead of escaping them.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<bool> asBool(const nlohmann::json& j) {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
}

std::optional<std::int64_t> asInt64(const nlohmann::json& j) {
    // Must come before the is_number_integer test, which is also true for unsigned values:
    // 9223372036854775808 would pass there and wrap to a negative number.
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) {
        double d = j.get<double>();
        // -2^63 is exact in a double; 2^63 is the first value that no longer fits.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> asUInt64(const nlohmann::json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    // Signed storage does not imply a negative value: JSON built in code from the int 5 is stored
    // signed and reads as 5 here.
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        // The upper bound is 2^64, exact in a double. Converting a double outside the target's
        // range is undefined, so this test must precede the cast.
        if (!std::isfinite(d) || std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> asDouble(const nlohmann::json& j) {
    if (!j.is_number()) return std::nullopt;
    // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    return j.get<double>();
}

std::optional<std::string> asString(const nlohmann::json& j) {
    if (!j.is_string()) return std::nullopt;
    return j.get<std::string>();
}

std::optional<WallTime> asDate(const nlohmann::json& j) {
    auto seconds = asDouble(j);
    // The clock's nanosecond ticks reach about 292 years either side of 1970.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 9.0e9) return std::nullopt;
    return Dates::fromReferenceSeconds(*seconds);
}

std::optional<std::string> asUUID(const nlohmann::json& j) {
    if (!j.is_string()) return std::nullopt;
    // get_ref throws when the stored type differs, so it relies on the string check above.
    return canonicalUUID(j.get_ref<const std::string&>());
}

nlohmann::json encodeDate(WallTime t) { return Dates::toReferenceSeconds(t); }

std::optional<std::string> canonicalUUID(std::string_view uuid) {
    if (uuid.size() != 36) return std::nullopt;
    std::string out(uuid);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        // The hyphens of the 8-4-4-4-12 layout sit at these indexes; a hyphen elsewhere falls
        // through to the digit test and is rejected.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace platform::Json
