/*
 * Checks that a line of markdown keeps its marks when its words are corrected. The cases run from
 * stripping marks, through putting a corrected wording back into one marked-up piece, to replacing
 * a single line of a whole document and comparing paragraphs by their words. The inputs are
 * literals, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/MarkdownFormatting.hpp"
#include "MarlowCore/richtext/ObsidianMarkdown.hpp"

namespace MD = marlow::richtext::MarkdownFormatting;
namespace OM = marlow::richtext::ObsidianMarkdown;

TEST(MarkdownFormatting, BareText) {
    struct Case {
        const char* source;
        const char* bare;
    };
    // One leading block mark comes off per call, so "> - item" keeps its dash. Underscores inside
    // a word stay, but lone asterisks go, which leaves the double spaces in "2  3  4".
    const Case cases[] = {
        {"- [ ] buy mlk", "buy mlk"},
        {"> - item", "- item"},
        {"see [[Page|the page]] and `code`", "see the page and code"},
        {"![[img.png]] [link](http://x) ![alt](a.png)", "img.png link alt"},
        {"2 * 3 * 4", "2  3  4"},
        {"snake_case_name and _it_", "snake_case_name and it"},
        {"***a*** **b** ___c___ __d__ *e* ==f== ~~g~~", "a b c d e f g"},
        {"  ### Title", "Title"},
        {"12. step", "step"},
        {"#hashtag", "#hashtag"},
    };
    for (const auto& c : cases) {
        auto bare = MD::detail::bareText(c.source);
        ASSERT_TRUE(bare) << c.source;
        EXPECT_EQ(*bare, c.bare) << c.source;
    }
}

TEST(MarkdownFormatting, Reapplied) {
    struct Case {
        const char* source;
        const char* corrected;
        std::optional<std::string> expected;
    };
    // A source without marks, or a correction identical to the source, gives an empty optional. A
    // prefix already present in the correction is not doubled: "buy milk" and "- [ ] buy milk" end
    // up the same.
    const Case cases[] = {
        {"The **quick** brwn fox", "The quick brown fox.", "The **quick** brown fox."},
        {"## Title", "Title", std::nullopt},
        {"plain words", "plain word", std::nullopt},
        {"The **quick** fox", "The **quick** fox", std::nullopt},
        {"- [ ] buy mlk", "buy milk", "- [ ] buy milk"},
        {"- [ ] buy mlk", "- [ ] buy milk", "- [ ] buy milk"},
        {"Read [the guide](https://x.y/g) now", "Read the guide today", "Read [the guide](https://x.y/g) today"},
        {"**Bold** start", "**Bold** start", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MD::reapplied(c.source, c.corrected), c.expected) << c.source;
}

TEST(ObsidianMarkdown, Transplant) {
    EXPECT_EQ(OM::transplant("## Meeting notse", "Meeting notse", "Meeting notes"), "## Meeting notes");
    EXPECT_EQ(OM::transplant("- [ ] buy **fresh** mlk", "buy fresh mlk", "buy fresh milk"), "- [ ] buy **fresh** milk");
    EXPECT_EQ(OM::transplant("same text", "same text", "other words"), "other words");
    EXPECT_EQ(OM::transplant("- item", "  - item", "  - items"), "- items");
    EXPECT_EQ(OM::transplant("abc", "xyz", "xyzw"), std::nullopt);
    EXPECT_EQ(OM::stripBlockPrefix("> quote"), "quote");
}

TEST(ObsidianMarkdown, RebuildDocumentTakesTheOneLineWithTheSameWords) {
    // The last field is the offset just past the replaced line: 2 + 2 + 11 = 15.
    EXPECT_EQ(OM::rebuildDocument("a\nb\nhello wrld", "hello wrld", "hello world"),
              (OM::RebuiltDocument{"a\nb\nhello world", true, 15}));
    // "ok" is hidden in "look" too; only the list line holds exactly its letters.
    EXPECT_EQ(OM::rebuildDocument("look\n- ok\nend", "ok", "okay"), (OM::RebuiltDocument{"look\n- okay\nend", true, 11}));
    // Two lines hold it: no match.
    EXPECT_EQ(OM::rebuildDocument("look\n- ok\nok", "ok", "okay"), (OM::RebuiltDocument{"look\n- ok\nok", false, 0}));
    // A target without letters matches no line, even one spelled exactly like it.
    EXPECT_EQ(OM::rebuildDocument("a\n- \nb", "- ", "x"), (OM::RebuiltDocument{"a\n- \nb", false, 0}));
    EXPECT_EQ(OM::rebuildDocument("a\n\nb", "!!", "x"), (OM::RebuiltDocument{"a\n\nb", false, 0}));
    // The carriage return counts as part of the line, so the offset is 15 + 1 = 16.
    EXPECT_EQ(OM::rebuildDocument("# **Big** titel\r\nnext", "Big titel", "Big title"),
              (OM::RebuiltDocument{"# **Big** title\r\nnext", true, 16}));
}

TEST(ObsidianMarkdown, ParagraphTests) {
    EXPECT_TRUE(OM::sourceIsTailOfParagraph("the end.", "This is the end."));
    // A whole paragraph is not its own tail, and punctuation alone never qualifies.
    EXPECT_FALSE(OM::sourceIsTailOfParagraph("This is the end.", "This is the end."));
    EXPECT_FALSE(OM::sourceIsTailOfParagraph("...", "This is the end."));
    EXPECT_TRUE(OM::paragraphsMatchIgnoringWhitespace("**Hello**, *world*", "Hello world"));
    EXPECT_FALSE(OM::paragraphsMatchIgnoringWhitespace("anything", "?!"));
    EXPECT_FALSE(OM::paragraphsMatchIgnoringWhitespace("Hello", "Hello world"));
}
