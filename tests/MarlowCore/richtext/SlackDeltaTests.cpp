/*
 * Checks how Slack's Delta JSON is found in a copied blob, read into lines and written back. In a
 * Delta, text and emoji embeds build up a line and the newline that ends it carries the block
 * format, so the tests look at a line's runs, embeds and block separately. Other tests send lines
 * through deltaJSON and the reader again, allowing for lost blockquotes and merged runs. The list
 * marker tests work on plain strings and need no document.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace slack_delta_tests {

namespace Slack = marlow::richtext::SlackRichText;
namespace Emoji = marlow::richtext::InlineEmojiRepair;
using marlow::richtext::NotionRichText::InlineStyle;
using StyledRun = marlow::richtext::NotionRichText::Run;
using Slack::Block;
using Slack::Line;
using richtexttest::fixture;
using richtexttest::slackBlob;

namespace {
const InlineStyle plain{};
const InlineStyle bold{.bold = true};
const InlineStyle italic{.italic = true};
}  // namespace

TEST(SlackDelta, ReadsStyledRunsOfOneParagraph) {
    const auto lines = Slack::lines(std::string_view(fixture("slack-hello-world.json")));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<Line>{{{{"Hello ", plain}, {"world", bold}}, Block::paragraph(), {}}}));
}

TEST(SlackDelta, LineFormatsComeFromTheNewlineAttributes) {
    const auto lines = Slack::lines(std::string_view(fixture("slack-blocks.json")));
    ASSERT_TRUE(lines);
    const std::vector<std::pair<std::string, Block>> expected = {
        {"Title", Block::header(6)},       {"Small", Block::header(1)},     {"Negative", Block::header(1)},
        {"Fraction", Block::paragraph()},  {"Text header", Block::paragraph()}, {"Checked", Block::bulletList()},
        {"First", Block::orderedList()},   {"Odd list", Block::header(3)},  {"x = 1", Block::codeBlock()},
        {"Not quoted", Block::paragraph()}, {"Quoted", Block::blockquote()}, {"a", Block::paragraph()},
        {"", Block::paragraph()},          {"b", Block::paragraph()},
    };
    ASSERT_EQ(lines->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*lines)[i].plainText(), expected[i].first) << i;
        EXPECT_TRUE((*lines)[i].block == expected[i].second) << i << " " << expected[i].first;
    }
    // plainText() would also be "" for a run with empty text, so this separately requires that a
    // blank line has no runs.
    EXPECT_TRUE((*lines)[12].runs.empty());
}

TEST(SlackDelta, InlineAttributesAreReadWithStrictTypes) {
    const auto lines = Slack::lines(std::string_view(fixture("slack-inline.json")));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const auto& runs = (*lines)[0].runs;
    ASSERT_EQ(runs.size(), 6u);  // operations of equal style are not merged
    EXPECT_EQ(runs[0].style, plain);  // "bold": 1 is not a Boolean
    EXPECT_EQ(runs[1].style, (InlineStyle{.strikethrough = true}));
    EXPECT_EQ(runs[2].style, plain);  // "strike" is a Boolean, so "strikethrough" is not read
    EXPECT_EQ(runs[3].style, italic);  // an empty link is absent
    EXPECT_EQ(runs[4].style, (InlineStyle{.code = true, .underline = true, .link = "https://x.example/?q=\"1\""}));
    EXPECT_EQ(runs[5].style, plain);  // attributes that are not an object
    EXPECT_EQ(Slack::inlineStyle("{\"bold\":true,\"spoiler\":true,\"color\":\"red\"}"), bold);
    // Text that cannot be read as attributes gives the plain style or, for blocks, a paragraph,
    // not a failure.
    EXPECT_EQ(Slack::inlineStyle("not json"), plain);
    EXPECT_TRUE(Slack::blockType("{\"header\":4}") == Block::header(4));
    EXPECT_TRUE(Slack::blockType("[1]") == Block::paragraph());
}

TEST(SlackDelta, EmojiEmbedsSitAtCharacterOffsetsOfTheLine) {
    const auto lines = Slack::lines(std::string_view(fixture("slack-embeds.json")));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const Line& line = (*lines)[0];
    EXPECT_EQ(line.plainText(), "Hi the re\u0301sume\u0301");
    ASSERT_EQ(line.embeds.size(), 3u);  // the image and the unnamed slack emoji are skipped
    EXPECT_EQ(line.embeds[0].characterOffset, 0);
    EXPECT_EQ(line.embeds[0].nativeText, ":wave:");
    EXPECT_EQ(line.embeds[0].opJSON, "{\"insert\":{\"emoji\":{\"name\":\"wave\",\"unicode\":\"1f44b\"}}}");
    // Offsets count the characters of the line's own text and leave out earlier embeds: 3 is just
    // after "Hi ", although the wave embed comes before it.
    EXPECT_EQ(line.embeds[1].characterOffset, 3);
    EXPECT_EQ(line.embeds[1].nativeText, ":party_parrot:");
    EXPECT_EQ(line.embeds[1].visibleText, Emoji::visibleText("party parrot emoji"));
    EXPECT_EQ(line.embeds[2].characterOffset, 6);
    EXPECT_EQ(line.embeds[2].nativeText, ":white_check_mark:");
    EXPECT_EQ(line.embeds[2].visibleText, Emoji::visibleText("white check mark emoji"));
    // Embeds go in at offsets 0, 3 and 6 of the original text: wave before "Hi ", parrot before
    // "the", check mark after it. Text already inserted must not shift the later offsets.
    EXPECT_EQ(Slack::insertingEmbeds(line.embeds, line.plainText(), false),
              *Emoji::visibleText("wave emoji") + "Hi " + *Emoji::visibleText("party parrot emoji") + "the" +
                  *Emoji::visibleText("white check mark emoji") + " re\u0301sume\u0301");
    EXPECT_EQ(line.visibleText(), Slack::insertingEmbeds(line.embeds, line.plainText(), false));
}

TEST(SlackDelta, EmojiEmbedOperations) {
    auto e = Slack::emojiEmbed("{\"insert\":{\"emoji\":{\"name\":\"white_check_mark\"}}}", 4);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->characterOffset, 4);
    EXPECT_EQ(e->nativeText, ":white_check_mark:");
    // Without its two colons this text leaves no name, so no embed is made.
    EXPECT_FALSE(Slack::emojiEmbed("{\"insert\":{\"slackemoji\":{\"text\":\"::\"}}}", 0));
    EXPECT_FALSE(Slack::emojiEmbed("{\"insert\":{\"emoji\":{\"name\":\"\"}}}", 0));
    EXPECT_FALSE(Slack::emojiEmbed("{\"insert\":{\"emoji\":{\"name\":7}}}", 0));
    EXPECT_FALSE(Slack::emojiEmbed("{\"insert\":\"text\"}", 0));
    auto custom = Slack::emojiEmbed("{\"insert\":{\"slackemoji\":{\"text\":\":a:\"}},\"b\":[2,1]}", 1);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->nativeText, ":a:");
    // Sorting applies to object keys only; the array [2,1] keeps its order.
    EXPECT_EQ(custom->opJSON, "{\"b\":[2,1],\"insert\":{\"slackemoji\":{\"text\":\":a:\"}}}");  // sorted keys
}

TEST(SlackDelta, CheckMarkEmbedShowsItsEmoji) {
    // The macro skips by returning, so it has to stand in the test body itself, before the table
    // is needed.
    REQUIRE_SHORTCODE_TABLE();
    auto e = Slack::emojiEmbed("{\"insert\":{\"emoji\":{\"name\":\"white_check_mark\"}}}", 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->visibleText, "\u2705");
}

TEST(SlackDelta, FindsTheDocumentByTextSearchInTheBlob) {
    const std::string delta = "{\"ops\":[{\"insert\":\"}{\"},{\"insert\":\"\\n\"}]}";
    EXPECT_EQ(Slack::braceMatchedObject("junk " + delta + " tail", "{\"ops\":"), delta);
    EXPECT_FALSE(Slack::braceMatchedObject("{\"ops\":[{\"insert\":\"x\"}]", "{\"ops\":"));
    EXPECT_FALSE(Slack::braceMatchedObject("nothing here", "{\"ops\":"));
    // Counting each brace would go 1, 2, 1, 0 and stop one brace short. The escaped quote must not
    // end the string either, or the brace after it would no longer count as text.
    EXPECT_EQ(Slack::braceMatchedObject("{\"ops\":{\"a\":\"\\\"}\"}}", "{\"ops\":"), "{\"ops\":{\"a\":\"\\\"}\"}}");

    // The stray "}{" before the Delta and the second document after it must both be passed over:
    // the search looks for the text {"ops": and not for just a brace.
    const auto blob = *Slack::webCustomData({{"text/html", "<b>x</b>"}, {"public.utf8-plain-text", "}{"},
                                             {"slack/texty", delta}, {"text/other", "{\"ops\":[]}"}});
    EXPECT_EQ(Slack::deltaJSON(blob), delta);
    const auto lines = Slack::lines(blob);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<Line>{{{{"}{", plain}}, Block::paragraph(), {}}}));
    // The first occurrence wins, whichever entry holds it.
    const auto earlier = *Slack::webCustomData({{"text/other", "{\"ops\":[{\"insert\":\"first\\n\"}]}"}, {"slack/texty", delta}});
    EXPECT_EQ((*Slack::lines(earlier))[0].plainText(), "first");
    EXPECT_FALSE(Slack::deltaJSON(Slack::Bytes{0x7B}));
    EXPECT_FALSE(Slack::lines(*Slack::webCustomData({{"public.utf8-plain-text", "no delta"}})));
}

TEST(SlackDelta, UnusableDocumentsGiveNothing) {
    // A document is taken whole or not at all: one operation that is not an object, or text after
    // the last brace, also loses the good operations.
    for (const char* text : {"", "{", "[]", "{\"ops\":{}}", "{\"ops\":[1]}", "{\"ops\":[{\"insert\":\"a\"},\"b\"]}",
                             "{\"nope\":[]}", "{\"ops\":[{\"insert\":\"a\"}]} trailing"})
        EXPECT_FALSE(Slack::lines(std::string_view(text))) << text;
    // An empty operation list is a valid document, so the caller gets zero lines rather than
    // nothing.
    const auto empty = Slack::lines(std::string_view("{\"ops\":[]}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(SlackDelta, WritesLinesAsDeltaOperations) {
    const std::vector<Line> lines = {
        {{{"a", bold}, {"b", bold}}, Block::blockquote(), {}},
        {{{"c", InlineStyle{.color = "red"}}, {"d", InlineStyle{.color = "blue"}}}, Block::header(3), {}},
        {{{"x", plain}}, Block::orderedList(),
         {{9, "\U0001F44B", ":wave:", "{\"insert\":{\"emoji\":{\"name\":\"wave\"}}}"},
          {0, ":p:", ":p:", "not json"}}},
        {{{"y", InlineStyle{.italic = true, .strikethrough = true, .underline = true, .link = "L"}}}, Block::codeBlock(), {}},
        {{}, Block::bulletList(), {}},
    };
    const auto delta = Slack::deltaJSON(lines);
    ASSERT_TRUE(delta);
    // Equal neighbours "a" and "b" merge into "ab", while "c" and "d" differ in color and stay two
    // operations although color is not written. Embed offset 9 lies past the one-character "x" and
    // lands at its end; the next embed's offset 0 does not bring it back in front. That embed's
    // operation is not JSON, so the text ":p:" is written instead.
    EXPECT_EQ(*delta,
              "{\"ops\":[{\"attributes\":{\"bold\":true},\"insert\":\"ab\"},{\"insert\":\"\\n\"},"
              "{\"insert\":\"c\"},{\"insert\":\"d\"},{\"attributes\":{\"header\":3},\"insert\":\"\\n\"},"
              "{\"insert\":\"x\"},{\"insert\":{\"emoji\":{\"name\":\"wave\"}}},{\"insert\":\":p:\"},"
              "{\"attributes\":{\"list\":\"ordered\"},\"insert\":\"\\n\"},"
              "{\"attributes\":{\"italic\":true,\"link\":\"L\",\"strike\":true,\"underline\":true},\"insert\":\"y\"},"
              "{\"attributes\":{\"code-block\":true},\"insert\":\"\\n\"},"
              "{\"attributes\":{\"list\":\"bullet\"},\"insert\":\"\\n\"}]}");
    // Superscript, spoiler and an empty link are left out, so only code remains.
    EXPECT_EQ(Slack::inlineAttrs(InlineStyle{.code = true, .superscript = true, .spoiler = true, .link = ""}),
              "{\"code\":true}");
    // A blockquote gives the same empty attributes as a paragraph, so the quote is lost when lines
    // are written.
    EXPECT_EQ(Slack::blockAttrs(Block::blockquote()), "{}");
    EXPECT_EQ(Slack::blockAttrs(Block::paragraph()), "{}");
}

TEST(SlackDelta, LinesRoundTripThroughTheirOwnReader) {
    for (const char* name : {"slack-hello-world.json", "slack-blocks.json", "slack-embeds.json", "slack-three-lines.json"}) {
        const auto lines = Slack::lines(std::string_view(fixture(name)));
        ASSERT_TRUE(lines) << name;
        const auto written = Slack::deltaJSON(*lines);
        ASSERT_TRUE(written) << name;
        auto again = Slack::lines(std::string_view(*written));
        ASSERT_TRUE(again) << name;
        auto expected = *lines;
        for (auto& l : expected) {
            if (l.block == Block::blockquote()) l.block = Block::paragraph();  // not written
            // The writer merges neighbours of equal style while the reader keeps operations apart,
            // so both sides are merged before comparing.
            l.runs = marlow::richtext::NotionRichText::coalesce(l.runs);
        }
        for (auto& l : *again) l.runs = marlow::richtext::NotionRichText::coalesce(l.runs);
        EXPECT_EQ(*again, expected) << name;
    }
}

TEST(SlackDelta, FirstLineQuote) {
    // Text and newline in one operation share its attributes, so the quote applies to the line.
    EXPECT_TRUE(Slack::firstLineIsBlockquote(slackBlob("{\"ops\":[{\"insert\":\"q\\n\",\"attributes\":{\"blockquote\":true}}]}")));
    EXPECT_FALSE(Slack::firstLineIsBlockquote(slackBlob(fixture("slack-hello-world.json"))));
    EXPECT_FALSE(Slack::firstLineIsBlockquote(slackBlob("{\"ops\":[]}")));
    EXPECT_FALSE(Slack::firstLineIsBlockquote(Slack::Bytes{1, 2, 3}));
}

TEST(SlackListMarkers, StripsOneLeadingMarker) {
    // A number needs "." or ")" after it, so "3.next" is cut but "12 monkeys" is not, and " a1. x"
    // does not begin with a digit. White space goes only along with a marker: three spaces alone
    // come back unchanged. The nested case loses one bullet and keeps the next.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \u2022 item", "item"}, {"12) step", "step"}, {"3.next", "next"}, {"\u2022", ""},
        {"plain text", "plain text"}, {"   ", "   "}, {"- dash", "dash"}, {"* star", "star"},
        {"\u2014 em", "em"}, {"\u00B7 dot", "dot"}, {"\u0387 ano", "ano"}, {"\uF0B7\tglyph", "glyph"},
        {"\u25E6 \u2023 nested", "\u2023 nested"}, {"12 monkeys", "12 monkeys"}, {" a1. x", " a1. x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Slack::strippingListMarker(in), out) << in;
}

TEST(SlackListMarkers, DropsIconFontBulletsAtLineStarts) {
    EXPECT_EQ(Slack::withoutUnrenderableListMarker("\t\uF0B7\tItem"), "\tItem");
    // Unlike with strippingListMarker, an ordinary marker such as "- " is kept.
    EXPECT_EQ(Slack::withoutUnrenderableListMarker("no glyphs\n- here"), "no glyphs\n- here");
    // The start of each line is checked, not just that of the text: the glyph after "mid " stays,
    // those opening the second and third lines go, and the third line is left empty.
    EXPECT_EQ(Slack::withoutUnrenderableListMarker("mid \uF0B7 line\n  \uE000  two\n\uE001"), "mid \uF0B7 line\n  two\n");
}

}  // namespace slack_delta_tests
