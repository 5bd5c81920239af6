/*
 * Covers reading Discord markdown into styled runs and writing it back. parseRuns splits a text
 * into runs, snapToWords moves the edges of a style to whole words, and emitMarkdown and wrap put
 * the marks around the text again. The last test goes through reapplyFormatting, which carries the
 * styles of an original over to its rephrased text.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/DiscordMarkdown.hpp"

namespace DM = marlow::richtext::DiscordMarkdown;
using DM::InlineStyle;
using StyledRun = DM::Run;

TEST(DiscordMarkdown, ParsesSpans) {
    struct Case {
        const char* text;
        std::vector<StyledRun> expected;
    };
    // Spans do not nest: marks inside a span stay as characters, so three asterisks around x give
    // an italic run that still contains the double ones. A span around a blank or across a line
    // break is left as plain text.
    const Case cases[] = {
        {"Hello **big** world", {{"Hello ", {}}, {"big", {.bold = true}}, {" world", {}}}},
        {"a `b` and ~~c~~ ||d|| __u__ *i* _j_",
         {{"a ", {}}, {"b", {.code = true}}, {" and ", {}}, {"c", {.strikethrough = true}}, {" ", {}},
          {"d", {.spoiler = true}}, {" ", {}}, {"u", {.underline = true}}, {" ", {}}, {"i", {.italic = true}},
          {" ", {}}, {"j", {.italic = true}}}},
        {"**a `b` c**", {{"a `b` c", {.bold = true}}}},
        {"***x***", {{"**x**", {.italic = true}}}},
        {"** **", {{"** **", {}}}},
        {"*a `b` c*", {{"a `b` c", {.italic = true}}}},
        // As Discord reads them: no italic inside a word with "_", none around white space with "*".
        {"snake_case_name", {{"snake_case_name", {}}}},
        {"2 * 3 * 4", {{"2 * 3 * 4", {}}}},
        {"use _it_ now", {{"use ", {}}, {"it", {.italic = true}}, {" now", {}}}},
        {"**a\nb**", {{"**a\nb**", {}}}},
    };
    for (const auto& c : cases) {
        auto got = DM::detail::parseRuns(c.text);
        // Ends the test on failure, because the result is dereferenced on the next line.
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

// From the outside in, the marks are spoiler, bold with italic, underline, strikethrough and code,
// closed in reverse.
TEST(DiscordMarkdown, WrapsInMarkOrder) {
    EXPECT_EQ(DM::detail::wrap("text", {.bold = true, .italic = true}), "***text***");
    EXPECT_EQ(DM::detail::wrap("text", {.bold = true, .code = true}), "**`text`**");
    EXPECT_EQ(DM::detail::wrap("text", {.bold = true, .italic = true, .code = true, .strikethrough = true,
                                        .underline = true, .spoiler = true}),
              "||***__~~`text`~~__***||");
    // Outer spaces are kept outside the marks, and a text of nothing but spaces gets no marks.
    EXPECT_EQ(DM::detail::wrap(" big ", {.bold = true}), " **big** ");
    EXPECT_EQ(DM::detail::wrap("   ", {.bold = true}), "   ");
    // Superscript and link have no mark here, so the text comes back bare.
    EXPECT_EQ(DM::detail::wrap("x", {.superscript = true, .link = "l"}), "x");
}

TEST(DiscordMarkdown, SnapsStylesToWords) {
    const InlineStyle bold{.bold = true};
    // The bold run covers 2 of the 5 letters of "Hello" and 3 of the 5 of "world", and just the
    // second word ends up bold. Covering exactly half, as in "abcd" below, is not enough.
    auto snapped = DM::detail::snapToWords({{"Hel", {}}, {"lo wor", bold}, {"ld now", {}}});
    EXPECT_EQ(DM::detail::emitMarkdown(snapped), "Hello **world** now");
    EXPECT_EQ(DM::detail::emitMarkdown(DM::detail::snapToWords({{"make ", {}}, {"this very", bold}, {" clear", {}}})),
              "make **this very** clear");
    EXPECT_EQ(DM::detail::emitMarkdown(DM::detail::snapToWords({{"ab", bold}, {"cd", {}}})), "abcd");
    EXPECT_EQ(DM::detail::emitMarkdown(DM::detail::snapToWords({{" big ", bold}})), " **big** ");
}

TEST(DiscordMarkdown, ReappliesFormatting) {
    struct Case {
        const char* original;
        const char* rephrased;
        const char* expected;
    };
    // In the "Note" case the colon belongs to the word, of which 4 out of 5 characters are bold,
    // so it moves inside the marks.
    const Case cases[] = {
        {"Hello **big** world", "Hello big world!", "Hello **big** world!"},
        {"plain words", "Plain word", "Plain word"},
        {"**x**", "", ""},
        {"the ~~old~~ plan", "the old plan now", "the ~~old~~ plan now"},
        // Characters the user typed stay characters: no italic is read, so nothing is lost.
        {"**Note**: snake_case_name stays", "**Note**: snake_case_name stays here",
         "**Note:** snake_case_name stays here"},
        {"**Sum**: 2 * 3 * 4", "**Sum**: 2 * 3 * 4 is 24", "**Sum:** 2 * 3 * 4 is 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(DM::reapplyFormatting(c.original, c.rephrased), c.expected) << c.original;
}
