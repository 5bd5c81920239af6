/*
 * Checks how GenericWebsiteObservation::read turns a focused field inside a web area into a text
 * block: header lines for the focus and the user's own texts, then lines for the page's items, or
 * text from a recognition callback when the items say too little. Most tests build an element tree
 * with page(), hand its focused element to read() and compare the block, using bodyLines() where
 * the header is of no interest. One test goes through RecordedAXSource and a fixture file instead.
 * The recognition tests pass a lambda that notes the rectangles it is asked for, so they see when
 * and where recognition runs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/GenericWebsiteObservation.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Text.hpp"
#include "tests/support/AXFixtureBuilder.hpp"

namespace website_observation_read_tests {
using namespace marlow;
using namespace marlow::context;
using testsupport::AXNode;

namespace {

// A page: window > web area (0,100 1000×700) > the given children; the focused node is marked.
struct Page {
    // Owned here so that the ancestors of the focused element live as long as the Page; read()
    // starts from the focused element and has to find the web area above it.
    std::shared_ptr<veilo::RecordedAXElement> root;
    veilo::AXSourceElementPtr focused;
};

// Exactly one child has to be marked with focus(): the fixture stores the focused node as a path
// of child indexes, and the loop follows that path down from the root to reach the same node in
// the recorded tree.
Page page(std::vector<AXNode> children, AXNode area = AXNode("AXWebArea").frame(0, 100, 1000, 700)) {
    auto fixture = testsupport::makeFixture("Browser", "com.google.Chrome",
                                            AXNode("AXWindow").frame(0, 0, 1000, 800).children({area.children(std::move(children))}));
    Page p{veilo::RecordedAXElement::make(fixture.axTree), nullptr};
    std::shared_ptr<veilo::RecordedAXElement> at = p.root;
    for (auto index : fixture.focused->path) at = at->childElements()[static_cast<std::size_t>(index)];
    p.focused = at;
    return p;
}

// The field spans 650 to 690 vertically, so the default web area (100 to 800) has 550 points above
// it and 110 below it.
AXNode field() { return AXNode("AXTextArea").placeholder("Message").value("hi").frame(100, 650, 600, 40).focus(); }

// Drops the three kinds of header line by their prefix and returns the rest in order.
std::vector<std::string> bodyLines(const std::string& block) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes block.size(), so an empty block gives one empty line and a block ending
    // in a line break gives an empty last line. A comparison therefore notices a stray break.
    while (start <= block.size()) {
        const auto end = block.find('\n', start);
        const std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.starts_with("WEBSITE_OBSERVATION") && !line.starts_with("FOCUS|") && !line.starts_with("OWN_TEXT|")) out.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(WebsiteObservationRead, RecordedSourceMatchesTheFixture) {
    CodaCaretTracker coda;
    auto source = accessibility::RecordedAXSource::load(MARLOW_FIXTURES_DIR "/context/browser-observation.json", coda);
    ASSERT_TRUE(source) << source.error().describe();
    const auto& expected = (*source)->fixture().expect->websiteObservation;
    ASSERT_TRUE(expected);
    EXPECT_EQ((*source)->getWebsiteObservation((*source)->systemWideFocusedElement(), {"first one", "second\n  text", "third"}), *expected);
}

// Every case has to give an empty string, which tells a caller that there is no observation. The
// cases fail for different reasons: no web area, no usable frame, or no item to list.
TEST(WebsiteObservationRead, NothingToObserve) {
    // Not inside a web area.
    auto outside = veilo::RecordedAXElement::make(AXNode("AXWindow").children({AXNode("AXGroup").children({field()})}).build());
    EXPECT_EQ(GenericWebsiteObservation::read(outside->childElements()[0]->childElements()[0], {}), "");
    // A web area without a frame; a field with a frame that is not a number.
    auto noFrame = page({field(), AXNode("AXStaticText").value("Text").frame(0, 100, 100, 20)}, AXNode("AXWebArea"));
    EXPECT_EQ(GenericWebsiteObservation::read(noFrame.focused, {}), "");
    auto nanField = page({AXNode("AXTextArea").frame(NAN, 650, 600, 40).focus(), AXNode("AXStaticText").value("Text").frame(0, 200, 100, 20)});
    EXPECT_EQ(GenericWebsiteObservation::read(nanField.focused, {}), "");
    // Nothing qualifies and nothing is recognised: no block with a header only.
    auto empty = page({field(), AXNode("AXGroup").frame(0, 100, 1000, 100)});
    // An own text alone does not make a block: "sent" is passed here and the result is still
    // empty.
    EXPECT_EQ(GenericWebsiteObservation::read(empty.focused, {"sent"}), "");
}

// The numbers after the role are the item's centre in percent of the web area. A frame at (0,100)
// of 100×70 has its centre 50 of 1000 across and 35 of 700 down, hence (5,5). All items share one
// top edge, so the lines also show that ties keep tree order.
TEST(WebsiteObservationRead, ItemsLabelsAndControls) {
    auto p = page({
        field(),
        AXNode("AXButton").title("Send").frame(0, 100, 100, 70),
        AXNode("AXTextField").value("hi").placeholder("Message").frame(0, 100, 100, 70),
        AXNode("AXButton").title("Menu").frame(0, 100, 100, 70).children({AXNode("AXLink").title("Inner").frame(0, 100, 100, 70)}),
        AXNode("AXLink").title("Home").frame(0, 100, 100, 70).children({AXNode("AXStaticText").value("Home text").frame(0, 100, 100, 70)}),
        AXNode("AXImage").description(std::string(26, 'i')).frame(0, 100, 100, 70),
        AXNode("AXImage").description(std::string(25, 'j')).frame(0, 100, 100, 70),
        AXNode("AXStaticText").value("thin").frame(0, 100, 3, 70),
        AXNode("AXStaticText").value("overlaps by 3").frame(-97, 100, 100, 70),
        AXNode("AXStaticText").value("sticks out").frame(-96, 100, 100, 70),
        AXNode("AXStaticText").value("infinite").frame(INFINITY, 100, 100, 70),
    });
    const auto lines = bodyLines(GenericWebsiteObservation::read(p.focused, {}));
    // "Inner" and "Home text" are missing because a button or link stands for its children.
    // "overlaps by 3" shows 3 points (-97 + 100) and is left out, while "sticks out" shows 4 and
    // stays. Its centre is at -46, or -4.6 percent, which is cut to -4 and not rounded to -5.
    const std::vector<std::string> expected{
        "AXButton(5,5)|Send",  "AXTextField(5,5) name=Message|hi", "AXButton(5,5)|Menu", "AXLink(5,5)|Home",
        "AXImage(5,5)|" + std::string(26, 'i'), "AXImage(5,5)|" + std::string(25, 'j'), "AXStaticText(-4,5)|sticks out",
    };
    EXPECT_EQ(lines, expected);
}

// Choice and output follow different orders: items are chosen by nearness to the field, content
// before controls, and then printed by top edge.
TEST(WebsiteObservationRead, BudgetKeepsNearContentFirst) {
    std::vector<AXNode> nodes{field()};
    // Far content first in the tree, then near content; a long item that cannot fit.
    for (int i = 0; i < 30; ++i) nodes.push_back(AXNode("AXStaticText").value(std::string(80, 'f')).frame(0, 110, 100, 10));
    nodes.push_back(AXNode("AXStaticText").value(std::string(400, 'L')).frame(0, 600, 100, 10));
    for (int i = 0; i < 3; ++i) nodes.push_back(AXNode("AXStaticText").value("near " + std::to_string(i)).frame(0, 640, 100, 10));
    nodes.push_back(AXNode("AXButton").title("Control").frame(0, 660, 100, 10));
    auto p = page(nodes);
    const auto block = GenericWebsiteObservation::read(p.focused, {});
    // The far lines alone would break the limit: "AXStaticText(5,2)|" is 18 characters and the
    // text 80, so 30 lines make 2940.
    EXPECT_LE(platform::Text::graphemeCount(block), 1750u);
    EXPECT_NE(block.find("near 0"), std::string::npos);
    EXPECT_NE(block.find(std::string(400, 'L')), std::string::npos);  // nearer than the far lines
    EXPECT_EQ(block.find("Control"), std::string::npos);               // content before controls
    // Far lines fill what is left, each one whole.
    const auto lines = bodyLines(block);
    EXPECT_GT(lines.size(), 5u);
    // There are 34 content items (30 far, 1 long, 3 near), so fewer than 34 lines means that some
    // far ones were left out.
    EXPECT_LT(lines.size(), 34u);
    EXPECT_TRUE(lines.back().starts_with("AXStaticText(5,77)|near"));  // reading order: by top edge
}

TEST(WebsiteObservationRead, RecognitionFallback) {
    std::vector<platform::Rect> asked;
    // The letter and the END number depend on how many calls were noted, so asked has to be
    // cleared before a part that expects 'a' and END1 again.
    auto ocr = [&](platform::Rect r) {
        asked.push_back(r);
        return std::string(1000, asked.size() == 1 ? 'a' : 'b') + "\nEND" + std::to_string(asked.size());
    };
    // Content lines of 79 characters call recognition; 80 do not.
    auto withContent = [&](std::size_t lineLength) {
        // The prefix is 18 characters, so a line of 79 has 61 characters of text and a line of 80
        // has 62. The frame below has to give (5,5) for this to hold.
        const std::size_t textLength = lineLength - std::string("AXStaticText(5,5)|").size();
        return page({field(), AXNode("AXStaticText").value(std::string(textLength, 'c')).frame(0, 100, 100, 70)});
    };
    auto p79 = withContent(79);
    EXPECT_NE(GenericWebsiteObservation::read(p79.focused, {}, ocr).find("\nOCR|"), std::string::npos);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], platform::Rect::make(0, 100, 1000, 550));  // above the field first
    // The part below starts at the field's bottom edge, 650 + 40 = 690, and ends with the web area
    // at 800.
    EXPECT_EQ(asked[1], platform::Rect::make(0, 690, 1000, 110));
    asked.clear();
    auto p80 = withContent(80);
    EXPECT_EQ(GenericWebsiteObservation::read(p80.focused, {}, ocr).find("\nOCR|"), std::string::npos);
    EXPECT_TRUE(asked.empty());

    // Recognition that returns only white space leaves the item lines.
    auto blank = [](platform::Rect) { return std::string(" \n\t"); };
    EXPECT_NE(GenericWebsiteObservation::read(p79.focused, {}, blank).find("AXStaticText(5,5)|"), std::string::npos);

    // Two texts and a header of 200 characters: each line keeps the last 769 characters.
    asked.clear();
    auto p = page({AXNode("AXTextArea").placeholder(std::string(100, 'p')).frame(100, 650, 600, 40).focus()});
    const auto block = GenericWebsiteObservation::read(p.focused, {std::string(53, 'o')}, ocr);
    const auto lines = bodyLines(block);
    ASSERT_EQ(lines.size(), 2u);
    const std::string head = block.substr(0, block.find("\nOCR|"));
    // 19 for the first line, 1 break, 17 for "FOCUS|AXTextArea ", 100 for the placeholder, 1
    // break, 9 for "OWN_TEXT|" and 53 for the text make 200.
    EXPECT_EQ(head.size(), 200u);
    // The recognised text is 1005 characters once its line break has become a space. Its first 236
    // are cut and the end stays: 764 letters plus " END1" make 769.
    EXPECT_EQ(lines[0], "OCR|" + std::string(764, 'a') + " END1");
    EXPECT_EQ(lines[1], "OCR|" + std::string(764, 'b') + " END2");
}

TEST(WebsiteObservationRead, OwnTextsAndFocusLine) {
    auto p = page({field(), AXNode("AXStaticText").value("Something on the page").frame(0, 100, 100, 70)});
    const std::string long200(200, 'x');
    // Of three own texts the last two are kept. Line breaks become spaces, so a text cannot start
    // a line of its own, and 200 characters are cut to 180.
    const auto block = GenericWebsiteObservation::read(p.focused, {"one", "two\nlines", long200});
    EXPECT_TRUE(block.starts_with("WEBSITE_OBSERVATION\nFOCUS|AXTextArea Message\nOWN_TEXT|two lines\nOWN_TEXT|" + std::string(180, 'x') + "\n"));
    const auto single = GenericWebsiteObservation::read(p.focused, {"only"});
    EXPECT_TRUE(single.starts_with("WEBSITE_OBSERVATION\nFOCUS|AXTextArea Message\nOWN_TEXT|only\nAXStaticText"));
}

}  // namespace website_observation_read_tests
