#include "MarlowCore/context/TranscriptSanitizer.hpp"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "platform/foundation/Text.hpp"

namespace marlow::context::TranscriptSanitizer {

namespace Text = platform::Text;

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> reservedNames{{
    {"[USER]", "(USER)"},
    {"[OTHER]", "(OTHER)"},
    {"REPLY_TARGET", "(REPLY_TARGET)"},
    {"IS_GROUP", "(IS_GROUP)"},
    {"PUBLIC_COMMENT", "(PUBLIC_COMMENT)"},
}};

// Nothing a reader of the line would see: control characters other than blanks and line breaks,
// format characters, the other default-ignorable ones (variation selectors, fillers), the object
// replacement character and the blank braille cell.
bool isInvisible(char32_t c) {
    const bool controlOrFormat = (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CF_MASK | U_GC_CC_MASK)) != 0;
    return (controlOrFormat && c != U'\t' && !isLineBreak(c)) || Text::isDefaultIgnorable(c) || c == 0xFFFC || c == 0x2800;
}

// Copies the text scalar by scalar, turning line breaks into spaces and, when asked, "|" into "¦".
std::string rewritten(std::string_view text, bool columnBar) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) out += ' ';
        else if (columnBar && c == U'|') out += "\u00A6";
        else out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<std::string_view> neutralOf(std::string_view marker) {
    for (const auto& [name, neutral] : reservedNames)
        if (name == marker) return neutral;
    return std::nullopt;
}

bool isExactMarker(std::string_view sender) {
    return neutralOf(Text::trimmed(sender, Text::CharacterSet::whitespaces)).has_value();
}

}  // namespace

std::optional<std::string_view> reservedName(std::string_view sender) {
    std::string visible;
    visible.reserve(sender.size());
    std::size_t i = 0;
    while (i < sender.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(sender, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) visible += ' ';
        else if (!isInvisible(c)) visible.append(sender.substr(i, length));
        i += length;
    }
    // No marker is longer than 14 characters, and folding maps a character of at most 4 bytes to
    // at least one: a longer visible name cannot fold into one.
    const std::string_view bare = Text::trimmed(visible);
    if (bare.size() > 64) return std::nullopt;
    const std::string folded = Text::nfkc(bare);
    const std::string_view name = Text::trimmed(folded);
    for (const auto& [marker, neutral] : reservedNames)
        if (name == marker) return marker;
    return std::nullopt;
}

std::string sender(std::string_view onScreen) {
    if (const auto marker = reservedName(onScreen)) return std::string(*neutralOf(*marker));
    return rewritten(onScreen, true);
}

std::string text(std::string_view message) { return rewritten(message, false); }

namespace {

// Every line whose sender reads as a marker given the neutral form; with `keepingExact`, a sender
// that is exactly a marker (blanks aside) stays.
std::string neutralisedSenders(std::string_view text, bool keepingExact) {
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    auto finishLine = [&](std::size_t end) {
        const std::string_view line = text.substr(lineStart, end - lineStart);
        const auto bar = line.find('|');
        if (bar != std::string_view::npos && bar > 0) {
            const std::string_view sender = line.substr(0, bar);
            if (!keepingExact || !isExactMarker(sender)) {
                if (const auto marker = reservedName(sender)) {
                    out += *neutralOf(*marker);
                    out.append(line.substr(bar));
                    return;
                }
            }
        }
        out.append(line);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = Text::scalarAt(text, i, &length);
        if (length == 0) length = 1;
        if (isLineBreak(c)) {
            finishLine(i);
            out.append(text.substr(i, length));
            lineStart = i + length;
        }
        i += length;
    }
    finishLine(text.size());
    return out;
}

}  // namespace

std::string withoutDisguisedMarkers(std::string_view text) { return neutralisedSenders(text, true); }

std::string withoutMarkerSenders(std::string_view text) { return neutralisedSenders(text, false); }

}  // namespace marlow::context::TranscriptSanitizer
