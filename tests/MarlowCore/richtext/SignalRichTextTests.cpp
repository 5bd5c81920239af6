/*
 * Checks the reading, editing and writing of Signal's copied HTML. Fixture markup is parsed into
 * lines of styled runs, compared with exact expected values, written back with blockHTML and
 * parsed again, which shows whether escaping or nesting loses anything. The clipboard tests wrap
 * the HTML in a web custom data blob with signalBlob, change or patch its text and reread the
 * result through the same reader. The tests share only constants and can run in any order, but
 * those based on the fixture need signal-lines.html on disk.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/SignalRichText.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace signal_rich_text_tests {

namespace Signal = marlow::richtext::SignalRichText;
using marlow::richtext::NotionRichText::InlineStyle;
using StyledRun = marlow::richtext::NotionRichText::Run;
using Signal::Line;
using richtexttest::fixture;

namespace {
const InlineStyle plain{};
const InlineStyle bold{.bold = true};
const InlineStyle italic{.italic = true};

// The second "text/signal" entry lets the tests show that the first one is read.
Signal::Bytes signalBlob(const std::string& html) {
    return *marlow::richtext::SlackRichText::webCustomData({{"text/plain", "x"}, {"text/signal", html}, {"text/signal", "second"}});
}
}  // namespace

TEST(SignalHTML, ReadsLinesOfStyledRuns) {
    const auto lines = Signal::lines(std::string_view(fixture("signal-lines.html")));
    const std::vector<Line> expected = {
        {{{"Hi", bold}, {" there", plain}}, false},
        {{}, true},
        {{}, true},
        {{}, true},
        {{{"a &lt; b &copy; ", plain},
          {"secret", InlineStyle{.bold = true, .spoiler = true}},
          {" ", plain},
          {"x<1", InlineStyle{.code = true}},
          {"it", italic},
          {"al", plain},
          {"ic", italic}},
         false},
        {{{"x", bold}, {"y", plain}, {"gone", InlineStyle{.strikethrough = true}}, {" \"q\" 's' 't'\u00A0!", plain}}, false},
    };
    // Three blank lines in a row stay three, each with isBlank set and no runs, while "it", "al"
    // and "ic" stay apart because neighbours differ in style.
    EXPECT_EQ(lines, expected);
}

TEST(SignalHTML, WritesLinesBackAndReadsThemAgain) {
    const auto lines = Signal::lines(std::string_view(fixture("signal-lines.html")));
    const std::string html = Signal::blockHTML(lines);
    const std::string start =
        "<div dir=\"auto\"><strong>Hi</strong> there</div><div dir=\"auto\"><br></div><div dir=\"auto\"><br></div>"
        "<div dir=\"auto\"><br></div><div dir=\"auto\">a ";
    EXPECT_EQ(html.substr(0, start.size()), start);
    // The text holds a literal "&lt;", so its ampersand is escaped again; written unchanged it
    // would read back as "<".
    EXPECT_NE(html.find("a &amp;lt; b &amp;copy; <span class=\"quill--spoiler\"><strong>secret</strong></span> "
                        "<span class=\"quill--monospace\">x&lt;1</span><em>it</em>al<em>ic</em></div>"),
              std::string::npos);
    EXPECT_EQ(Signal::lines(std::string_view(html)), lines);
    // Underline and link get no markup, so "u" comes out bare. Styles nest in a set order, with
    // spoiler outermost and monospace innermost.
    EXPECT_EQ(Signal::inlineHTML({{"u", InlineStyle{.underline = true, .link = "l"}},
                                  {"all", InlineStyle{.bold = true, .italic = true, .code = true, .strikethrough = true, .spoiler = true}}}),
              "u<span class=\"quill--spoiler\"><strong><em><s><span class=\"quill--monospace\">all</span></s></em></strong></span>");
}

TEST(SignalHTML, TagsAndEntities) {
    EXPECT_EQ(Signal::parseRuns("<strong>Hi</strong> there"), (std::vector<StyledRun>{{"Hi", bold}, {" there", plain}}));
    EXPECT_EQ(Signal::parseRuns("<B>x</B>"), (std::vector<StyledRun>{{"x", bold}}));
    // A strong tag that carries an attribute is not taken as bold.
    EXPECT_EQ(Signal::parseRuns("<strong class=x>y</strong>"), (std::vector<StyledRun>{{"y", plain}}));
    EXPECT_EQ(Signal::parseRuns("<em>a</em><i>b</i>"), (std::vector<StyledRun>{{"ab", italic}}));
    EXPECT_EQ(Signal::parseRuns("ab<i"), (std::vector<StyledRun>{{"ab", plain}}));
    // Surplus closing tags are ignored, and a br between letters leaves no newline behind.
    EXPECT_EQ(Signal::parseRuns("</b></b>a<br>b<brx>c"), (std::vector<StyledRun>{{"abc", plain}}));
    // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<".
    EXPECT_EQ(Signal::decodeEntities("a &amp;lt; b"), "a &lt; b");
    EXPECT_EQ(Signal::decodeEntities("&copy; &lt;&gt;&quot;&#39;&apos;&nbsp;&amp;"), "&copy; <>\"''\u00A0&");
    EXPECT_EQ(Signal::openStyleField("SPAN class=\"quill--spoiler quill--monospace\""), "spoiler");
    EXPECT_EQ(Signal::openStyleField("span class=\"quill--monospace\""), "mono");
    EXPECT_EQ(Signal::openStyleField("span"), "span");
    EXPECT_EQ(Signal::openStyleField("Del"), "strike");
    EXPECT_FALSE(Signal::openStyleField("div dir=\"auto\""));
    EXPECT_EQ(Signal::style({"bold", "span", "mono", "strike"}), (InlineStyle{.bold = true, .code = true, .strikethrough = true}));
}

TEST(SignalRichClipboard, ReplacesTheFirstMatchingLine) {
    const std::vector<Line> lines = {{{{"Same", bold}}, false}, {{{"Same", italic}}, false}, {{}, true}};
    // Matching ignores the surrounding white space, and the new text takes the style of the line
    // it replaces, so bold marks the first of the two as changed.
    auto replaced = Signal::replacedLines(lines, "  Same\n", "Same again");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, (std::vector<Line>{{{{"Same again", bold}}, false}, {{{"Same", italic}}, false}, {{}, true}}));
    replaced = Signal::replacedLines(lines, "Same", "");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE((*replaced)[0].isBlank);
    // 26 is the length of one blank line's markup: 16 for the opening div, 4 for the br and 6 for
    // the closing div.
    EXPECT_EQ(Signal::blockHTML(*replaced).substr(0, 26), "<div dir=\"auto\"><br></div>");
    EXPECT_FALSE(Signal::replacedLines(lines, "Other", "x"));
    // A search text that trims to nothing is refused, although the list has a blank line it could
    // match.
    EXPECT_FALSE(Signal::replacedLines(lines, " \n", "x"));
}

TEST(SignalRichClipboard, BlobRoundTripsThroughItsOwnReader) {
    const auto blob = signalBlob(fixture("signal-lines.html"));
    EXPECT_EQ(Signal::signalHTML(blob), fixture("signal-lines.html"));  // the first "text/signal" entry
    const auto out = Signal::replacedWebCustomData(blob, "Hi there", "Hi over there");
    ASSERT_TRUE(out);
    const auto entries = Signal::webCustomDataEntries(*out);
    // Only the changed "text/signal" entry is written; the plain text and the second Signal entry
    // are not carried over.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "text/signal");
    const auto lines = Signal::lines(*out);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 6u);
    // The word inserted after "Hi " falls in the plain run, so bold stays on "Hi" alone.
    EXPECT_EQ((*lines)[0].runs, (std::vector<StyledRun>{{"Hi", bold}, {" over there", plain}}));
    EXPECT_EQ((*lines)[4], Signal::lines(std::string_view(fixture("signal-lines.html")))[4]);
    EXPECT_FALSE(Signal::replacedWebCustomData(blob, "not there", "x"));
    EXPECT_FALSE(Signal::replacedWebCustomData(*marlow::richtext::SlackRichText::webCustomData({{"text/html", "x"}}), "Hi", "x"));
    EXPECT_EQ(Signal::webCustomData("<b>"), marlow::richtext::SlackRichText::webCustomData({{"text/signal", "<b>"}}));
}

TEST(SignalRichClipboard, SpanPatchWritesInlineMarkupOnly) {
    const auto blob = signalBlob("<div dir=\"auto\"><em>one</em></div><div dir=\"auto\">two</div>");
    EXPECT_FALSE(Signal::patchedSpanWebCustomData(blob, ""));
    EXPECT_FALSE(Signal::patchedSpanWebCustomData(Signal::Bytes{}, "x"));
    auto html = Signal::signalHTML(*Signal::patchedSpanWebCustomData(blob, "x"));
    ASSERT_TRUE(html);
    EXPECT_EQ(html->find("<div"), std::string::npos);
    html = Signal::signalHTML(*Signal::patchedSpanWebCustomData(blob, "one, two"));
    EXPECT_EQ(html, "<em>one, </em>two");  // inserted text takes the style before it
    // Empty source HTML is still patched, as plain escaped text, unlike the empty blob above.
    html = Signal::signalHTML(*Signal::patchedSpanWebCustomData(signalBlob(""), "a<b"));
    EXPECT_EQ(html, "a&lt;b");
}

}  // namespace signal_rich_text_tests
