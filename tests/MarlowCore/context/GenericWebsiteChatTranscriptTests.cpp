/*
 * Checks how a chat transcript is read from the layout around a focused field: rows of messages in
 * two columns, the right one being the user's. A configurable page builder produces a layout that
 * reads correctly by default, and the tests move one measurement at a time across a limit. Reading
 * starts at the focused field and looks outward through its enclosing groups, and the result holds
 * the turns in order and can render them as context text. The last test calls the helpers that
 * find a message body within a single row directly.
 */
#include <gtest/gtest.h>

#include "MarlowCore/context/GenericWebsiteChatTranscript.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace generic_website_chat_transcript_tests {

using namespace marlow::context;
using testsupport::AXNode;
namespace Transcript = GenericWebsiteChatTranscript;

namespace {

struct Tree {
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
};

// Takes a finished fixture, so the recorded page and the built ones share the same walk to the
// focused node. The fixture must have a focused node, since its path is read directly.
Tree make(const veilo::AXFixture& fixture) {
    Tree t{veilo::RecordedAXElement::make(fixture.axTree), nullptr};
    std::shared_ptr<veilo::RecordedAXElement> at = t.root;
    for (auto index : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(index)];
    t.focused = at;
    return t;
}

// Tests override single values with designated initializers, which C++ requires in declaration
// order, so reordering these fields breaks the calls.
struct Chat {
    int rows = 6;
    double panelWidth = 700, panelHeight = 1200;
    double rowWidth = 650, rowHeight = 40, gap = 4;
    double rightOffset = 300;            // how far right the user's bodies start
    double lastRowTopShift = 0;          // moves the last row's top (negative: up into the previous row)
    double lastRowBottomBelowField = -1; // when >= 0, the last row ends this far below the field's top
    // When set, it replaces the default text area completely, including its frame, so it has to
    // work out the row's position itself.
    std::function<AXNode(int)> body = {};  // the row's content
};

Tree chat(const Chat& c) {
    std::vector<AXNode> rows;
    double y = 10;
    // The field starts 14 below the normal bottom of the last row. With two rows, the last one
    // spans 54 to 94 and the field starts at 108.
    double fieldTop = 10 + c.rows * (c.rowHeight + c.gap) + 10;
    for (int i = 0; i < c.rows; ++i) {
        double top = y, height = c.rowHeight;
        if (i == c.rows - 1) {
            // The shift has to come before the height is computed, because the height is measured
            // from the shifted top to the wanted bottom. With two rows and a value of 8, the
            // height is 108 + 8 - 54 = 62.
            top += c.lastRowTopShift;
            if (c.lastRowBottomBelowField >= 0) height = fieldTop + c.lastRowBottomBelowField - top;
        }
        // Odd rows belong to the user. With the default offset their bodies start at 320 and those
        // of even rows at 20.
        const double bodyX = i % 2 ? 20 + c.rightOffset : 20;
        AXNode content = c.body ? c.body(i) : AXNode("AXTextArea").value("message " + std::to_string(i)).frame(bodyX, top + 5, 250, 30);
        rows.push_back(AXNode("AXGroup").frame(10, top, c.rowWidth, height).children({content}));
        // Advances by the nominal row height, so changes to the last row do not move anything
        // else.
        y += c.rowHeight + c.gap;
    }
    const AXNode container = AXNode("AXGroup").frame(5, 5, c.panelWidth - 10, c.panelHeight * 0.7).children(rows);
    const AXNode field = AXNode("AXTextArea").frame(10, fieldTop, 600, 40).focus();
    // The window is larger than each panel size tried below, so the panel's own frame is what the
    // limits are tested on.
    return make(testsupport::makeFixture("Browser", "com.google.Chrome",
                                         AXNode("AXWindow").frame(0, 0, 4000, 2000).children({
                                             AXNode("AXGroup").frame(0, 0, c.panelWidth, c.panelHeight).children({container, field}),
                                         })));
}

}  // namespace

TEST(GenericWebsiteChatTranscript, RecordedPageGivesTheTranscript) {
    auto fixture = veilo::AXFixture::load(MARLOW_FIXTURES_DIR "/context/web-chat.json");
    // Stops the test here with the load error, before the fixture is dereferenced.
    ASSERT_TRUE(fixture) << fixture.error().describe();
    const auto tree = make(*fixture);
    const auto result = Transcript::read(tree.focused);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->turns.size(), 6u);
    // The recorded chat alternates between the two people, starting on the left, so odd turns are
    // the user's.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(result->turns[i].isRight, i % 2 == 1) << i;
    EXPECT_EQ(result->context(), *fixture->expect->context);
}

TEST(GenericWebsiteChatTranscript, ColumnsRowCountsAndGaps) {
    EXPECT_TRUE(Transcript::read(chat({}).focused));
    EXPECT_FALSE(Transcript::read(chat({.rightOffset = 0}).focused));  // one column: no sides
    // Between 2 and 20 rows are accepted; the checks around this one try one value past each end.
    EXPECT_EQ(Transcript::read(chat({.rows = 20}).focused)->turns.size(), 20u);
    EXPECT_FALSE(Transcript::read(chat({.rows = 21}).focused));
    EXPECT_FALSE(Transcript::read(chat({.rows = 1}).focused));
    // A row may start 12 pt above the previous row's bottom, not 12.5.
    EXPECT_TRUE(Transcript::read(chat({.rows = 2, .lastRowTopShift = -16}).focused));
    // The second row normally starts at 54, which is 4 below the first row's bottom at 50. A shift
    // of -16 puts it at 38, exactly 12 above that bottom, and -16.5 puts it at 37.5, just past the
    // limit.
    EXPECT_FALSE(Transcript::read(chat({.rows = 2, .lastRowTopShift = -16.5}).focused));
    // A row may end 8 pt below the field's top, not 9.
    EXPECT_TRUE(Transcript::read(chat({.rows = 2, .lastRowBottomBelowField = 8}).focused));
    // The field's top is at 108, so the last row may reach 116, and here it reaches 117.
    EXPECT_FALSE(Transcript::read(chat({.rows = 2, .lastRowBottomBelowField = 9}).focused));
}

TEST(GenericWebsiteChatTranscript, PanelSizes) {
    // The largest accepted panel, 3000 by 1800. The next two checks each go one point past a
    // limit, first in width and then in height.
    EXPECT_TRUE(Transcript::read(chat({.panelWidth = 3000, .panelHeight = 1800, .rowWidth = 1600, .rightOffset = 800}).focused));
    EXPECT_FALSE(Transcript::read(chat({.panelWidth = 3001, .panelHeight = 1800, .rowWidth = 1600, .rightOffset = 800}).focused));
    EXPECT_FALSE(Transcript::read(chat({.panelWidth = 700, .panelHeight = 1801}).focused));

    // A panel too wide is skipped and the next enclosing group is tried.
    auto fixture = testsupport::makeFixture(
        "Browser", "com.google.Chrome",
        AXNode("AXWindow").children({AXNode("AXGroup").frame(0, 0, 3000, 1800).children({
            AXNode("AXGroup").frame(0, 0, 3001, 1000).children({
                AXNode("AXGroup").frame(5, 5, 1700, 500).children({
                    AXNode("AXGroup").frame(10, 10, 1600, 40).children({AXNode("AXTextArea").value("left").frame(20, 15, 250, 30)}),
                    AXNode("AXGroup").frame(10, 60, 1600, 40).children({AXNode("AXTextArea").value("right").frame(900, 65, 250, 30)}),
                }),
                AXNode("AXTextArea").frame(10, 600, 600, 40).focus(),
            }),
        })}));
    // The inner group is 3001 wide and is passed over, and the outer one of exactly 3000 by 1800
    // gives the transcript. The rows lie deeper inside the skipped group and are still found.
    const auto nested = make(fixture);
    const auto result = Transcript::read(nested.focused);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->context(), "SENDER|MESSAGE\n[OTHER]|left\n[USER]|right");
}

TEST(GenericWebsiteChatTranscript, RenderingKeepsTheLastTwelveAndCutsBodies) {
    // The callback repeats the builder's own row positions: row i starts at 10 + i * 44 and its
    // body 5 lower. Row 14 is even, so the long text is on the left and belongs to the other
    // person.
    const auto result = Transcript::read(chat({.rows = 15, .body = [](int i) {
        const std::string text = i == 14 ? std::string(700, 'z') : "turn " + std::to_string(i);
        return AXNode("AXTextArea").value(text).frame(i % 2 ? 320 : 20, 15 + i * 44, 250, 30);
    }}).focused);
    ASSERT_TRUE(result);
    // The turns keep the full body; the cut to 600 characters is made when the context is
    // rendered.
    EXPECT_EQ(result->turns.back().body.size(), 700u);
    const std::string context = result->context();
    // A header and twelve turns without a trailing newline contain twelve line breaks. Of turns 0
    // to 14 the last twelve are 3 to 14, so the first one shown is turn 3, an odd one and
    // therefore the user's.
    EXPECT_EQ(std::count(context.begin(), context.end(), '\n'), 12);
    EXPECT_TRUE(context.starts_with("SENDER|MESSAGE\n[USER]|turn 3\n"));
    EXPECT_TRUE(context.ends_with("\n[OTHER]|" + std::string(600, 'z')));
}

TEST(GenericWebsiteChatTranscript, MessageBodyRules) {
    // Builds a single row as the root element. These helpers work on a row alone, so neither a
    // window nor a focused field is needed.
    auto row = [](AXNode content) {
        return veilo::RecordedAXElement::make(AXNode("AXGroup").frame(0, 0, 600, 80).children({std::move(content)}).build());
    };
    auto rowOf = [](std::vector<AXNode> kids) { return veilo::RecordedAXElement::make(AXNode("AXGroup").frame(0, 0, 600, 80).children(kids).build()); };
    // Two text areas: not the text-area rule; the topmost static text instead.
    const auto two = rowOf({AXNode("AXTextArea").value("one").frame(0, 10, 100, 20), AXNode("AXTextArea").value("two").frame(0, 40, 100, 20),
                            AXNode("AXStaticText").value("caption").frame(0, 5, 100, 10)});
    EXPECT_EQ(Transcript::messageBody(two, false)->body, "caption");

    // Image-backed log rows: the last child's one named image, with its references decoded.
    const auto image = rowOf({AXNode("AXStaticText").value("Ana").frame(0, 0, 50, 10),
                              AXNode("AXGroup").frame(100, 0, 400, 60).children({
                                  AXNode("AXImage").description("Tom &amp; Jerry &amp;lt;3 &#39;hi&#39;").frame(110, 5, 300, 50)})});
    // "&amp;lt;3" first becomes "&lt;3" and then "<3", so the result of decoding the ampersand has
    // to be decoded again.
    EXPECT_EQ(Transcript::messageBody(image, true)->body, "Tom & Jerry <3 'hi'");
    // Without the flag the image's description is ignored and the row's static text is used.
    EXPECT_EQ(Transcript::messageBody(image, false)->body, "Ana");

    // Sole region: one static-text-only group; two such groups are no sole region.
    const auto region = row(AXNode("AXGroup").children({AXNode("AXStaticText").value("a").frame(0, 0, 10, 10),
                                                       AXNode("AXStaticText").value("b c").frame(20, 0, 30, 10)}));
    const auto sole = Transcript::soleTextRegion(region);
    ASSERT_TRUE(sole);
    // The one-character "a" is kept here, whereas staticTexts drops such texts.
    EXPECT_EQ(sole->body, "a b c");
    // The frame is the union of both texts: 0 to 10 and 20 to 50 together give a width of 50.
    EXPECT_EQ(sole->frame, platform::Rect::make(0, 0, 50, 10));
    const auto regions = rowOf({AXNode("AXGroup").children({AXNode("AXStaticText").value("first").frame(0, 0, 100, 10)}),
                                AXNode("AXGroup").children({AXNode("AXStaticText").value("second").frame(0, 20, 100, 10)})});
    EXPECT_FALSE(Transcript::soleTextRegion(regions));

    // Body block with short trailing lines.
    const auto blocks = rowOf({AXNode("AXGroup").frame(0, 0, 500, 40).children({
                                   AXNode("AXGroup").children({AXNode("AXStaticText").value("body line two").frame(0, 20, 200, 15),
                                                               AXNode("AXLink").title("x")}),
                                   AXNode("AXStaticText").value("body line one").frame(0, 0, 200, 15)}),
                               AXNode("AXGroup").frame(0, 50, 200, 20).children({AXNode("AXStaticText").value("12:30").frame(0, 50, 40, 15),
                                                                                  AXNode("AXButton").title("React")})});
    // Lines are ordered by their position on the page and not by tree order: "body line two" comes
    // first in the tree but lies at 20, below the line at 0. The time in the second block and the
    // titles of the link and button stay out of the body.
    EXPECT_EQ(Transcript::messageBody(blocks, false)->body, "body line one body line two");

    // One-character texts are never collected.
    EXPECT_TRUE(Transcript::staticTexts(row(AXNode("AXStaticText").value("x").frame(0, 0, 10, 10))).empty());
    // Text inside a button is a control's label, so a row holding nothing else has no body.
    EXPECT_FALSE(Transcript::messageBody(row(AXNode("AXButton").children({AXNode("AXStaticText").value("Reply").frame(0, 0, 50, 10)})), false));
    // Tabs, newlines and the Unicode line separator U+2028 count as whitespace; runs become one
    // space and the ends are trimmed.
    EXPECT_EQ(Transcript::clean("  a\n\tb  c\u2028 "), "a b c");
}

}  // namespace generic_website_chat_transcript_tests
