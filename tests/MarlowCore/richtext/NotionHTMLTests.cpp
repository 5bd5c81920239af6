/*
 * Pins down how an HTML fragment becomes styled text runs and how runs become HTML again.
 * parseRuns reads the fragment, buildHTML writes runs in a fixed nesting of tags, and
 * reformattedHTML joins the two by laying the old styles over a corrected text. The odd results in
 * the tables are deliberate expectations about a simple tag scanner, so a stricter parser would
 * fail them. The helpers for attributes, CSS and entities are tested directly at the end.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/NotionRichText.hpp"

namespace NRT = marlow::richtext::NotionRichText;
using NRT::InlineStyle;
using StyledRun = NRT::Run;

namespace {

// Gives the nested braces in the table below a definite element type, so they are read as a list
// of runs.
std::vector<StyledRun> runs(std::initializer_list<StyledRun> list) { return list; }

}  // namespace

TEST(NotionHTML, ParsesInlineRunsByTheFragmentsRules) {
    // Neighbouring pieces with equal style join into one run, even across paragraphs, and tags
    // without text produce no run.
    struct Case {
        const char* html;
        bool extended;
        std::vector<StyledRun> expected;
    };
    const InlineStyle bold{.bold = true};
    // Bold starts at weight 600, so 599 stays plain, and a normal weight cancels the b element. A
    // spoiler attribute counts by its presence, even with the value "false". Underline, colour,
    // font size and family are read only when extended is true; without it the underlined "u" and
    // the red "r" merge into "ur". Colours are lowercased, a face attribute wins over the CSS
    // family, and CSS on a paragraph element is ignored where the same CSS on a span counts. Text
    // entities are decoded once, and numeric ones are left alone.
    const Case cases[] = {
        {"", false, {}},
        {"<p><span></span></p>", false, {}},
        {"a &amp; b&nbsp;c", false, runs({{"a & b c", {}}})},
        {"<b>a</b>b", false, runs({{"a", bold}, {"b", {}}})},
        {"<b>a</b><b>b</b>", false, runs({{"ab", bold}})},
        {"<p>a</p><p>b</p>", false, runs({{"ab", {}}})},
        // A closing tag pops whatever is on top; a stray one does nothing.
        {"</i>x<b>y</i>z", false, runs({{"x", {}}, {"y", bold}, {"z", {}}})},
        {"<b>x<i>y</b>z", false, runs({{"x", bold}, {"y", {.bold = true, .italic = true}}, {"z", bold}})},
        // Void and self-closing tags push nothing; an unclosed element stays open.
        {"<b>x<br>y<img src='a'/>z</b>w", false, runs({{"xyz", bold}, {"w", {}}})},
        {"<b>x<wbr>y</b>z", false, runs({{"xyz", bold}})},
        // ">" inside a quoted value ends the tag early.
        {"<a title=\"a>b\" href=\"u\">x</a>", false, runs({{"b\" href=\"u\">x", {}}})},
        {"<b style=\"font-weight:normal\">x</b>", false, runs({{"x", {}}})},
        {"<span style=\"font-weight: 600\">x</span><span style=\"font-weight:599\">y</span>", false,
         runs({{"x", bold}, {"y", {}}})},
        {"<span class=\"notion-inline-code-container\">c</span><i style=\"font-family: monospace\">m</i>", false,
         runs({{"c", {.code = true}}, {"m", {.italic = true, .code = true}}})},
        {"<span data-is-spoiler=\"false\">s</span>", false, runs({{"s", {.spoiler = true}}})},
        {"<sup>2</sup><span style=\"vertical-align:super\">3</span>", false, runs({{"2", {.superscript = true}}, {"3", {}}})},
        {"<u>u</u><span style=\"color:red\">r</span>", false, runs({{"ur", {}}})},
        {"<u>u</u><span style=\"color:Red\">r</span>", true, runs({{"u", {.underline = true}}, {"r", {.color = "red"}}})},
        {"<p style=\"color:red;font-family:Georgia;font-size:14px\">x</p>", true, runs({{"x", {}}})},
        {"<span style=\"font-family:Georgia;font-size:14px\">x</span>", true,
         runs({{"x", {.fontSize = "14px", .fontFamily = "Georgia"}}})},
        {"<font face=\"Times\" style=\"font-family:Arial\">x</font>", true, runs({{"x", {.fontFamily = "Times"}}})},
        {"&amp;nbsp; &#8217;", false, runs({{"&nbsp; &#8217;", {}}})},
        {"<!-- note -->a<!--\nspans -->b", false, runs({{"ab", {}}})},
    };
    for (const auto& c : cases) {
        auto got = NRT::parseRuns(c.html, c.extended);
        EXPECT_EQ(got, c.expected) << c.html;
    }
}

TEST(NotionHTML, CommentSpanningALineStays) {
    // The comment pattern does not cross lines, so its tags are read as tags and its text kept.
    auto got = NRT::parseRuns("a<!--x\ny-->b", false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "ab");
}

TEST(NotionHTML, LinksAreDecodedOnReadAndEscapedOnceOnWrite) {
    // Unlike in text, numeric entities in a link are decoded. All three spellings become plain
    // characters on reading, and writing uses the named form alone, so the numeric ampersand comes
    // back as a named one.
    const std::string html = "<a href=\"https://e.com/s?q=a&amp;page=2&#38;x=&#x31;\">see</a>";
    auto parsed = NRT::parseRuns(html, false);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].style.link, "https://e.com/s?q=a&page=2&x=1");
    EXPECT_EQ(NRT::buildHTML(parsed), "<a href=\"https://e.com/s?q=a&amp;page=2&amp;x=1\">see</a>");

    // An unchanged link round-trips byte for byte.
    const std::string plainLink = "<a href=\"https://e.com/?a=1&amp;b=2\">x</a>";
    EXPECT_EQ(NRT::buildHTML(NRT::parseRuns(plainLink, false)), plainLink);
    auto again = NRT::reformattedHTML(plainLink, "x", false, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, plainLink);

    auto face = NRT::parseRuns("<font face=\"A&amp;B\">x</font>", true);
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(face[0].style.fontFamily, "A&B");
}

TEST(NotionHTML, BuildsWrappersInTheirOrder) {
    // With every style set, the expected string shows the whole nesting: link outermost, then the
    // CSS span, spoiler, bold, italic, underline, superscript, strikethrough, and code next to the
    // text. Quotes inside attribute values are escaped too.
    const InlineStyle all{.bold = true, .italic = true, .code = true, .strikethrough = true, .superscript = true,
                          .underline = true, .spoiler = true, .link = "L", .color = "a\"b", .fontSize = "12px",
                          .fontFamily = "F&G"};
    EXPECT_EQ(NRT::buildHTML({{"hi", {.bold = true, .italic = true, .link = "L"}}}),
              "<a href=\"L\"><strong><em>hi</em></strong></a>");
    EXPECT_EQ(NRT::buildHTML({{"x", all}}),
              "<a href=\"L\"><span style=\"color:a&quot;b;font-size:12px;font-family:F&amp;G\"><span "
              "data-is-spoiler=\"\"><strong><em><u><sup><s><code>x</code></s></sup></u></em></strong></span></span></a>");
    // A run with empty text still writes its tags.
    EXPECT_EQ(NRT::buildHTML({{"a < b & c", {}}, {"", {.bold = true}}}), "a &lt; b &amp; c<strong></strong>");
    // The background field is not written out, so a run with nothing else set is bare text.
    EXPECT_EQ(NRT::buildHTML({{"x", {.background = "red"}}}), "x");
    EXPECT_EQ(NRT::buildHTML({}), "");
}

TEST(NotionHTML, PlainText) {
    EXPECT_EQ(NRT::plainText("<p>One</p><p>Two</p>"), "One\nTwo");
    // Line breaks and closing block tags each add a newline, and newlines at both ends are
    // trimmed. The three in the middle come from the closing div, the literal newline and the
    // upper-case break.
    EXPECT_EQ(NRT::plainText("<br><div>a</div>\n<BR/><ul><li>b</li></ul><br />"), "a\n\n\nb");
    EXPECT_EQ(NRT::plainText("<td>x</td><span>y</span>"), "xy");
    EXPECT_EQ(NRT::plainText("<H2 >T</H2 >x"), "T\nx");
}

// Nothing comes back for an empty correction, for a source without styling, or when no styled text
// survives the correction. Otherwise unchanged words keep their style and the corrected ones fit
// in around them.
TEST(NotionHTML, ReformattedHTML) {
    EXPECT_FALSE(NRT::reformattedHTML("<b>x</b>", "", false, false));
    EXPECT_FALSE(NRT::reformattedHTML("<p><span>plain words</span></p>", "plain word", false, false));
    EXPECT_FALSE(NRT::reformattedHTML("<b>abc</b>", "xyz", false, false));  // nothing kept
    auto out = NRT::reformattedHTML("Hello <b>big</b> wrld", "Hello big world", false, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "Hello <strong>big</strong> world");
    // Extended styles on: a colour survives; off: a colour alone is nothing to keep.
    EXPECT_FALSE(NRT::reformattedHTML("<span style=\"color:red\">red</span> text", "red texts", true, false));
    auto coloured = NRT::reformattedHTML("<span style=\"color:red\">red</span> text", "red texts", true, true);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(*coloured, "<span style=\"color:red\">red</span> texts");
}

TEST(NotionHTML, AttributeAndCSSHelpers) {
    namespace D = NRT::detail;
    EXPECT_EQ(D::attributeValue("style", "span data-style=\"x\" style='y'"), "x");  // no word boundary
    EXPECT_EQ(D::attributeValue("style", "span style='y'"), "y");
    // An unquoted value reads as empty.
    EXPECT_EQ(D::attributeValue("style", "span style=y"), "");
    EXPECT_EQ(D::attributeValue("href", "a href = \"u\""), "u");
    // Property names are compared whole, so background-color does not answer for color.
    EXPECT_EQ(D::cssValue("color", "background-color:red;color: blue"), "blue");
    // The first matching declaration decides: its blank value gives no result, and the later blue
    // is not tried.
    EXPECT_EQ(D::cssValue("color", "color: ;color:blue"), std::nullopt);
    EXPECT_EQ(D::cssValue("font-family", "font-family:a:b"), "a:b");
    EXPECT_EQ(D::cssColor("background-color:red"), std::nullopt);
    EXPECT_TRUE(D::fontWeightIsBold("font-weight:bolder"));
    // An inherited weight is neither bold nor explicitly non-bold, so the two checks are not
    // opposites.
    EXPECT_FALSE(D::fontWeightIsBold("font-weight:inherit"));
    EXPECT_FALSE(D::fontWeightIsExplicitlyNonBold("font-weight:inherit"));
    EXPECT_TRUE(D::fontWeightIsExplicitlyNonBold("font-weight: lighter"));
    // Decoding is a single pass: the ampersand it produces is not joined with the following "lt;"
    // to make another entity.
    EXPECT_EQ(D::decodeEntities("&amp;lt; &quot;&#39;&apos;&gt;"), "&lt; \"''>");
}
