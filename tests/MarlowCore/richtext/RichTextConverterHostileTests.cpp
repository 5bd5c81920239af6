// Hostile and malformed input through the HTML, Notion, markdown, Discord, Obsidian and Facebook
// converters: each gives nothing (or its input unchanged) within its limits, never a crash under
// the sanitizers or an unbounded run.
#include <gtest/gtest.h>

#include <random>

#include "MarlowCore/richtext/DiscordMarkdown.hpp"
#include "MarlowCore/richtext/FacebookRichText.hpp"
#include "MarlowCore/richtext/MarkdownFormatting.hpp"
#include "MarlowCore/richtext/NotionRichText.hpp"
#include "MarlowCore/richtext/ObsidianMarkdown.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"

namespace rich_text_converter_hostile_tests {

namespace NRT = marlow::richtext::NotionRichText;
namespace RRH = marlow::richtext::RichRunHTML;
namespace MD = marlow::richtext::MarkdownFormatting;
namespace DM = marlow::richtext::DiscordMarkdown;
namespace OM = marlow::richtext::ObsidianMarkdown;
namespace FB = marlow::richtext::FacebookRichText;

namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The results are thrown away: the only demand is that each call returns. New functions that take
// copied HTML can be added here to run on all the inputs below.
void exerciseHTML(const std::string& html) {
    (void)NRT::parseRuns(html, true);
    (void)NRT::plainText(html);
    (void)NRT::reformattedHTML(html, "Hello world", true, true);
    (void)RRH::reformattedHTML(html, "Hello world");
    (void)RRH::reformattedHTMLExplicit(html, "Hello world", "#ffffff");
    (void)RRH::replacedHTML(html, "Hello world", "Hello, world", true);
    (void)FB::mentionSegments(html);
    (void)FB::protectedMentionPrefix(html);
}

// The input is tried on both sides, as the formatted original and as the corrected text, because
// either can be malformed. Some calls get it twice.
void exerciseMarkdown(const std::string& text) {
    (void)MD::reapplied(text, "Hello world");
    (void)MD::reapplied("**Hello** world", text);
    (void)DM::reapplyFormatting(text, "Hello world");
    (void)DM::reapplyFormatting("**Hello** world", text);
    (void)OM::rebuildDocument(text, "Hello world", "Hello, world");
    (void)OM::transplant(text, "Hello world", "Hello, world");
    (void)OM::paragraphsMatchIgnoringWhitespace(text, "Hello");
    (void)FB::tailReplace(text, "Anna hi", "Anna");
    (void)FB::mentionSplitReplace("Hi ", "Anna", text, text);
    (void)FB::sameParagraph(text, text);
}

}  // namespace

TEST(RichTextConverterHostileInput, UnendedCommentsAndTagsGiveNothing) {
    // No comment is ever closed, so the first one swallows the rest, including the bold word at
    // the end. Searching to the end again from each of the 100,000 openers would make the time
    // grow with the square of the length.
    const std::string comments = repeated("<!--", 100'000) + "<b>Hello</b> world";
    EXPECT_TRUE(NRT::parseRuns(comments, false).empty());
    EXPECT_EQ(NRT::plainText(comments), "");
    EXPECT_FALSE(NRT::reformattedHTML(comments, "Hello world", false, false));
    EXPECT_TRUE(RRH::parseRuns(comments, false).empty());
    EXPECT_FALSE(RRH::reformattedHTML(comments, "Hello world"));
    EXPECT_FALSE(RRH::replacedHTML(comments, "Hello world", "Hello, world", false));

    // The last "<" never gets its ">", so everything from there on is dropped. What is left is the
    // bold "Hello" and one plain space.
    const std::string unclosed = "<b>Hello</b> <" + repeated("x", 200'000);
    auto runs = NRT::parseRuns(unclosed, false);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].text, " ");
    EXPECT_EQ(RRH::parseRuns(unclosed, false).size(), 2u);
    exerciseHTML(unclosed);
    exerciseHTML(repeated("<p", 20'000));
    // Here the tags are complete but none is closed, which leaves 20,000 elements open at the end
    // of the input.
    exerciseHTML(repeated("<span spellcheck='false'>", 20'000));
}

TEST(RichTextConverterHostileInput, DeepNestingStaysLinear) {
    // 20,000 elements are open around the "x" and all are closed before the "y", so there must be
    // exactly two runs.
    const std::string deep = repeated("<b><i>", 10'000) + "x" + repeated("</i></b>", 10'000) + "y";
    auto runs = NRT::parseRuns(deep, true);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "x");
    // The whole stack folds into one strong and one em, since a style is either on or off. The
    // added "z" follows the plain "y" and stays plain.
    EXPECT_EQ(RRH::reformattedHTML(deep, "xyz"), "<strong><em>x</em></strong>yz");
    exerciseHTML(deep);
}

TEST(RichTextConverterHostileInput, OversizedPayloadsGiveNothing) {
    // The padding alone is as long as the limit, and the tags push the total past it. The bold "x"
    // comes first, so an empty result shows that oversized input is refused as a whole and not cut
    // short.
    const std::string huge = "<b>x</b>" + repeated("y", marlow::richtext::maxCopiedPayloadBytes);
    EXPECT_TRUE(NRT::parseRuns(huge, false).empty());
    EXPECT_TRUE(RRH::parseRuns(huge, false).empty());
    EXPECT_TRUE(FB::mentionSegments(huge).empty());
}

TEST(RichTextConverterHostileInput, NotionJSONDeepOrMistyped) {
    // The brackets are balanced, so this is well-formed JSON and the refusal does not come from a
    // syntax error.
    const std::string deep = "{\"editing\":" + repeated("[", 100'000) + repeated("]", 100'000) + "}";
    EXPECT_FALSE(NRT::patchedNotionText(deep, "x"));
    EXPECT_FALSE(NRT::nativeRuns(deep));
    // Each string breaks the expected shape at another place: wrong types for items, annotations,
    // selection or the top level, half of a surrogate pair, and a document that ends too early.
    // Only a normal return is required.
    for (const char* mistyped :
         {"{\"editing\":{}}", "{\"editing\":[[1,2],[\"a\",7]]}", "{\"editing\":[[\"a\",[[1],[\"b\"]]]],\"selection\":3}",
          "[]", "\"editing\"", "{\"editing\":[[\"a\",[[\"b\"]]]],\"selection\":{\"startIndex\":\"x\"}}",
          "{\"editing\":[[\"\\ud800\",[[\"b\"]]]]}", "{\"editing\":[[\"a\",[[\"b\"]]]"}) {
        (void)NRT::nativeRuns(mistyped);
        (void)NRT::patchedNotionText(mistyped, "abc");
    }
    // A selection that is not an object is left as it is and does not stop the text from being
    // patched.
    EXPECT_EQ(NRT::patchedNotionText("{\"editing\":[[\"a\",[[\"b\"]]]],\"selection\":3}", "ab"),
              "{\"editing\":[[\"ab\",[[\"b\"]]]],\"selection\":3}");
}

TEST(RichTextConverterHostileInput, LongRunsOfMarks) {
    // Each mark is repeated without a sensible partner, so a parser looking for the closing mark
    // has thousands of candidates to try.
    for (std::string_view mark : {"*", "_", "`", "~", "|", "=", "[", "]", "(", "#", "- ", "**x", "`a", "[[a|"}) {
        const std::string text = repeated(mark, 10'000);
        exerciseMarkdown(text);
        // Marks alone enclose no words, so there is no formatting to carry over and the reply must
        // come back unchanged.
        if (mark.size() == 1) {
            EXPECT_EQ(DM::reapplyFormatting(text, "plain reply"), "plain reply") << mark;
        }
    }
    // A search past its limit leaves the text as it was, and nothing is grafted.
    const std::string openLinks = repeated("[[", 40'000);
    EXPECT_EQ(MD::strippingInline(openLinks), openLinks);
    EXPECT_FALSE(MD::reapplied(openLinks + " x", "y"));
}

TEST(RichTextConverterHostileInput, RandomFragments) {
    std::mt19937 random(1818);
    // Halves of tags, attributes, entities and marks, so that joining them at random gives input
    // that is almost valid. Each piece is complete UTF-8, which keeps the joined text valid as
    // well.
    const std::vector<std::string> pieces{"<", ">", "/", "b", "i", "a href=\"", "span style='", "color:red;", "&amp;",
                                          "&", ";", "\"", "'", "=", "*", "_", "`", "~~", "||", "#", "- ", "[[", "]]",
                                          "(", ")", "\n", " ", "x", "\u00E9", "\U0001F600", "<!--", "-->",
                                          "spellcheck=\"false\"", "</span>", "<br>", "\u200B"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Zero is included, so empty input is tried too.
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        for (int i = 0; i < length; ++i)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        exerciseHTML(text);
        exerciseMarkdown(text);
        // Whatever the runs, concatenated they are text of the input's characters.
        std::string joined;
        // Reading drops tags and shortens entities, as "&amp;" goes from five bytes to one, so the
        // joined text should not outgrow the input; the check below leaves four bytes of room.
        for (const auto& run : NRT::parseRuns(text, true)) joined += run.text;
        EXPECT_LE(joined.size(), text.size() + 4) << text;
    }
}

}  // namespace rich_text_converter_hostile_tests
