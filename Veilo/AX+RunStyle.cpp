/*
 * Fetches attributed text from another application and reduces the attributes at one character to
 * a RunStyle. The range is asked for directly first; if no font comes out of that, an editable web
 * area is read whole through its text markers. Both routes end in detail::runStyle, which sends no
 * requests and only maps an attribute map to a style. A font is required for a result, while a
 * missing colour is left empty.
 */
#include <algorithm>

#include "Veilo/AX.hpp"

namespace veilo {

// The font and text colour of one run of a field's attributed text: rich-text attributes first,
// then the accessibility text attributes.
namespace AX {

using platform::AXAttributedString;
using platform::AXValue;
namespace TextAttribute = platform::AXTextAttribute;

namespace detail {

std::optional<RunStyle> runStyle(const std::map<std::string, AXValue>& attributes) {
    auto find = [&](std::string_view key) -> const AXValue* {
        auto it = attributes.find(std::string(key));
        return it == attributes.end() ? nullptr : &it->second;
    };

    std::optional<platform::Font> font;
    if (auto v = find(TextAttribute::font); v && v->is<platform::Font>()) {
        font = *v->get<platform::Font>();
    } else {
        // Without a font object, the accessibility dictionary must at least hold a numeric size.
        // The name is optional: a size of 13 with no name, or with a name that Font::named cannot
        // resolve, gives the system font at 13.
        auto ax = find(TextAttribute::axFont);
        if (!ax || !ax->is<AXValue::Dictionary>()) return std::nullopt;
        const auto& dictionary = *ax->get<AXValue::Dictionary>();
        auto sizeIt = dictionary.find(std::string(TextAttribute::axFontSize));
        if (sizeIt == dictionary.end() || !sizeIt->second.is<platform::AXNumber>()) return std::nullopt;
        const double pointSize = sizeIt->second.get<platform::AXNumber>()->doubleValue();
        auto nameIt = dictionary.find(std::string(TextAttribute::axFontName));
        if (nameIt != dictionary.end() && nameIt->second.is<std::string>()) {
            font = platform::Font::named(*nameIt->second.get<std::string>(), pointSize);
        }
        if (!font) font = platform::Font::systemFont(pointSize);
    }

    std::optional<platform::Color> color;
    if (auto v = find(TextAttribute::foregroundColor); v && v->is<platform::Color>()) {
        color = *v->get<platform::Color>();
    } else if (auto cg = find(TextAttribute::axForegroundColor); cg && cg->is<platform::Color>()) {
        color = *cg->get<platform::Color>();
    }
    return RunStyle{std::move(*font), color};
}

}  // namespace detail

namespace {

// The attributed text of the range, reading at least one character.
std::optional<AXAttributedString> attributedStringAt(platform::Range range, const Element& element) {
    // An empty range has no character to carry attributes, so a caret at {5, 0} is read as {5, 1}.
    const platform::Range read{range.location, std::max<std::int64_t>(range.length, 1)};
    auto raw = detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::attributedStringForRange, AXValue(read));
    if (!raw) return std::nullopt;
    auto rich = raw->get<AXAttributedString>();
    if (!rich || rich->length() <= 0) return std::nullopt;
    return *rich;
}

}  // namespace

std::optional<RunStyle> runStyle(platform::Range range, const Element& element) {
    if (auto rich = attributedStringAt(range, element)) {
        if (auto style = detail::runStyle(rich->attributesAt(0))) return style;
    }
    return webAreaRunStyle(range.location, element);
}

// Asks for the attributed text between the document's start and end markers, then picks out one
// character by its offset. Each step needs the marker or range from the step before, so the first
// missing or mistyped answer ends the lookup.
std::optional<RunStyle> webAreaRunStyle(std::int64_t offset, const Element& element) {
    auto role = copyAttribute<std::string>(element, platform::AXAttribute::role);
    if (!role || *role != "AXWebArea") return std::nullopt;
    if (!isValueSettable(element)) return std::nullopt;
    auto start = detail::rawCopyAttribute(element, platform::AXAttribute::startTextMarker);
    if (!start || !start->is<platform::AXTextMarker>()) return std::nullopt;
    auto end = detail::rawCopyAttribute(element, platform::AXAttribute::endTextMarker);
    if (!end || !end->is<platform::AXTextMarker>()) return std::nullopt;
    auto range = detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::textMarkerRangeForUnorderedTextMarkers,
                                              AXValue(AXValue::Array{*start, *end}));
    if (!range || !range->is<platform::AXTextMarkerRange>()) return std::nullopt;
    auto raw = detail::rawCopyParameterized(element, platform::AXParameterizedAttribute::attributedStringForTextMarkerRange, *range);
    if (!raw) return std::nullopt;
    auto rich = raw->get<AXAttributedString>();
    if (!rich || rich->length() < 1) return std::nullopt;
    // Keeps the index on an existing character: with a length of 10, offset 12 reads character 9
    // and offset -3 reads character 0. The length check above guarantees that the upper limit is
    // not negative.
    const std::int64_t index = std::min(rich->length() - 1, std::max<std::int64_t>(offset, 0));
    return detail::runStyle(rich->attributesAt(index));
}

// Unlike runStyle, this does not fall back to the web area markers, so it can return nullopt where
// runStyle finds a font.
std::optional<platform::Font> fontForRange(platform::Range range, const Element& element) {
    auto rich = attributedStringAt(range, element);
    if (!rich) return std::nullopt;
    auto style = detail::runStyle(rich->attributesAt(0));
    if (!style) return std::nullopt;
    return style->font;
}

}  // namespace AX

}  // namespace veilo
