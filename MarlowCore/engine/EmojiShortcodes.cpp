#include "MarlowCore/engine/EmojiShortcodes.hpp"

namespace marlow::engine::EmojiShortcodes {

// The table arrives with the shortcode data; until then no shortcode is known.
const std::unordered_map<std::string, std::string>& shortcodeToEmoji() {
    static const std::unordered_map<std::string, std::string> table;
    return table;
}

}  // namespace marlow::engine::EmojiShortcodes
