/*
 * Checks the way from copied HTML to styled runs and back. parseRuns and the two writers are
 * tested alone first; then reformattedHTML and reformattedHTMLExplicit, which put a new text into
 * the styles of existing HTML, and replacedHTML, which changes one paragraph or list item inside a
 * larger field. These three return no value when there is no formatting to carry over or no
 * matching paragraph, which is why the tests assert the optional before reading it. The small
 * normalizing and CSS helpers come last.
 */
#include <gtest/gtest.h>

#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "tests/MarlowCore/richtext/RichTextTestSupport.hpp"

namespace RRH = marlow::richtext::RichRunHTML;
using RRH::InlineStyle;
using StyledRun = RRH::Run;

TEST(RichRunHTML, ReadsStylesByItsOwnRules) {
    // Whole styles are compared, so a field not named in an expected style is pinned as unset:
    // each case also shows what is deliberately not read.
    struct Case {
        const char* html;
        std::vector<StyledRun> expected;
    };
    // Weights from 600 up and "bolder" are bold, 599 is not, and "normal" cancels the bold of a b
    // element. An inner colour replaces the outer one with its letter case kept. A property must
    // match by its full name, so text-decoration-color does not underline, and the unquoted style
    // attribute is not read. Superscript and spoiler markup leave the text plain.
    const InlineStyle bold{.bold = true};
    // An end tag closes the open element even if the names differ, as in the b closed by an i.
    // Elements without content, such as wbr and img, must not open anything, or the later end tag
    // would close the wrong one; br adds no character. Entities are decoded once, so "&amp;lt;"
    // becomes "&lt;" and no further, and the numeric one is left as written. An unfinished tag
    // drops the rest of the text.
    const Case cases[] = {
        {"<b style=\"font-weight:normal\">whole</b>", {{"whole", {}}}},
        {"<strong>s</strong>", {{"s", bold}}},
        {"<span style=\"font-weight:600\">a</span><span style=\"font-weight: 600\">b</span>"
         "<span style=\"font-weight:bolder\">c</span><span style=\"font-weight:599\">d</span>",
         {{"abc", bold}, {"d", {}}}},
        {"<span style=\"color:red\"><b>x</b><span style=\"color:Blue\">y</span></span>",
         {{"x", {.bold = true, .color = "red"}}, {"y", {.color = "Blue"}}}},
        {"<b>x</i>y", {{"x", bold}, {"y", {}}}},
        {"<b>x<wbr>y</b>z", {{"xyz", bold}}},
        {"a<br>b<img src=x><hr><input><meta><x-y/>c", {{"abc", {}}}},
        {"&amp;lt; &#8217; a&nbsp;b", {{"&lt; &#8217; a b", {}}}},
        {"<span style='font-style: italic'>i</span><span style=font-style:italic>n</span>",
         {{"i", {.italic = true}}, {"n", {}}}},
        {"<u>u</u><ins>v</ins><span style=\"text-decoration-line: underline\">w</span>", {{"uvw", {.underline = true}}}},
        {"<span style=\"text-decoration-color:red\">p</span><s>q</s><del>r</del>",
         {{"p", {}}, {"qr", {.strikethrough = true}}}},
        {"<sup>2</sup><span data-is-spoiler>s</span><code>c</code>", {{"2s", {}}, {"c", {.code = true}}}},
        {"<span style=\"background-color:#fff;font-size:10pt;font-family:Arial\">f</span>",
         {{"f", {.background = "#fff", .fontSize = "10pt"}}}},
        {"<font color=\"#f00&amp;\" face=\"Times\">x</font>", {{"x", {.color = "#f00&"}}}},
        {"<!DOCTYPE html><html>t", {{"t", {}}}},
        {"a<b", {{"a", {}}}},
    };
    // With false as second argument font families are ignored, which is why Arial and Times do not
    // show up above.
    for (const auto& c : cases) EXPECT_EQ(RRH::parseRuns(c.html, false), c.expected) << c.html;
    // With true the face attribute is read, and its entity is decoded like those in text.
    EXPECT_EQ(RRH::parseRuns("<font face=\"A&amp;B\">x</font>", true), (std::vector<StyledRun>{{"x", {.fontFamily = "A&B"}}}));
}

TEST(RichRunHTML, Writers) {
    // The nesting order is fixed: link outermost, then strong, then em.
    EXPECT_EQ(RRH::buildHTML({{"hi", {.bold = true, .italic = true, .link = "L"}}}),
              "<a href=\"L\"><strong><em>hi</em></strong></a>");
    EXPECT_EQ(RRH::buildHTML({{"x", {.color = "red", .fontSize = "12px"}}}),
              "<span style=\"color:red;font-size:12px;\">x</span>");
    // Superscript and spoiler have no markup in this output and vanish without a trace; the text
    // itself is escaped.
    EXPECT_EQ(RRH::buildHTML({{"a<b", {.code = true, .strikethrough = true, .superscript = true, .underline = true,
                                       .spoiler = true}}}),
              "<u><s><code>a&lt;b</code></s></u>");
    // The value stands inside a quoted attribute, so a bare quote would end the attribute early.
    EXPECT_EQ(RRH::buildHTML({{"q", {.fontFamily = "\"A\" & B"}}}),
              "<span style=\"font-family:&quot;A&quot; &amp; B;\">q</span>");
    EXPECT_EQ(RRH::buildHTML({}), "");
    // The explicit form spells out normal weight and style even for a plain run, so the text does
    // not inherit them from the place where it is put.
    EXPECT_EQ(RRH::buildExplicitHTML({{"x", {}}}),
              "<span style=\"font-weight:normal;font-style:normal;text-decoration:none;\">x</span>");
    // Underline and strikethrough share one text-decoration declaration, whereas code stays an
    // element inside the span and the link stays outside it.
    EXPECT_EQ(RRH::buildExplicitHTML({{"x", {.bold = true, .code = true, .strikethrough = true, .underline = true,
                                             .link = "u", .color = "red"}}}),
              "<a href=\"u\"><span style=\"font-weight:bold;font-style:normal;text-decoration:underline "
              "line-through;color:red;\"><code>x</code></span></a>");
}

TEST(RichRunHTML, LinksWithQueriesAreNotEscapedTwice) {
    // The link is decoded when read and encoded when written. Keeping the encoded form in the run
    // would turn "&amp;" into "&amp;amp;" on the way out.
    const std::string html = "Read <a href=\"https://e.com/?q=1&amp;r=2\">the doc</a> now";
    auto out = RRH::reformattedHTML(html, "Read the docs now");
    ASSERT_TRUE(out);
    // The added "s" follows the last character of the link text and therefore becomes part of the
    // link.
    EXPECT_EQ(*out, "Read <a href=\"https://e.com/?q=1&amp;r=2\">the docs</a> now");
    auto explicitOut = RRH::reformattedHTMLExplicit(html, "Read the doc now", std::nullopt);
    ASSERT_TRUE(explicitOut);
    EXPECT_NE(explicitOut->find("href=\"https://e.com/?q=1&amp;r=2\""), std::string::npos);
    EXPECT_EQ(explicitOut->find("&amp;amp;"), std::string::npos);
}

TEST(RichRunHTML, RestylingGivesNothingWithoutFormatting) {
    EXPECT_FALSE(RRH::reformattedHTML("<b>x</b>", ""));
    EXPECT_FALSE(RRH::reformattedHTMLExplicit("<b>x</b>", "", "#ffffff"));
    EXPECT_FALSE(RRH::reformattedHTML("<p><span>plain</span> text</p>", "plain texts"));
    EXPECT_FALSE(RRH::reformattedHTMLExplicit("<div>plain</div>", "plains", std::nullopt));
    EXPECT_FALSE(RRH::reformattedHTML("", "x"));
    // The copy is formatted, but no character of it is kept, so the new text would be all plain.
    EXPECT_FALSE(RRH::reformattedHTML("<b>abc</b>", "xyz"));
    // Fonts are not read for compact HTML, so a font alone is no formatting there.
    EXPECT_FALSE(RRH::reformattedHTML("<span style=\"font-family:Arial\">a</span>", "b a"));
}

TEST(RichRunHTML, GoogleDocsParagraph) {
    // The fixture starts with a highlighted "The ", followed by a bold "quick" and an italic,
    // underlined rest. The third argument of the calls below is the page's background colour.
    const std::string docs = richtexttest::fixture("docs-paragraph.html");
    const std::string fonts = "font-size:11pt;font-family:Arial,sans-serif;";
    auto out = RRH::reformattedHTMLExplicit(docs, "The quick brown fox", "#ffffff");
    ASSERT_TRUE(out);
    // The highlighted start is still there, so the page colour is not used and the other spans
    // keep their transparent background.
    EXPECT_EQ(*out,
              "<span style=\"font-weight:normal;font-style:normal;text-decoration:none;color:#000000;"
              "background-color:#ffff00;" + fonts + "\">The </span>"
              "<span style=\"font-weight:bold;font-style:normal;text-decoration:none;color:#000000;"
              "background-color:transparent;" + fonts + "\">quick</span>"
              "<span style=\"font-weight:normal;font-style:italic;text-decoration:underline;color:#000000;"
              "background-color:transparent;" + fonts + "\"> brown fox</span>");

    // The corrected text starts with unhighlighted words: the first span declares the page colour.
    auto dropped = RRH::reformattedHTMLExplicit(docs, "quick brown fox", "#ffffff");
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->starts_with("<span style=\"font-weight:bold;font-style:normal;text-decoration:none;"
                                     "color:#000000;background-color:#ffffff;"));
    // The first and the last occurrence are at the same place, so there is just one.
    EXPECT_EQ(dropped->find("#ffffff"), dropped->rfind("#ffffff"));  // only the first span
    // Without a background to give, or when the copy does not start highlighted, nothing changes.
    auto noBackground = RRH::reformattedHTMLExplicit(docs, "quick brown fox", std::nullopt);
    ASSERT_TRUE(noBackground);
    EXPECT_EQ(noBackground->find("#ffffff"), std::string::npos);
    auto unhighlighted = RRH::reformattedHTMLExplicit("<b>bold</b> <i>it</i>", "it", "#ffffff");
    ASSERT_TRUE(unhighlighted);
    EXPECT_EQ(unhighlighted->find("#ffffff"), std::string::npos);
}

TEST(RichRunHTML, ReplacesOneParagraphOfTheTeamsField) {
    const std::string field = richtexttest::fixture("teams-field.html");
    // The paragraph is found by its plain text, although "&" is encoded in the HTML. The markup
    // around it comes back unchanged, and the strong word and the coloured one keep their styles.
    auto out = RRH::replacedHTML(field, "The release is moved to Fridy & Monday.",
                                 "The release is moved to Friday & Monday.", false);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "<meta charset='utf-8'><div><p>Hi team,</p><p>The <strong>release</strong> is <span "
              "style=\"color:rgb(196, 49, 75);\">moved</span> to Friday &amp; Monday.</p><p>Thanks</p></div>\n");
    // A plain paragraph is rebuilt as its escaped text.
    auto plain = RRH::replacedHTML(field, "Thanks", "Thanks <all>", false);
    // Angle brackets in the replacement are text and must not turn into a tag.
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("<p>Thanks &lt;all&gt;</p>"), std::string::npos);
    EXPECT_FALSE(RRH::replacedHTML(field, "Not there", "x", false));
    EXPECT_FALSE(RRH::replacedHTML(field, "Thanks", "", false));
    // A space and a no-break space normalize to nothing, and an empty search text must not match a
    // paragraph.
    EXPECT_FALSE(RRH::replacedHTML(field, " \u00A0", "x", false));
    // The leading meta tag is never a paragraph.
    EXPECT_FALSE(RRH::replacedHTML("<meta charset='utf-8'>", "charset", "x", false));
}

TEST(RichRunHTML, ReplacesTheFirstMatchingListItem) {
    const std::string field = richtexttest::fixture("list-items.html");
    // The bullet is in both texts but not in the item's HTML, so it is ignored when searching and
    // not written. The paragraph after the list has the same words and stays as it is, because
    // only the first match is replaced.
    auto out = RRH::replacedHTML(field, "\u2022 second pont here", "\u2022 second point here", false);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "<meta charset=\"utf-8\"><ul><li>first point</li><li>second <em>point</em> here</li></ul>"
              "<p>second pont here</p>\n");
}

TEST(RichRunHTML, Normalize) {
    // Ordinary and no-break spaces, line breaks and tabs collapse to one space, zero-width
    // characters disappear without leaving a gap, and the ends are trimmed. "b" and "c" therefore
    // join, while "c" and "d" stay apart.
    EXPECT_EQ(RRH::detail::normalize(" a&nbsp;\u00A0b\u200B\uFEFFc\u2060\n\td "), "a bc d");
    // Property names have to match in full: neither the tail of background-color nor the start of
    // text-decoration-line will do.
    EXPECT_EQ(RRH::detail::cssValue("color", "background-color:red"), std::nullopt);
    EXPECT_EQ(RRH::detail::cssValue("text-decoration", "text-decoration-line:underline"), std::nullopt);
    // A declaration without a colon is passed over, blanks around name and value are trimmed, and
    // the value keeps its letter case.
    EXPECT_EQ(RRH::detail::cssValue("color", "x; color :  Red  ;"), "Red");
}
