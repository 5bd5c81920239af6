#pragma once
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace platform {

// An accessibility element handle. Handles are plain values: two handles are the same element when
// they are equal (the platform's element equality). The owning process is part of the handle; the
// token is the accessibility server's own and means nothing outside it.
struct AXElement {
    std::int32_t owner = 0;
    std::uint64_t token = 0;
    auto operator<=>(const AXElement&) const = default;
};

// A number object: an integer or a floating-point number, as the platform's number objects are.
struct AXNumber {
    std::variant<std::int64_t, double> value;

    AXNumber() : value(std::int64_t{0}) {}
    AXNumber(std::int64_t v) : value(v) {}
    AXNumber(int v) : value(static_cast<std::int64_t>(v)) {}
    AXNumber(double v) : value(v) {}
    bool operator==(const AXNumber&) const = default;

    double doubleValue() const;
    // Truncating, as the platform's integer reading of a number object does.
    std::int64_t integerValue() const;
    // The value as an integer only when it converts exactly.
    std::optional<std::int64_t> exactInteger() const;
};

// A URL object. A URL object that has no absolute form carries no string.
struct AXURL {
    std::optional<std::string> absoluteString;
    bool operator==(const AXURL&) const = default;
};

// An opaque position in a web area's text; only the element that made it understands it.
struct AXTextMarker {
    std::vector<std::uint8_t> bytes;
    bool operator==(const AXTextMarker&) const = default;
};

// A range between two text markers.
struct AXTextMarkerRange {
    AXTextMarker start;
    AXTextMarker end;
    bool operator==(const AXTextMarkerRange&) const = default;
};

// The start marker of a marker range (the platform's unguarded helper).
inline AXTextMarker textMarkerRangeCopyStartMarker(const AXTextMarkerRange& range) { return range.start; }

class AXValue;

// An attributed string: text with runs of attributes. Run ranges are UTF-16 ranges of `string`.
struct AXAttributedString {
    struct Run {
        Range range;
        std::map<std::string, AXValue> attributes;
        bool operator==(const Run&) const;
    };

    std::string string;
    std::vector<Run> runs;
    bool operator==(const AXAttributedString&) const;

    // Length in UTF-16 code units.
    std::int64_t length() const;
    // The attributes in effect at a UTF-16 index; empty where no run covers it.
    std::map<std::string, AXValue> attributesAt(std::int64_t index) const;
};

// Attribute names of attributed-string runs.
namespace AXTextAttribute {
inline constexpr std::string_view font = "NSFont";                       // a font object
inline constexpr std::string_view foregroundColor = "NSColor";           // a colour object
inline constexpr std::string_view backgroundColor = "NSBackgroundColor"; // a colour object
inline constexpr std::string_view underlineStyle = "NSUnderline";        // a number (0: none, 1: single)
inline constexpr std::string_view strikethroughStyle = "NSStrikethrough";  // a number
inline constexpr std::string_view link = "NSLink";                       // a URL object (or a string)
inline constexpr std::string_view paragraphStyle = "NSParagraphStyle";   // kept as read, never interpreted
inline constexpr std::string_view axFont = "AXFont";                     // dictionary of the keys below
inline constexpr std::string_view axFontName = "AXFontName";             // string
inline constexpr std::string_view axFontSize = "AXFontSize";             // number
inline constexpr std::string_view axForegroundColor = "AXForegroundColor";  // a CoreGraphics colour
}  // namespace AXTextAttribute

// The colour in sRGB by the one rule documents are read with: the RGB spaces' components are taken
// as sRGB components, a grey's white level becomes equal components, alpha is kept; a catalog
// colour does not convert.
std::optional<Color> sRGBColor(const Color& color);
// A text of the colour for keys and logs ("catalog" colours print their space and components).
std::string describe(const Color& color);

// A value of an attribute or a parameter: one of the typed values of the accessibility API.
class AXValue {
public:
    using Array = std::vector<AXValue>;
    using Dictionary = std::map<std::string, AXValue>;
    using Storage = std::variant<std::string, AXAttributedString, AXNumber, bool, AXURL, Point, Size, Rect, Range,
                                 AXElement, Array, AXTextMarker, AXTextMarkerRange, Color, Font, Dictionary>;

    AXValue() : storage_(Array{}) {}
    AXValue(std::string v) : storage_(std::move(v)) {}
    AXValue(const char* v) : storage_(std::string(v)) {}
    AXValue(std::string_view v) : storage_(std::string(v)) {}
    AXValue(AXAttributedString v) : storage_(std::move(v)) {}
    AXValue(AXNumber v) : storage_(v) {}
    AXValue(std::int64_t v) : storage_(AXNumber(v)) {}
    AXValue(int v) : storage_(AXNumber(v)) {}
    AXValue(double v) : storage_(AXNumber(v)) {}
    AXValue(bool v) : storage_(v) {}
    AXValue(AXURL v) : storage_(std::move(v)) {}
    AXValue(Point v) : storage_(v) {}
    AXValue(Size v) : storage_(v) {}
    AXValue(Rect v) : storage_(v) {}
    AXValue(Range v) : storage_(v) {}
    AXValue(AXElement v) : storage_(v) {}
    AXValue(Array v) : storage_(std::move(v)) {}
    AXValue(std::vector<AXElement> elements);
    AXValue(AXTextMarker v) : storage_(std::move(v)) {}
    AXValue(AXTextMarkerRange v) : storage_(std::move(v)) {}
    AXValue(Color v) : storage_(v) {}
    AXValue(Font v) : storage_(std::move(v)) {}
    AXValue(Dictionary v) : storage_(std::move(v)) {}

    const Storage& storage() const { return storage_; }
    template <class T>
    bool is() const { return std::holds_alternative<T>(storage_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&storage_); }

    // A list whose every entry is an element (an empty list counts); absent for anything else.
    std::optional<std::vector<AXElement>> elementList() const;
    // A list whose every entry is a string; absent for anything else.
    std::optional<std::vector<std::string>> stringList() const;

    bool operator==(const AXValue& other) const { return storage_ == other.storage_; }

    // Every text the value holds, inside lists, dictionaries and attributed strings too, made well
    // formed: each ill-formed sequence becomes one U+FFFD. Another application may answer any bytes.
    AXValue& makeTextWellFormed();

private:
    Storage storage_;
};

inline bool AXAttributedString::Run::operator==(const Run& o) const { return range == o.range && attributes == o.attributes; }
inline bool AXAttributedString::operator==(const AXAttributedString& o) const { return string == o.string && runs == o.runs; }

}  // namespace platform

template <>
struct std::hash<platform::AXElement> {
    std::size_t operator()(const platform::AXElement& e) const noexcept {
        return std::hash<std::uint64_t>{}(e.token) ^ (std::hash<std::int32_t>{}(e.owner) << 1);
    }
};
