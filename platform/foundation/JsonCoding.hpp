#pragma once
// Coding of JSON records by the platform's rules. This header brings in nlohmann-json: include it
// only from .cpp files, never from another header.
//
// The rules:
// - member names are the keys; keys a record does not know are ignored;
// - a required member that is absent, or any member of the wrong type, fails the whole record;
//   types are strict: a fraction is not an integer, a number is not a Boolean, a Boolean is not a
//   number, a number is not a string;
// - an optional member that is absent or null reads as absent, and is omitted on write;
// - dates are seconds since 2001-01-01 00:00:00 UTC; UUIDs are written upper-case;
// - lenient arrays and maps (only where a record asks for them) drop and count broken entries.
//
// Decoding a record:
//     std::expected<Profile, Json::DecodeError> decodeProfile(const nlohmann::json& j) {
//         Json::ObjectReader r(j);
//         Profile p;
//         p.name = r.required<std::string>("name");
//         p.limit = r.optional<int>("limit");
//         p.created = r.required("created", Json::asDate);
//         p.owner = r.optional("owner", Json::asUUID);
//         p.rules = r.optional<std::vector<Rule>>("rules", decodeRule);  // element decoder
//         return r.finish(std::move(p));
//     }
// Encoding one:
//     nlohmann::json j = nlohmann::json::object();
//     Json::put(j, "name", p.name);
//     Json::putIfPresent(j, "limit", p.limit);
//     Json::put(j, "created", Json::encodeDate(p.created));
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.hpp"

namespace platform::Json {

enum class DecodeError {
    malformed,    // not JSON at all
    notAnObject,  // a record that is not a JSON object
    notAnArray,
    missingKey,   // a required member is absent or null
    wrongType,    // a member of the wrong JSON type (a fraction for an integer, an integer that does
                  // not fit its type)
    invalidValue, // the right type, but not a valid value (a malformed UUID, an unknown case)
};
std::string_view describe(DecodeError error);

// Parsing and writing without exceptions. Writing replaces ill-formed UTF-8 by U+FFFD.
std::expected<nlohmann::json, DecodeError> parse(std::string_view text);
std::string dump(const nlohmann::json& value, int indent = -1);

// ---------------------------------------------------------------------------------------------
// Strict scalar reads: the value only when the JSON has that type.

std::optional<bool> asBool(const nlohmann::json& j);
// Integers, or numbers without fraction that fit (1.0 reads as 1; 1.5 and 1e300 do not).
std::optional<std::int64_t> asInt64(const nlohmann::json& j);
std::optional<std::uint64_t> asUInt64(const nlohmann::json& j);
std::optional<double> asDouble(const nlohmann::json& j);  // any number
std::optional<std::string> asString(const nlohmann::json& j);
// A date as seconds since 2001-01-01 00:00:00 UTC (any finite number).
std::optional<WallTime> asDate(const nlohmann::json& j);
// A UUID string in any case ("8-4-4-4-12" hex digits), returned upper-case.
std::optional<std::string> asUUID(const nlohmann::json& j);

nlohmann::json encodeDate(WallTime t);
// The upper-case form of a UUID string, or nullopt when it is not one.
std::optional<std::string> canonicalUUID(std::string_view uuid);

// ---------------------------------------------------------------------------------------------
// Coding by type: Coding<T>::decode and ::encode. Specialised here for bool, integers, double,
// std::string, WallTime (2001-based), std::vector<T> and std::map<std::string, T> (strict: one
// broken element fails the whole value). Records may add their own specialisations, or pass
// decoder functions to ObjectReader.
template <class T>
struct Coding;

template <>
struct Coding<bool> {
    static std::optional<bool> decode(const nlohmann::json& j) { return asBool(j); }
    static nlohmann::json encode(bool v) { return v; }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Coding<T> {
    static std::optional<T> decode(const nlohmann::json& j) {
        if constexpr (std::is_signed_v<T>) {
            auto v = asInt64(j);
            if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return std::nullopt;
            return static_cast<T>(*v);
        } else {
            auto v = asUInt64(j);
            if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
            return static_cast<T>(*v);
        }
    }
    static nlohmann::json encode(T v) { return v; }
};

template <>
struct Coding<double> {
    static std::optional<double> decode(const nlohmann::json& j) { return asDouble(j); }
    static nlohmann::json encode(double v) { return v; }
};

template <>
struct Coding<std::string> {
    static std::optional<std::string> decode(const nlohmann::json& j) { return asString(j); }
    static nlohmann::json encode(const std::string& v) { return v; }
};

template <>
struct Coding<WallTime> {
    static std::optional<WallTime> decode(const nlohmann::json& j) { return asDate(j); }
    static nlohmann::json encode(WallTime v) { return encodeDate(v); }
};

template <class T>
struct Coding<std::vector<T>> {
    static std::optional<std::vector<T>> decode(const nlohmann::json& j) {
        if (!j.is_array()) return std::nullopt;
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& e : j) {
            auto v = Coding<T>::decode(e);
            if (!v) return std::nullopt;
            out.push_back(std::move(*v));
        }
        return out;
    }
    static nlohmann::json encode(const std::vector<T>& v) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(Coding<T>::encode(e));
        return out;
    }
};

template <class T>
struct Coding<std::map<std::string, T>> {
    static std::optional<std::map<std::string, T>> decode(const nlohmann::json& j) {
        if (!j.is_object()) return std::nullopt;
        std::map<std::string, T> out;
        for (const auto& [k, e] : j.items()) {
            auto v = Coding<T>::decode(e);
            if (!v) return std::nullopt;
            out.emplace(k, std::move(*v));
        }
        return out;
    }
    static nlohmann::json encode(const std::map<std::string, T>& v) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [k, e] : v) out[k] = Coding<T>::encode(e);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Decoder functions: anything callable on a const json& returning std::optional<T> or
// std::expected<T, DecodeError>. `decodeWith` brings both to std::expected.

namespace detail {
template <class R>
struct DecodedType;
template <class T>
struct DecodedType<std::optional<T>> {
    using type = T;
};
template <class T, class E>
struct DecodedType<std::expected<T, E>> {
    using type = T;
};
}  // namespace detail

template <class F>
using DecodedBy = typename detail::DecodedType<std::remove_cvref_t<std::invoke_result_t<F, const nlohmann::json&>>>::type;

template <class F>
std::expected<DecodedBy<F>, DecodeError> decodeWith(F&& decode, const nlohmann::json& j) {
    auto r = decode(j);
    if constexpr (requires { r.error(); }) {
        if (!r) return std::unexpected(static_cast<DecodeError>(r.error()));
        return std::move(*r);
    } else {
        if (!r) return std::unexpected(DecodeError::wrongType);
        return std::move(*r);
    }
}

// Decodes by Coding<T>.
template <class T>
std::expected<T, DecodeError> decode(const nlohmann::json& j) {
    return decodeWith([](const nlohmann::json& v) { return Coding<T>::decode(v); }, j);
}
template <class T>
nlohmann::json encode(const T& v) {
    return Coding<T>::encode(v);
}

// Decodes text as JSON, then as T by Coding<T> or by a decoder function.
template <class T>
std::expected<T, DecodeError> decode(std::string_view text) {
    auto j = parse(text);
    if (!j) return std::unexpected(j.error());
    return decode<T>(*j);
}
template <class F>
std::expected<DecodedBy<F>, DecodeError> decodeText(std::string_view text, F&& decoder) {
    auto j = parse(text);
    if (!j) return std::unexpected(j.error());
    return decodeWith(decoder, *j);
}

// Strict arrays and maps with an element decoder: one broken element fails the value.
template <class F>
std::expected<std::vector<DecodedBy<F>>, DecodeError> decodeArray(const nlohmann::json& j, F&& decodeElement) {
    if (!j.is_array()) return std::unexpected(DecodeError::notAnArray);
    std::vector<DecodedBy<F>> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        auto v = decodeWith(decodeElement, e);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}
template <class F>
std::expected<std::map<std::string, DecodedBy<F>>, DecodeError> decodeMap(const nlohmann::json& j, F&& decodeElement) {
    if (!j.is_object()) return std::unexpected(DecodeError::notAnObject);
    std::map<std::string, DecodedBy<F>> out;
    for (const auto& [k, e] : j.items()) {
        auto v = decodeWith(decodeElement, e);
        if (!v) return std::unexpected(v.error());
        out.emplace(k, std::move(*v));
    }
    return out;
}

// Lenient arrays and maps: broken entries are dropped and counted.
template <class T>
struct Lenient {
    T values;
    std::size_t dropped = 0;
    // Maps only: the keys of the dropped entries, in the order they were read.
    std::vector<std::string> droppedKeys;
};
template <class F>
std::optional<Lenient<std::vector<DecodedBy<F>>>> decodeLenientArray(const nlohmann::json& j, F&& decodeElement) {
    if (!j.is_array()) return std::nullopt;
    Lenient<std::vector<DecodedBy<F>>> out;
    out.values.reserve(j.size());
    for (const auto& e : j) {
        if (auto v = decodeWith(decodeElement, e)) out.values.push_back(std::move(*v));
        else ++out.dropped;
    }
    return out;
}
template <class F>
std::optional<Lenient<std::map<std::string, DecodedBy<F>>>> decodeLenientMap(const nlohmann::json& j,
                                                                              F&& decodeElement) {
    if (!j.is_object()) return std::nullopt;
    Lenient<std::map<std::string, DecodedBy<F>>> out;
    for (const auto& [k, e] : j.items()) {
        if (auto v = decodeWith(decodeElement, e)) {
            out.values.emplace(k, std::move(*v));
        } else {
            ++out.dropped;
            out.droppedKeys.push_back(k);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading the members of one record. The first failure is kept (with its key) and later reads
// return empty values; finish() turns the record into the result.
class ObjectReader {
public:
    explicit ObjectReader(const nlohmann::json& j) : j_(j) {
        if (!j.is_object()) error_ = DecodeError::notAnObject;
    }

    bool ok() const { return !error_; }
    std::optional<DecodeError> error() const { return error_; }
    // The key whose member failed the record (empty when the record itself is not an object).
    const std::string& failedKey() const { return failedKey_; }
    // Fails the record from outside (a value of the right type that the record rejects).
    void fail(std::string_view key, DecodeError error) {
        if (!error_) {
            error_ = error;
            failedKey_ = std::string(key);
        }
    }

    // The member, or nullptr when it is absent or null (or the record already failed).
    const nlohmann::json* member(std::string_view key) const {
        if (error_) return nullptr;
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    bool has(std::string_view key) const { return member(key) != nullptr; }

    template <class T>
    T required(std::string_view key) {
        return required(key, [](const nlohmann::json& v) { return Coding<T>::decode(v); });
    }
    template <class T>
    std::optional<T> optional(std::string_view key) {
        return optional(key, [](const nlohmann::json& v) { return Coding<T>::decode(v); });
    }

    template <class F>
        requires std::invocable<F, const nlohmann::json&>
    DecodedBy<F> required(std::string_view key, F&& decode) {
        auto v = optional(key, std::forward<F>(decode));
        if (!v) {
            fail(key, DecodeError::missingKey);
            return DecodedBy<F>{};
        }
        return std::move(*v);
    }
    template <class F>
        requires std::invocable<F, const nlohmann::json&>
    std::optional<DecodedBy<F>> optional(std::string_view key, F&& decode) {
        const nlohmann::json* m = member(key);
        if (!m) return std::nullopt;
        auto v = decodeWith(decode, *m);
        if (!v) {
            fail(key, v.error());
            return std::nullopt;
        }
        return std::move(*v);
    }

    // Arrays whose elements are read by a decoder function (strict: one broken element fails).
    template <class T, class F>
        requires std::invocable<F, const nlohmann::json&>
    T required(std::string_view key, F&& decodeElement) {
        static_assert(std::is_same_v<T, std::vector<DecodedBy<F>>>, "element decoders read std::vector<T> members");
        return required(key, [&](const nlohmann::json& v) { return decodeArray(v, decodeElement); });
    }
    template <class T, class F>
        requires std::invocable<F, const nlohmann::json&>
    std::optional<T> optional(std::string_view key, F&& decodeElement) {
        static_assert(std::is_same_v<T, std::vector<DecodedBy<F>>>, "element decoders read std::vector<T> members");
        return optional(key, [&](const nlohmann::json& v) { return decodeArray(v, decodeElement); });
    }

    // A lenient array member: absent or null reads as absent, a non-array fails the record.
    template <class F>
    std::optional<Lenient<std::vector<DecodedBy<F>>>> lenientArray(std::string_view key, F&& decodeElement) {
        const nlohmann::json* m = member(key);
        if (!m) return std::nullopt;
        auto v = decodeLenientArray(*m, decodeElement);
        if (!v) fail(key, DecodeError::wrongType);
        return v;
    }
    template <class F>
    std::optional<Lenient<std::map<std::string, DecodedBy<F>>>> lenientMap(std::string_view key, F&& decodeElement) {
        const nlohmann::json* m = member(key);
        if (!m) return std::nullopt;
        auto v = decodeLenientMap(*m, decodeElement);
        if (!v) fail(key, DecodeError::wrongType);
        return v;
    }

    template <class T>
    std::expected<T, DecodeError> finish(T value) const {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    const nlohmann::json& j_;
    std::optional<DecodeError> error_;
    std::string failedKey_;
};

// ---------------------------------------------------------------------------------------------
// Writing members.

template <class T>
void put(nlohmann::json& object, std::string_view key, const T& value) {
    object[std::string(key)] = Coding<T>::encode(value);
}
inline void put(nlohmann::json& object, std::string_view key, nlohmann::json value) {
    object[std::string(key)] = std::move(value);
}
inline void put(nlohmann::json& object, std::string_view key, const char* value) {
    object[std::string(key)] = std::string(value);
}
inline void put(nlohmann::json& object, std::string_view key, std::string_view value) {
    object[std::string(key)] = std::string(value);
}
// Absent optionals are omitted.
template <class T>
void putIfPresent(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) put(object, key, *value);
}
template <class T, class F>
void putIfPresent(nlohmann::json& object, std::string_view key, const std::optional<T>& value, F&& encode) {
    if (value) object[std::string(key)] = encode(*value);
}

}  // namespace platform::Json
