/*
 * Turns attributed text into an RTF document. write() cuts the text wherever a run starts or ends,
 * settles font, size and colour for each piece, and collects the fonts and colours in tables as it
 * meets them. The body refers to those tables by index and they come before it in the output, so
 * all pieces are gathered before anything is written.
 */
#include "platform/desktop/RTF.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace platform::rtf {
namespace {

constexpr std::string_view defaultFontName = "Helvetica";
constexpr double defaultPointSize = 12;

// Text escaped for an RTF body: control characters of RTF and everything outside ASCII.
void appendEscaped(std::string& out, std::string_view utf8, bool breaks) {
    for (char16_t unit : Text::toUTF16(utf8)) {
        if (unit == u'\\' || unit == u'{' || unit == u'}') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (breaks && (unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029)) {
            out += "\\par\n";
        } else if (breaks && unit == u'\t') {
            out += "\\tab ";
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            // \uN takes a signed 16-bit value; "?" is the one-byte fallback that \uc1 announces.
            out += "\\u" + std::to_string(static_cast<int>(static_cast<std::int16_t>(unit))) + "?";
        }
    }
}

int channel(double component) {
    // NaN would pass through clamp() and has no meaningful rounding; infinities also become 0
    // here.
    if (!std::isfinite(component)) return 0;
    // Rounds to the nearest step: 0.5 gives 127.5, written as 128.
    return static_cast<int>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

struct Style {
    std::size_t font = 0;
    double pointSize = defaultPointSize;
    std::size_t color = 0;  // 0: automatic (no explicit colour)
};

}  // namespace

std::string write(const AXAttributedString& text) {
    std::vector<std::string> fonts;
    std::vector<Color> colors;
    auto fontIndex = [&](const std::string& name) {
        auto it = std::ranges::find(fonts, name);
        if (it != fonts.end()) return static_cast<std::size_t>(it - fonts.begin());
        fonts.push_back(name);
        return fonts.size() - 1;
    };
    auto colorIndex = [&](const Color& color) {
        auto it = std::ranges::find(colors, color);
        // Numbered from 1 because 0 means automatic. The size() returned below, taken after the
        // push, follows the same numbering.
        if (it != colors.end()) return static_cast<std::size_t>(it - colors.begin()) + 1;
        colors.push_back(color);
        return colors.size();
    };

    // Split the text into pieces at run edges, each with its style.
    Text::UTF16Index index(text.string);
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    // Both ends are cut points, so text outside every run is written too. Length 10 with runs 2 to
    // 5 and 5 to 8 gives 0, 2, 5, 8, 10, hence four pieces.
    std::vector<std::int64_t> cuts{0, length};
    for (const auto& run : text.runs) {
        // Clamping keeps a run that reaches past the text from producing a cut outside it.
        cuts.push_back(std::clamp<std::int64_t>(run.range.location, 0, length));
        cuts.push_back(std::clamp<std::int64_t>(run.range.end(), 0, length));
    }
    std::ranges::sort(cuts);
    // Equal cuts would make empty pieces. For empty text a single cut remains, and no piece.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<std::pair<Style, std::string_view>> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        // No run edge falls inside a piece, so the attributes at its start hold for all of it.
        const auto attributes = text.attributesAt(cuts[i]);
        Style style;
        std::string name(defaultFontName);
        if (auto it = attributes.find(std::string(AXTextAttribute::font)); it != attributes.end())
            if (const auto* font = it->second.get<Font>()) {
                if (!font->fontName.empty()) name = font->fontName;
                if (std::isfinite(font->pointSize) && font->pointSize > 0) style.pointSize = font->pointSize;
            }
        style.font = fontIndex(name);
        if (auto it = attributes.find(std::string(AXTextAttribute::foregroundColor)); it != attributes.end())
            if (const auto* color = it->second.get<Color>()) style.color = colorIndex(*color);
        pieces.emplace_back(style, index.slice16(static_cast<std::size_t>(cuts[i]), static_cast<std::size_t>(cuts[i + 1])));
    }
    // Empty text registers no font, yet the header names font 0 as the default.
    if (fonts.empty()) fonts.emplace_back(defaultFontName);

    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + std::to_string(i) + "\\fnil ";
        std::string name;
        for (char c : fonts[i])
            if (c != ';') name += c;
        appendEscaped(out, name, false);
        out += ";}";
    }
    // The lone semicolon is the empty entry 0, the automatic colour.
    out += "}\n{\\colortbl;";
    for (const auto& color : colors)
        out += "\\red" + std::to_string(channel(color.red)) + "\\green" + std::to_string(channel(color.green)) +
               "\\blue" + std::to_string(channel(color.blue)) + ";";
    out += "}\n";
    for (const auto& [style, piece] : pieces) {
        // \fs counts half points, so 10.5 points is written as 21. The closing space ends the \cf
        // word; without it, text starting with a digit would run into the colour number.
        out += "\\f" + std::to_string(style.font) + "\\fs" + std::to_string(std::lround(style.pointSize * 2)) + "\\cf" +
               std::to_string(style.color) + " ";
        appendEscaped(out, piece, true);
    }
    out += "}";
    return out;
}

}  // namespace platform::rtf
