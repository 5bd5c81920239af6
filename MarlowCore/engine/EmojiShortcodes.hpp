#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

// Shortcodes (":tada:") and descriptions ("2 fire emojis") of emoji turned into the emoji
// themselves: contexts on the way out, replies on the way back. Nothing is turned back into words.
namespace marlow::engine::EmojiShortcodes {

// Shortcode ("broken_heart", "e-mail", "+1") to emoji text, built once at first use from the table
// compiled into the program. Safe to call from any thread.
const std::unordered_map<std::string, std::string>& shortcodeToEmoji();

// Descriptions first, then shortcodes.
std::string foldToEmoji(std::string_view text);

// Descriptions such as "thumbs up emoji" or "3 fire emojis": the longest known name that ends the
// phrase is replaced, with the word "emoji"; a count and unknown leading words stay.
std::string foldEmojiDescriptors(std::string_view text);

// Known lower-case shortcodes between colons; everything else stays.
std::string restore(std::string_view text);

// The table as compiled in: "shortcode emoji" lines joined by LF.
std::string_view tableText();

}  // namespace marlow::engine::EmojiShortcodes
