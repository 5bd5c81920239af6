#include "platform/desktop/RTF.hpp"

#include <algorithm>
#include <map>
#include <optional>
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
        } else if (breaks && unit == 0x2028) {
            out += "\\line ";
        } else if (breaks && (unit == u'\n' || unit == u'\r' || unit == 0x2029)) {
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
    if (!std::isfinite(component)) return 0;
    return static_cast<int>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

struct Style {
    std::size_t font = 0;
    double pointSize = defaultPointSize;
    std::size_t color = 0;  // 0: automatic (no explicit colour)
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::size_t background = 0;  // 0: none
    std::optional<std::string> link;
};

bool number(const std::map<std::string, AXValue>& attributes, std::string_view name) {
    auto it = attributes.find(std::string(name));
    if (it == attributes.end()) return false;
    const auto* n = it->second.get<AXNumber>();
    return n && n->integerValue() != 0;
}

std::optional<std::string> linkOf(const std::map<std::string, AXValue>& attributes) {
    auto it = attributes.find(std::string(AXTextAttribute::link));
    if (it == attributes.end()) return std::nullopt;
    if (const auto* url = it->second.get<AXURL>()) return url->absoluteString;
    if (const auto* s = it->second.get<std::string>()) return *s;
    return std::nullopt;
}

// The switches that take `style` from `from`: only what differs is written.
std::string switches(const Style& from, const Style& style) {
    std::string out;
    if (style.bold != from.bold) out += style.bold ? "\\b" : "\\b0";
    if (style.italic != from.italic) out += style.italic ? "\\i" : "\\i0";
    if (style.underline != from.underline) out += style.underline ? "\\ul" : "\\ulnone";
    if (style.strike != from.strike) out += style.strike ? "\\strike" : "\\strike0";
    if (style.background != from.background) out += "\\cb" + std::to_string(style.background);
    return out;
}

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
        if (it != colors.end()) return static_cast<std::size_t>(it - colors.begin()) + 1;
        colors.push_back(color);
        return colors.size();
    };

    // Split the text into pieces at run edges, each with its style.
    Text::UTF16Index index(text.string);
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    std::vector<std::int64_t> cuts{0, length};
    for (const auto& run : text.runs) {
        cuts.push_back(std::clamp<std::int64_t>(run.range.location, 0, length));
        cuts.push_back(std::clamp<std::int64_t>(run.range.end(), 0, length));
    }
    std::ranges::sort(cuts);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<std::pair<Style, std::string_view>> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const auto attributes = text.attributesAt(cuts[i]);
        Style style;
        std::string name(defaultFontName);
        if (auto it = attributes.find(std::string(AXTextAttribute::font)); it != attributes.end())
            if (const auto* font = it->second.get<Font>()) {
                if (!font->fontName.empty()) name = font->fontName;
                if (std::isfinite(font->pointSize) && font->pointSize > 0) style.pointSize = font->pointSize;
            }
        style.font = fontIndex(name);
        if (auto it = attributes.find(std::string(AXTextAttribute::font)); it != attributes.end())
            if (const auto* font = it->second.get<Font>()) {
                style.bold = (font->traits & Font::boldTrait) != 0;
                style.italic = (font->traits & Font::italicTrait) != 0;
            }
        if (auto it = attributes.find(std::string(AXTextAttribute::foregroundColor)); it != attributes.end())
            if (const auto* color = it->second.get<Color>()) style.color = colorIndex(*color);
        if (auto it = attributes.find(std::string(AXTextAttribute::backgroundColor)); it != attributes.end())
            if (const auto* color = it->second.get<Color>()) style.background = colorIndex(*color);
        style.underline = number(attributes, AXTextAttribute::underlineStyle);
        style.strike = number(attributes, AXTextAttribute::strikethroughStyle);
        style.link = linkOf(attributes);
        pieces.emplace_back(style, index.slice16(static_cast<std::size_t>(cuts[i]), static_cast<std::size_t>(cuts[i + 1])));
    }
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
    out += "}\n{\\colortbl;";
    for (const auto& color : colors)
        out += "\\red" + std::to_string(channel(color.red)) + "\\green" + std::to_string(channel(color.green)) +
               "\\blue" + std::to_string(channel(color.blue)) + ";";
    out += "}\n";
    Style current;  // the switches in force at the document's level
    for (const auto& [style, piece] : pieces) {
        const std::string base = "\\f" + std::to_string(style.font) + "\\fs" +
                                 std::to_string(std::lround(style.pointSize * 2)) + "\\cf" + std::to_string(style.color);
        if (style.link) {
            // A link is a field; its formatting lasts only inside the field's result group.
            std::string target;
            for (char c : *style.link) {
                if (c == '"') target += "%22";
                else target += c;
            }
            out += "{\\field{\\*\\fldinst{HYPERLINK \"";
            appendEscaped(out, target, false);
            out += "\"}}{\\fldrslt " + base + switches(current, style) + " ";
            appendEscaped(out, piece, true);
            out += "}}";
            continue;
        }
        out += base + switches(current, style) + " ";
        appendEscaped(out, piece, true);
        current = style;
    }
    out += "}";
    return out;
}

}  // namespace platform::rtf
