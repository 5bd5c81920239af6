/*
 * Checks how Slack lines become HTML and how one paragraph is swapped within them. Styled runs
 * turn into nested inline tags, whole lines are grouped into lists, code, headings or divs, and a
 * replacement first finds the line whose text equals the given paragraph. Results are compared as
 * exact strings, so tag order and escaping are pinned too.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/SlackRichText.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace slack_html_tests {

namespace Slack = marlow::richtext::SlackRichText;
using marlow::richtext::NotionRichText::InlineStyle;
using StyledRun = marlow::richtext::NotionRichText::Run;
using Slack::Block;
using Slack::Line;

namespace {
const InlineStyle plain{};
// Empty text gives a line with no runs rather than one empty run; blockHTML is expected to fill
// such a line with a br.
Line line(std::string text, Block block, InlineStyle style = {}) {
    return Line{text.empty() ? std::vector<StyledRun>{} : std::vector<StyledRun>{{std::move(text), std::move(style)}}, block, {}};
}
}  // namespace

TEST(SlackHTML, InlineRunsNestInTheirOrder) {
    EXPECT_EQ(Slack::inlineHTML({{"Hi", InlineStyle{.bold = true, .italic = true}}}), "<strong><em>Hi</em></strong>");
    EXPECT_EQ(Slack::inlineHTML({{"x", InlineStyle{.bold = true, .link = "https://a.example/?q=\"<&>\""}}}),
              "<a href=\"https://a.example/?q=&quot;&lt;&amp;&gt;&quot;\"><strong>x</strong></a>");
    EXPECT_EQ(Slack::inlineHTML({{"a < b & c", plain}}), "a &lt; b &amp; c");
    // Underline encloses strikethrough, which encloses code. Superscript, spoiler, colour and an
    // empty link add no tag, so the second run comes out as a bare "s".
    EXPECT_EQ(Slack::inlineHTML({{"c", InlineStyle{.code = true, .strikethrough = true, .underline = true}},
                                 {"s", InlineStyle{.superscript = true, .spoiler = true, .link = "", .color = "red"}}}),
              "<u><s><code>c</code></s></u>s");
}

TEST(SlackHTML, LinesGroupIntoBlocks) {
    EXPECT_EQ(Slack::blockHTML({line("one", Block::bulletList()), line("two", Block::bulletList()),
                                line("after", Block::paragraph())}),
              "<ul><li>one</li><li>two</li></ul><div>after</div>");
    EXPECT_EQ(Slack::blockHTML({line("1", Block::orderedList()), line("b", Block::bulletList())}),
              "<ol><li>1</li></ol><ul><li>b</li></ul>");
    // Code lines share one pre, lose their bold, and end in a newline each, the last one included.
    EXPECT_EQ(Slack::blockHTML({line("x<1", Block::codeBlock(), InlineStyle{.bold = true}), line("y", Block::codeBlock())}),
              "<pre>x&lt;1\ny\n</pre>");
    EXPECT_EQ(Slack::blockHTML({line("q", Block::blockquote()), line("T", Block::header(3)), line("", Block::paragraph())}),
              "<div>q</div><h3>T</h3><div><br></div>");
    EXPECT_EQ(Slack::blockHTML({}), "");
}

TEST(SlackHTML, ReplacesAParagraphByItsPlainText) {
    const std::vector<Line> lines = {line("Title", Block::header(1)),
                                     Line{{{"Hello ", plain}, {"world", InlineStyle{.bold = true}}}, Block::paragraph(), {}},
                                     line("milk", Block::bulletList())};
    // The paragraph matches despite its outer whitespace. The inserted "big " takes the plain
    // style of "Hello ", while "world" stays bold.
    EXPECT_EQ(Slack::replacedHTML(lines, " Hello world\n", "Hello big world"),
              "<h1>Title</h1><div>Hello big <strong>world</strong></div><ul><li>milk</li></ul>");
    EXPECT_FALSE(Slack::replacedHTML(lines, "\u2022 milk", "oat milk"));  // no marker is removed here
    EXPECT_FALSE(Slack::replacedHTML(lines, "  ", "x"));
    EXPECT_EQ(Slack::replacedHTML(richtexttest::slackBlob(richtexttest::fixture("slack-hello-world.json")), "Hello world",
                                  "Hello, world"),
              "<div>Hello, <strong>world</strong></div>");
    EXPECT_FALSE(Slack::replacedHTML(Slack::Bytes{}, "Hello world", "x"));
}

}  // namespace slack_html_tests
