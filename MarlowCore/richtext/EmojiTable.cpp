/*
 * Parses the embedded shortcode table into a map on the first lookup and hands out that same map
 * from then on.
 */
#include "MarlowCore/richtext/EmojiTable.hpp"

#include "platform/foundation/Text.hpp"

// The table of resources/EmojiShortcodes.txt, compiled in by the build.
namespace marlow::richtext::EmojiTable::embedded {
extern const unsigned char table[];
extern const std::size_t tableSize;
}  // namespace marlow::richtext::EmojiTable::embedded

namespace marlow::richtext::EmojiTable {

namespace {

// Each line splits at its first space, so the value may contain further spaces. Lines with nothing
// before or after that space are skipped, and a repeated shortcode keeps its last value.
std::unordered_map<std::string, std::string> buildShortcodeMap() {
    std::unordered_map<std::string, std::string> map;
    map.reserve(2048);
    for (auto line : platform::Text::components(text(), std::string_view("\n"))) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) continue;
        map.insert_or_assign(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    }
    return map;
}

}  // namespace

// The length comes from tableSize, so the bytes need no terminating zero.
std::string_view text() { return std::string_view(reinterpret_cast<const char*>(embedded::table), embedded::tableSize); }

const std::unordered_map<std::string, std::string>& shortcodeToEmoji() {
    static const auto map = buildShortcodeMap();
    return map;
}

}  // namespace marlow::richtext::EmojiTable
