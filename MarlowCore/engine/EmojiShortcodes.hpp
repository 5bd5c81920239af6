#pragma once
#include <string>
#include <unordered_map>

namespace marlow::engine::EmojiShortcodes {

// Shortcode ("broken_heart", "e-mail", "+1") to emoji text, built once at first use from the table
// compiled into the program. Safe to call from any thread.
const std::unordered_map<std::string, std::string>& shortcodeToEmoji();

}  // namespace marlow::engine::EmojiShortcodes
