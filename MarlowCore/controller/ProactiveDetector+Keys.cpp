/*
 * Turns a window title into a name for its conversation and tells whether two such names differ.
 * Markers are peeled off first, then one count, so "* (3) general" and "general" give the same
 * key.
 */
#include "MarlowCore/controller/ProactiveDetector+Keys.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::controller::ProactiveDetectorKeys {

namespace Text = platform::Text;

namespace {
using Text::CharacterSet;

// Unread and status markers that chat applications put before a conversation's name.
bool startsWithMarker(std::string_view text) {
    return text.starts_with("\xE2\x80\xA2") /* • */ || text.starts_with("\xE2\x97\x8F") /* ● */ || text.starts_with("*");
}
}  // namespace

std::string conversationKey(std::optional<std::string_view> windowTitle) {
    if (!windowTitle) return {};
    std::string_view text = Text::trimmed(*windowTitle);
    if (text.empty()) return {};
    while (startsWithMarker(text)) {
        // Both bullets are three UTF-8 bytes long, the asterisk one.
        const std::size_t first = text.starts_with("*") ? 1 : 3;
        text = Text::trimmed(text.substr(first), CharacterSet::whitespaces);
        if (text.empty()) return {};
    }
    // One parenthesised unread count: "(3) general" names "general".
    if (text.starts_with("(")) {
        const auto close = text.find(')');
        // close > 1 asks for something between the brackets. "(beta) notes" is not numeric and
        // stays whole, while a bare "(3)" becomes an empty key.
        if (close != std::string_view::npos && close > 1) {
            const std::u32string inner = Text::scalars(text.substr(1, close - 1));
            bool numeric = !inner.empty();
            for (char32_t c : inner) numeric = numeric && Text::isNumber(c);
            if (numeric) text = Text::trimmed(text.substr(close + 1), CharacterSet::whitespaces);
        }
    }
    return std::string(text);
}

bool conversationChanged(std::string_view from, std::string_view to) { return !from.empty() && !to.empty() && from != to; }

}  // namespace marlow::controller::ProactiveDetectorKeys
