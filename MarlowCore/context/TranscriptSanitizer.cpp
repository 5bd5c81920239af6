#include "MarlowCore/context/TranscriptSanitizer.hpp"

#include <array>

#include "platform/foundation/Text.hpp"

namespace marlow::context::TranscriptSanitizer {

namespace Text = platform::Text;

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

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

}  // namespace

std::string sender(std::string_view onScreen) {
    std::string cleaned = rewritten(onScreen, true);
    const std::string_view name = Text::trimmed(cleaned);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> reserved{{
        {"[USER]", "(USER)"},
        {"[OTHER]", "(OTHER)"},
        {"REPLY_TARGET", "(REPLY_TARGET)"},
        {"IS_GROUP", "(IS_GROUP)"},
        {"PUBLIC_COMMENT", "(PUBLIC_COMMENT)"},
    }};
    for (const auto& [marker, neutral] : reserved)
        if (name == marker) return std::string(neutral);
    return cleaned;
}

std::string text(std::string_view message) { return rewritten(message, false); }

}  // namespace marlow::context::TranscriptSanitizer
