/*
 * Checks the emoji shortcode table and the text conversions built on it. The table tests compare
 * the compiled text with the resource file, count its features and look up selected codes, so an
 * edit to the resource shows up in several figures at once. The conversion tests cover two
 * directions of input: restore replaces :code: forms, foldEmojiDescriptors replaces phrases such
 * as "fire emoji", and foldToEmoji applies both. Text with no known code has to come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "MarlowCore/engine/EmojiShortcodes.hpp"
#include "platform/foundation/Text.hpp"

namespace Emoji = marlow::engine::EmojiShortcodes;
namespace Text = platform::Text;

namespace {

// Emoji written as code points (never pasted), so joiners and selectors cannot be lost.
std::string cp(std::initializer_list<char32_t> scalars) {
    std::string out;
    // Appends the UTF-8 form of each scalar in order, joiners and selectors included.
    for (char32_t c : scalars) out += Text::toUTF8(c);
    return out;
}

}  // namespace

TEST(EmojiShortcodes, TheCompiledTableIsTheCheckedInFile) {
    // Binary mode keeps line endings as they are, so the comparison is byte for byte. If the file
    // cannot be opened, the contents stay empty and the test fails.
    std::ifstream file(std::string(MARLOW_SOURCE_DIR) + "/resources/EmojiShortcodes.txt", std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(Emoji::tableText(), contents.str());
}

TEST(EmojiShortcodes, TableFigures) {
    const std::string_view table = Emoji::tableText();
    // These totals belong to one state of the table and have to be updated together when rows are
    // added or removed.
    EXPECT_EQ(table.size(), 34871u);
    // A final line break would add an empty last line, which has no space and would fail the row
    // check below.
    EXPECT_FALSE(table.ends_with("\n"));
    const auto lines = Text::components(table, std::string_view("\n"));
    EXPECT_EQ(lines.size(), 1878u);

    const auto& map = Emoji::shortcodeToEmoji();
    // As many map entries as lines, so no code was lost to a duplicate.
    EXPECT_EQ(map.size(), 1878u);
    std::set<std::string> distinct;
    std::size_t withSelector = 0, withJoiner = 0, flags = 0, longest = 0;
    std::string previous;
    for (auto line : lines) {
        // The first space ends the code; what follows is the emoji, whatever its number of code
        // points.
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string_view::npos);
        const std::string code(line.substr(0, space));
        const std::string emoji(line.substr(space + 1));
        // The comparison is strict, so a repeated code fails as well as one out of order. The
        // empty starting value lets the first row pass.
        EXPECT_LT(previous, code);  // sorted and unique
        previous = code;
        EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"), std::string::npos) << code;
        distinct.insert(emoji);
        if (emoji.find("\uFE0F") != std::string::npos) ++withSelector;
        if (emoji.find("\u200D") != std::string::npos) ++withJoiner;
        // Counts the "flag-" prefix alone, so short aliases such as "gb" and names such as
        // "rainbow-flag" are not included.
        if (code.starts_with("flag-")) ++flags;
        longest = std::max(longest, code.size());
    }
    // 1878 codes share 1780 emoji, so 98 codes are further names for an emoji already listed.
    EXPECT_EQ(distinct.size(), 1780u);
    EXPECT_EQ(withSelector, 387u);
    EXPECT_EQ(withJoiner, 259u);
    EXPECT_EQ(flags, 261u);
    EXPECT_EQ(longest, 54u);
    // This code has 54 characters, the longest length counted above. at() throws if it is missing.
    EXPECT_EQ(map.at("black_right_pointing_double_triangle_with_vertical_bar").empty(), false);
}

TEST(EmojiShortcodes, TellingRows) {
    const auto& map = Emoji::shortcodeToEmoji();
    // The rows cover digits and signs as codes, several names for one emoji, and multi-part
    // sequences. "flag-gb" is the two regional indicators G and B, and "zero" is the digit 0 with
    // a selector and the keycap mark.
    const std::pair<std::string, std::string> rows[] = {
        {"+1", cp({0x1F44D})},
        {"thumbsup", cp({0x1F44D})},
        {"-1", cp({0x1F44E})},
        {"100", cp({0x1F4AF})},
        {"1234", cp({0x1F522})},
        {"8ball", cp({0x1F3B1})},
        {"joy", cp({0x1F602})},
        {"heart", cp({0x2764, 0xFE0F})},
        {"pray", cp({0x1F64F})},
        {"tada", cp({0x1F389})},
        {"fire", cp({0x1F525})},
        {"white_check_mark", cp({0x2705})},
        {"slightly_smiling_face", cp({0x1F642})},
        {"up", cp({0x1F199})},
        {"ok", cp({0x1F197})},
        {"family", cp({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F466})},
        {"man-woman-boy", cp({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F466})},
        {"hankey", cp({0x1F4A9})},
        {"poop", cp({0x1F4A9})},
        {"shit", cp({0x1F4A9})},
        {"flag-gb", cp({0x1F1EC, 0x1F1E7})},
        {"gb", cp({0x1F1EC, 0x1F1E7})},
        {"uk", cp({0x1F1EC, 0x1F1E7})},
        {"man-running", cp({0x1F3C3, 0x200D, 0x2642, 0xFE0F})},
        {"rainbow-flag", cp({0x1F3F3, 0xFE0F, 0x200D, 0x1F308})},
        {"zero", cp({0x30, 0xFE0F, 0x20E3})},
        {"hash", cp({0x23, 0xFE0F, 0x20E3})},
        {"skin-tone-2", cp({0x1F3FB})},
        {"skin-tone-6", cp({0x1F3FF})},
        {"a", cp({0x1F170, 0xFE0F})},
        {"m", cp({0x24C2, 0xFE0F})},
        {"v", cp({0x270C, 0xFE0F})},
        {"x", cp({0x274C})},
    };
    for (const auto& [code, emoji] : rows) {
        auto it = map.find(code);
        ASSERT_NE(it, map.end()) << code;
        // Compares the exact sequence, so "heart" without its U+FE0F would fail even where it
        // looks the same on screen.
        EXPECT_EQ(it->second, emoji) << code;
    }
    for (const char* absent : {"thumbs_up", "red_heart", "party_popper"}) EXPECT_FALSE(map.contains(absent)) << absent;
}

TEST(EmojiShortcodes, RestoreShortcodes) {
    const std::string tada = cp({0x1F389}), thumbs = cp({0x1F44D}), fire = cp({0x1F525});
    struct Case {
        std::string in, out;
    };
    // Codes are matched with their case, so ":Fire:" stays, as does the unknown ":nope:". In
    // ":thumbsup::fire:" each code has its own pair of colons, so both are replaced.
    const Case cases[] = {
        {"Nice :tada: :nope: :Fire:", "Nice " + tada + " :nope: :Fire:"},
        {"ratio 3:2:1", "ratio 3:2:1"},
        {":thumbsup::fire:", thumbs + fire},
        {":+1: done", thumbs + " done"},
        {"no colon here", "no colon here"},
        {"::", "::"},
    };
    for (const auto& c : cases) EXPECT_EQ(Emoji::restore(c.in), c.out) << c.in;
}

TEST(EmojiShortcodes, FoldDescriptions) {
    const std::string fire = cp({0x1F525}), up = cp({0x1F199});
    struct Case {
        std::string in, out;
    };
    // Unlike restore, this ignores case and also takes the plural "emojis", but "emojify" is no
    // marker. In "a fire emoji" the word "a" stays although it is a shortcode itself, because the
    // name used is the one right before the marker. A comma ends a phrase, so two descriptions
    // parted by one are both replaced.
    const Case cases[] = {
        {"sent a fire emoji", "sent a " + fire},
        {"3 fire emojis", "3 " + fire},
        {"Fire Emoji", fire},
        {"thumbs up emoji", "thumbs " + up},  // "thumbs_up" is no shortcode, the trailing "up" is
        {"I emojify this", "I emojify this"},
        {"an unknownthing emoji here", "an unknownthing emoji here"},
        // One match: the phrase runs up to the last "emoji", and only its last name is known.
        {"fire emoji and fire emoji", "fire emoji and " + fire},
        {"fire emoji, fire emoji", fire + ", " + fire},
        {"no marker at all", "no marker at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(Emoji::foldEmojiDescriptors(c.in), c.out) << c.in;
}

TEST(EmojiShortcodes, FoldToEmojiDoesBoth) {
    // Nine words joined by eight underscores make a 54-character code, as long as the longest in
    // the table, so the phrase match has to reach back that far.
    EXPECT_EQ(Emoji::foldToEmoji("smiling face with smiling eyes and hand covering mouth emoji :+1:"),
              cp({0x1F92D}) + " " + cp({0x1F44D}));
    const std::string plain = "nothing to fold";
    EXPECT_EQ(Emoji::foldToEmoji(plain), plain);
}
