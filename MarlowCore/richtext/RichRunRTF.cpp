/*
 * Carries the formatting of an attributed string over to corrected text, with RTF read and written
 * around that step. reformatted tags each original grapheme with the number of its formatting
 * group, lets NotionRichText::alignTokens assign numbers to the corrected graphemes, and turns
 * stretches of equal numbers back into runs. The detail helpers decide which attributes tell
 * groups apart and whether a single group is worth carrying over. An empty optional means there is
 * no rich result.
 */
#include "MarlowCore/richtext/RichRunRTF.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/RichTextLimits.hpp"
#include "platform/desktop/RTF.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::richtext::RichRunRTF {

namespace Text = platform::Text;
namespace Attr = platform::AXTextAttribute;
using platform::AXAttributedString;
using platform::AXValue;
using platform::Color;
using detail::Attributes;

namespace {

const AXValue* find(const Attributes& attributes, std::string_view name) {
    auto it = attributes.find(std::string(name));
    return it == attributes.end() ? nullptr : &it->second;
}

// Zero counts as absent, so a style stored as 0 neither enters the key nor counts as formatting.
std::optional<std::int64_t> nonZeroInteger(const Attributes& attributes, std::string_view name) {
    const AXValue* value = find(attributes, name);
    const auto* number = value ? value->get<platform::AXNumber>() : nullptr;
    if (!number) return std::nullopt;
    const auto integer = number->integerValue();
    if (integer == 0) return std::nullopt;
    return integer;
}

const Color* colorOf(const Attributes& attributes, std::string_view name) {
    const AXValue* value = find(attributes, name);
    return value ? value->get<Color>() : nullptr;
}

// A point size as the platform prints a floating-point number: shortest form, "12.0" for twelve.
std::string decimal(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0.0";
    std::string out(buffer, end);
    // A point or an exponent already marks a floating-point number; the n in the set also leaves
    // nan and inf without a suffix.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// The runs over the whole string in order, gaps given empty attributes.
std::vector<std::pair<platform::Range, const Attributes*>> coveringRuns(const AXAttributedString& text) {
    // Static, so the pointers handed out for gaps outlive the call. The other pointers lead into
    // text.runs and need text to stay alive.
    static const Attributes none;
    std::vector<const AXAttributedString::Run*> sorted;
    for (const auto& run : text.runs) sorted.push_back(&run);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->range.location < b->range.location; });
    const std::int64_t length = text.length();
    std::vector<std::pair<platform::Range, const Attributes*>> out;
    std::int64_t cursor = 0;
    for (const auto* run : sorted) {
        const std::int64_t start = std::clamp<std::int64_t>(run->range.location, 0, length);
        const std::int64_t end = std::clamp<std::int64_t>(run->range.end(), 0, length);
        // The earlier run wins an overlap: over length 10, runs from 0 to 5 and 3 to 8 give (0,
        // 5), (5, 3) and the gap (8, 2).
        if (end <= cursor) continue;
        if (start > cursor) out.push_back({{cursor, start - cursor}, &none});
        const std::int64_t from = std::max(start, cursor);
        out.push_back({{from, end - from}, &run->attributes});
        cursor = end;
    }
    if (cursor < length) out.push_back({{cursor, length - cursor}, &none});
    return out;
}

}  // namespace

namespace detail {

std::string colorKey(const Color& color) {
    auto converted = platform::sRGBColor(color);
    if (!converted) return platform::describe(color);
    // Rounding to whole steps lets tiny colour differences share a key: 0.5 becomes 128.
    auto channel = [](double c) { return std::to_string(static_cast<long long>(std::round(c * 255))); };
    return channel(converted->red) + "," + channel(converted->green) + "," + channel(converted->blue) + "," +
           channel(converted->alpha);
}

// Runs with equal keys count as the same formatting, and attributes not read here do not separate
// them. Underlined text can give a key such as "f:Name:12.0:0|u:1".
std::string inlineKey(const Attributes& attributes) {
    std::vector<std::string> parts;
    if (const AXValue* value = find(attributes, Attr::font)) {
        if (const auto* font = value->get<platform::Font>())
            parts.push_back("f:" + font->fontName + ":" + decimal(font->pointSize) + ":" + std::to_string(font->traits));
    }
    if (const Color* fg = colorOf(attributes, Attr::foregroundColor)) parts.push_back("fg:" + colorKey(*fg));
    if (const Color* bg = colorOf(attributes, Attr::backgroundColor)) parts.push_back("bg:" + colorKey(*bg));
    if (auto u = nonZeroInteger(attributes, Attr::underlineStyle)) parts.push_back("u:" + std::to_string(*u));
    if (auto s = nonZeroInteger(attributes, Attr::strikethroughStyle)) parts.push_back("s:" + std::to_string(*s));
    return Text::joined(parts, "|");
}

// A channel spread above 0.2 counts as a real colour, as in pure red with 1.0. Greys go by
// weighted brightness: black gives 0 and is default, a 0.7 grey gives 0.7 and is not.
bool isNonDefaultTextColor(const Color& color) {
    auto c = platform::sRGBColor(color);
    if (!c) return false;
    const double high = std::max({c->red, c->green, c->blue});
    const double low = std::min({c->red, c->green, c->blue});
    if (high - low > 0.2) return true;
    return 0.299 * c->red + 0.587 * c->green + 0.114 * c->blue > 0.6;
}

// The font is not looked at, so text in one uniform bold font does not count as formatted by
// itself. A background needs an alpha above 0.05.
bool hasHardInlineFormatting(const Attributes& attributes) {
    if (nonZeroInteger(attributes, Attr::underlineStyle)) return true;
    if (nonZeroInteger(attributes, Attr::strikethroughStyle)) return true;
    if (const Color* bg = colorOf(attributes, Attr::backgroundColor)) {
        if (auto c = platform::sRGBColor(*bg); c && c->alpha > 0.05) return true;
    }
    if (const Color* fg = colorOf(attributes, Attr::foregroundColor); fg && isNonDefaultTextColor(*fg)) return true;
    return false;
}

}  // namespace detail

std::optional<AXAttributedString> reformatted(const AXAttributedString& original, std::string_view corrected) {
    if (corrected.empty() || original.string.empty()) return std::nullopt;
    std::map<std::string, std::size_t> groupByKey;
    std::vector<const Attributes*> groups;
    std::vector<std::string> origChars;
    std::vector<std::size_t> origTokens;
    const Text::UTF16Index index(original.string);
    for (const auto& [range, attributes] : coveringRuns(original)) {
        // A known key keeps its number. A new one gets the next index, and its first run supplies
        // the attributes for the whole group.
        auto [it, inserted] = groupByKey.emplace(detail::inlineKey(*attributes), groups.size());
        if (inserted) groups.push_back(attributes);
        for (auto g : Text::graphemes(index.slice(range))) {
            origChars.emplace_back(g);
            origTokens.push_back(it->second);
        }
    }
    if (origChars.empty()) return std::nullopt;
    // A single group has no inner contrast to carry over, so it is kept only for its hard
    // formatting.
    if (groups.size() == 1 && !detail::hasHardInlineFormatting(*groups.front())) return std::nullopt;

    std::vector<std::string> correctedChars;
    for (auto g : Text::graphemes(corrected)) correctedChars.emplace_back(g);
    // The 0 passed last is a valid group index, because a non-empty origChars implies at least one
    // group.
    const auto tokens = NotionRichText::alignTokens(origChars, origTokens, correctedChars, std::size_t{0});

    AXAttributedString out;
    out.string = std::string(corrected);
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < correctedChars.size();) {
        std::size_t end = i;
        // Ranges count UTF-16 units, not graphemes: tokens 0, 0, 1 over single-unit letters give
        // (0, 2) and (2, 1), while a character outside the basic plane adds 2.
        std::int64_t units = 0;
        while (end < correctedChars.size() && tokens[end] == tokens[i])
            units += static_cast<std::int64_t>(Text::utf16Length(correctedChars[end++]));
        out.runs.push_back({{offset, units}, *groups[tokens[i]]});
        offset += units;
        i = end;
    }
    return out;
}

std::optional<Bytes> reformattedRTF(const std::optional<std::span<const std::uint8_t>>& originalRTF,
                                    std::string_view corrected) {
    // The size limit is applied before the reader sees the data, so an oversized payload costs no
    // parsing.
    if (corrected.empty() || !originalRTF || originalRTF->size() > maxCopiedPayloadBytes) return std::nullopt;
    auto original = platform::rtf::read(
        std::string_view(reinterpret_cast<const char*>(originalRTF->data()), originalRTF->size()));
    if (!original || original->length() == 0) return std::nullopt;
    auto rebuilt = reformatted(*original, corrected);
    if (!rebuilt) return std::nullopt;
    const std::string rtf = platform::rtf::write(*rebuilt);
    return Bytes(rtf.begin(), rtf.end());
}

}  // namespace marlow::richtext::RichRunRTF
