/*
 * Reduces a window title to a key for its conversation and compares two such keys. An empty key
 * means that the title tells nothing.
 */
#include "MarlowCore/context/ConversationKey.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::context::ConversationKey {

namespace Text = platform::Text;

std::string of(const std::optional<std::string>& windowTitle) {
    if (!windowTitle) return {};
    std::string text(Text::trimmed(*windowTitle));
    if (text.empty()) return {};
    // Markers may be stacked, so "* • Ana" loses both and gives "Ana".
    while (text.starts_with("\xE2\x80\xA2") || text.starts_with("\xE2\x97\x8F") || text.starts_with("*")) {
        // One leading character (a whole grapheme) goes, then spaces and tabs.
        text = std::string(Text::trimmed(Text::dropFirstGraphemes(text, 1), Text::CharacterSet::whitespaces));
        if (text.empty()) return {};
    }
    if (text.starts_with("(")) {
        const auto close = text.find(')');
        if (close != std::string::npos) {
            const std::string_view inside = std::string_view(text).substr(1, close - 1);
            // Only a non-empty, wholly numeric parenthesis is a count: "(3) Ana" becomes "Ana",
            // while "(Team) Ana" keeps its name.
            bool numeric = !inside.empty();
            for (std::string_view g : Text::graphemes(inside)) {
                if (!Text::isNumber(g)) {
                    numeric = false;
                    break;
                }
            }
            if (numeric) text = std::string(Text::trimmed(std::string_view(text).substr(close + 1), Text::CharacterSet::whitespaces));
        }
    }
    return text;
}

// An empty key on either side is no evidence of a move, so a title that is briefly absent reports
// no change.
bool changed(std::string_view from, std::string_view to) { return !from.empty() && !to.empty() && from != to; }

}  // namespace marlow::context::ConversationKey
