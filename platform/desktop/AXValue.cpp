/*
 * Converts, repairs and reads the typed values that accessibility calls pass around. A number is
 * held as either an integer or a double, and its readers differ in how they treat a double that is
 * no exact integer. Text repair walks a value recursively through lists, dictionaries and
 * attributed strings, changing it in place, while the list readers copy entries out and leave the
 * value alone.
 */
#include "platform/desktop/AXValue.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

#include "platform/foundation/Text.hpp"

namespace platform {

// Integers beyond 2^53 may be rounded here: 9007199254740993 reads as 9007199254740992.
double AXNumber::doubleValue() const {
    if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::get<double>(value);
}

// A double loses its fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN and both
// infinities give 0.
std::int64_t AXNumber::integerValue() const {
    if (auto i = std::get_if<std::int64_t>(&value)) return *i;
    const double d = std::get<double>(value);
    if (!std::isfinite(d)) return 0;
    // The bound is 2^63, one above the largest 64-bit integer, which no double can hold. Casting a
    // double outside the range is undefined, so it is clamped before the cast.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> AXNumber::exactInteger() const {
    if (auto i = std::get_if<std::int64_t>(&value)) return *i;
    const double d = std::get<double>(value);
    // The bounds differ on purpose: -2^63 is itself a valid integer and passes, while 2^63 does
    // not fit. So 3.0 gives 3, and 3.5 gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<Color> sRGBColor(const Color& color) {
    Color out = color;
    out.space = ColorSpace::sRGB;
    switch (color.space) {
        case ColorSpace::deviceRGB:
        case ColorSpace::sRGB:
        case ColorSpace::genericRGB:
            return out;
        case ColorSpace::gray:
            // The white level sits in red, so 0.4 there becomes 0.4, 0.4, 0.4, whatever green and
            // blue held.
            out.green = out.blue = out.red;
            return out;
        case ColorSpace::catalog:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string describe(const Color& color) {
    const char* space = "device";
    switch (color.space) {
        case ColorSpace::deviceRGB: space = "device"; break;
        case ColorSpace::sRGB: space = "sRGB"; break;
        case ColorSpace::genericRGB: space = "generic"; break;
        case ColorSpace::gray: space = "gray"; break;
        case ColorSpace::catalog: space = "catalog"; break;
    }
    char buffer[160];
    // %g writes up to six significant digits and drops trailing zeros, so an opaque sRGB red reads
    // "sRGB 1 0 0 1".
    std::snprintf(buffer, sizeof buffer, "%s %g %g %g %g", space, color.red, color.green, color.blue, color.alpha);
    return buffer;
}

std::int64_t AXAttributedString::length() const { return static_cast<std::int64_t>(Text::utf16Length(string)); }

std::map<std::string, AXValue> AXAttributedString::attributesAt(std::int64_t index) const {
    for (const auto& run : runs) {
        // A run's end is exclusive: one ending at 5 covers index 4 but not 5. Where runs overlap,
        // the earliest in the list wins.
        if (index >= run.range.location && index < run.range.end()) return run.attributes;
    }
    return {};
}

AXValue::AXValue(std::vector<AXElement> elements) {
    Array list;
    list.reserve(elements.size());
    for (const auto& e : elements) list.emplace_back(e);
    storage_ = std::move(list);
}

namespace {

void makeWellFormed(std::string& text) {
    if (!Text::isValidUTF8(text)) text = Text::repairedUTF8(text);
}

}  // namespace

// Visits the stored alternative in place and returns this same value, so calls can be chained.
AXValue& AXValue::makeTextWellFormed() {
    std::visit(
        [](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                makeWellFormed(value);
            } else if constexpr (std::is_same_v<T, AXAttributedString>) {
                // One U+FFFD stands for each broken sequence in the text module's UTF-16 view as
                // well, so the runs' ranges still cover the same characters.
                makeWellFormed(value.string);
                // Attributes are values themselves and may hold further text, hence the recursion.
                for (auto& run : value.runs)
                    for (auto& [name, attribute] : run.attributes) attribute.makeTextWellFormed();
            } else if constexpr (std::is_same_v<T, AXURL>) {
                if (value.absoluteString) makeWellFormed(*value.absoluteString);
            } else if constexpr (std::is_same_v<T, Array>) {
                for (auto& entry : value) entry.makeTextWellFormed();
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                for (auto& [key, entry] : value) entry.makeTextWellFormed();
            }
        },
        storage_);
    return *this;
}

std::optional<std::vector<AXElement>> AXValue::elementList() const {
    auto list = get<Array>();
    if (!list) return std::nullopt;
    std::vector<AXElement> out;
    out.reserve(list->size());
    for (const auto& v : *list) {
        auto e = v.get<AXElement>();
        // One entry of another type discards the whole result, so a caller never mistakes a
        // partial list for a complete one.
        if (!e) return std::nullopt;
        out.push_back(*e);
    }
    return out;
}

std::optional<std::vector<std::string>> AXValue::stringList() const {
    auto list = get<Array>();
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const auto& v : *list) {
        auto s = v.get<std::string>();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

}  // namespace platform
