#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

// The emoji shortcode table compiled into the program (resources/EmojiShortcodes.txt): what the
// repairs of text read through accessibility and the engine's emoji folding look names up in.
namespace marlow::richtext::EmojiTable {

// Shortcode ("broken_heart", "e-mail", "+1") to emoji text, built once at first use. Safe to call
// from any thread.
const std::unordered_map<std::string, std::string>& shortcodeToEmoji();

// The table as compiled in: "shortcode emoji" lines joined by LF.
std::string_view text();

}  // namespace marlow::richtext::EmojiTable
