// Limits of the geometric walk and of the generic page reader that the recorded fixtures under
// fixtures/ax/ladder do not show: ancestor and character caps, control characters, recognition of
// empty bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/AXFixtureBuilder.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace conversation_walk_tests {

using namespace marlow;
using namespace marlow::accessibility;
using namespace veilo;
using testsupport::AXNode;

namespace {

constexpr double noFloor = -std::numeric_limits<double>::infinity();

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

AXSourceElementPtr findIdentifier(const std::shared_ptr<RecordedAXElement>& element, std::string_view identifier) {
    if (element->node().identifier == identifier) return element;
    for (const auto& child : element->childElements())
        if (auto found = findIdentifier(child, identifier)) return found;
    return nullptr;
}

// The field inside `levels` nested groups, each too small to be a panel; the group at
// `panelLevel` (1 = the field's parent) is tall enough.
AXFixture::Node nested(int levels, int panelLevel) {
    AXNode inner = AXNode("AXTextArea").identifier("field").frame(100, 500, 400, 40);
    for (int level = 1; level <= levels; ++level) {
        AXNode group("AXGroup");
        group.identifier("level " + std::to_string(level));
        if (level == panelLevel) group.frame(100, 0, 400, 600);
        else group.frame(100, 480, 400, 80);
        group.children({inner});
        inner = group;
    }
    return inner.build();
}

// Recognition that records each asked rectangle and answers from a table by the band's top.
struct Recogniser {
    std::vector<platform::Rect> asks;
    std::map<double, std::string> answers;
    AccessibilityReader::TextRecognitionStep step() {
        return [this](platform::Rect rect) {
            asks.push_back(rect);
            auto it = answers.find(rect.minY());
            return it == answers.end() ? std::string() : it->second;
        };
    }
};

// A page whose content area spans y 100 to 900, with the field at `fieldTop`, 40 points tall.
struct Page {
    std::shared_ptr<RecordedAXElement> root;
    AXSourceElementPtr focused;
    platform::Rect input;
};
Page page(double fieldTop, std::vector<AXNode> content) {
    content.push_back(AXNode("AXTextArea").identifier("field").frame(100, fieldTop, 600, 40));
    auto tree = AXNode("AXWindow").frame(0, 0, 1000, 1000).children({
        AXNode("AXWebArea").url("https://example.com").frame(0, 100, 1000, 800).children(content),
    });
    Page p;
    p.root = RecordedAXElement::make(tree.build());
    p.focused = findIdentifier(p.root, "field");
    p.input = platform::Rect::make(100, fieldTop, 600, 40);
    return p;
}

}  // namespace

TEST(ConversationWalk, PanelSearchLooksAtFortyAncestors) {
    const auto input = platform::Rect::make(100, 500, 400, 40);
    struct Row {
        int levels, panelLevel;
        std::optional<std::string> panel;
    };
    const Row rows[] = {
        {40, 0, std::nullopt},         // forty groups, all too small
        {45, 40, "level 40"},          // the fortieth ancestor is the last one examined
        {45, 41, std::nullopt},        // the forty-first is not examined
        {3, 2, "level 2"},
    };
    for (const auto& row : rows) {
        const auto root = RecordedAXElement::make(nested(row.levels, row.panelLevel));
        const auto panel = AccessibilityReader::chatPanelRoot(findIdentifier(root, "field"), input);
        EXPECT_EQ(panel ? panel->identifier() : std::nullopt, row.panel) << row.levels << "/" << row.panelLevel;
    }
    EXPECT_FALSE(AccessibilityReader::chatPanelRoot(nullptr, input));
}

TEST(ConversationWalk, LongWalksKeepTheLastFiveThousandCharacters) {
    // Forty messages of 200 characters, each character two bytes: a cut by bytes would keep half.
    std::vector<AXNode> rows;
    for (int i = 0; i < 40; ++i) {
        const std::string letter = std::string("\xC3") + static_cast<char>(0x80 + i % 32);
        rows.push_back(AXNode("AXStaticText").value(repeat(letter, 199) + std::to_string(i % 10)).frame(0, 10.0 * i, 500, 10));
    }
    const auto root = RecordedAXElement::make(AXNode("AXGroup").children(rows).build());
    const std::string text = AccessibilityReader::extractOrderedColumnText(root, {0, 500}, 1000, noFloor, false, false, nullptr);
    EXPECT_EQ(platform::Text::graphemeCount(text), 5000u);
    // 40 × 200 characters and 39 line feeds: the answer starts inside the 16th message.
    EXPECT_TRUE(text.ends_with("9"));
    EXPECT_EQ(platform::Text::graphemeCount(text.substr(0, text.find('\n'))), 5000u - 24u * 201u);
}

TEST(ConversationWalk, FragmentsAreCleanedOfControlCharactersAndAttachments) {
    const auto root = RecordedAXElement::make(AXNode("AXGroup").children({
        AXNode("AXStaticText").value("\x01Hello\x7F \xE2\x80\x8Bworld\t").frame(0, 10, 100, 10),
        AXNode("AXStaticText").value("\xEF\xBF\xBC").frame(0, 20, 100, 10),
        AXNode("AXStaticText").value(" \n ").frame(0, 30, 100, 10),
        AXNode("AXStaticText").value("tab\tand\nline stay").frame(0, 40, 100, 10),
    }).build());
    EXPECT_EQ(AccessibilityReader::extractOrderedColumnText(root, {0, 100}, 100, noFloor, false, false, nullptr),
              "Hello world\ntab\tand\nline stay");
}

TEST(ConversationWalk, BandWithoutBoundsTakesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto root = RecordedAXElement::make(AXNode("AXGroup").children({
        AXNode("AXStaticText").value("framed").frame(0, 10, 100, 10),
        AXNode("AXStaticText").value("frameless"),
    }).build());
    EXPECT_EQ(AccessibilityReader::extractOrderedColumnText(root, {0, 100}, 100, noFloor, false, false, nullptr), "framed\nframeless");
    EXPECT_EQ(AccessibilityReader::extractOrderedColumnText(root, {0, 100}, nan, noFloor, false, false, nullptr), "");
    EXPECT_EQ(AccessibilityReader::extractOrderedColumnText(root, {0, 100}, 100, nan, false, false, nullptr), "");
}

TEST(ConversationWalk, DepthIsCappedAtOneHundredTwenty) {
    for (int depth : {119, 120}) {
        AXNode node = AXNode("AXStaticText").value("deep").frame(0, 10, 100, 10);
        for (int level = 0; level < depth; ++level) node = AXNode("AXGroup").children({node});
        const auto root = RecordedAXElement::make(node.build());
        EXPECT_EQ(AccessibilityReader::extractOrderedColumnText(root, {0, 100}, 100, noFloor, false, false, nullptr),
                  depth < 120 ? "deep" : "")
            << depth;
    }
}

TEST(GenericWebsiteContext, ChatLikePageGivesItsTranscriptWithoutReadingBands) {
    auto fixture = AXFixture::load(MARLOW_FIXTURES_DIR "/context/web-chat.json");
    ASSERT_TRUE(fixture);
    const auto root = RecordedAXElement::make(fixture->axTree);
    std::shared_ptr<RecordedAXElement> focused = root;
    for (auto i : fixture->focused->path) focused = focused->childElements()[static_cast<std::size_t>(i)];
    Recogniser ocr;
    EXPECT_EQ(AccessibilityReader::genericWebsiteContext(root, focused, *focused->frame(), ocr.step()), *fixture->expect->context);
    EXPECT_TRUE(ocr.asks.empty());
}

TEST(GenericWebsiteContext, ExcerptsAreCutByCharactersNearTheField) {
    // 2,000 characters above the field (two-byte letters), nothing below.
    Recogniser ocr;
    const std::string above = repeat("\xC3\xA9", 1000) + repeat("x", 999) + "!";
    auto p = page(500, {AXNode("AXStaticText").value(above).frame(100, 200, 600, 20)});
    const std::string answer = AccessibilityReader::genericWebsiteContext(p.root, p.focused, p.input, ocr.step());
    EXPECT_EQ(answer, repeat("x", 849) + "!");
    // The empty band below was recognised (nothing there); the one above was not needed.
    ASSERT_EQ(ocr.asks.size(), 1u);
    EXPECT_EQ(ocr.asks[0], platform::Rect::make(100, 540, 600, 360));

    const std::string below = "?" + repeat("y", 999) + repeat("\xC3\xA9", 1000);
    auto q = page(500, {AXNode("AXStaticText").value(below).frame(100, 600, 600, 20)});
    EXPECT_EQ(AccessibilityReader::genericWebsiteContext(q.root, q.focused, q.input, ocr.step()), "?" + repeat("y", 849));
}

TEST(GenericWebsiteContext, EmptyBandsTallerThanTenPointsAreRecognised) {
    struct Row {
        const char* what;
        double fieldTop;
        std::vector<platform::Rect> asks;
        std::string expected;
    };
    const Row rows[] = {
        // Text only in an image 300 points tall above the field.
        {"300 pt band above", 400, {platform::Rect::make(100, 100, 600, 300), platform::Rect::make(100, 440, 600, 460)},
         "Recognised headline\nSecond line\nRecognised footer"},
        // The field's top 8 points below the content area's top: no recognition above.
        {"8 pt band above", 108, {platform::Rect::make(100, 148, 600, 752)}, "Recognised footer"},
        // The field's bottom 10 points above the content area's bottom: no recognition below.
        {"10 pt band below", 850, {platform::Rect::make(100, 100, 600, 750)}, "Recognised headline\nSecond line"},
    };
    for (const auto& row : rows) {
        Recogniser ocr;
        ocr.answers[100] = "  Recognised headline\r\nSecond line \n";
        ocr.answers[row.fieldTop + 40] = "Recognised footer";
        auto p = page(row.fieldTop, {AXNode("AXImage").frame(100, 100, 600, 200)});
        EXPECT_EQ(AccessibilityReader::genericWebsiteContext(p.root, p.focused, p.input, ocr.step()), row.expected) << row.what;
        EXPECT_EQ(ocr.asks, row.asks) << row.what;
    }
}

TEST(GenericWebsiteContext, UnreadableOrNonFiniteAreaFallsBackToTheWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto tree = AXNode("AXWindow").frame(0, 0, 1000, 1000).children({
        AXNode("AXWebArea").url("https://example.com").children({
            AXNode("AXStaticText").value("Heading").frame(100, 50, 400, 20),
            AXNode("AXTextArea").identifier("field").frame(100, 500, 600, 40),
        }),
    }).build();
    for (std::optional<std::vector<double>> areaFrame : {std::optional<std::vector<double>>(),
                                                         std::optional<std::vector<double>>({0, nan, 1000, 800})}) {
        tree.children->front().frame = areaFrame;
        const auto root = RecordedAXElement::make(tree);
        Recogniser ocr;
        EXPECT_EQ(AccessibilityReader::genericWebsiteContext(root, findIdentifier(root, "field"), platform::Rect::make(100, 500, 600, 40),
                                                             ocr.step()),
                  "Heading");
        // The band below spans to the window's bottom.
        ASSERT_EQ(ocr.asks.size(), 1u);
        EXPECT_EQ(ocr.asks[0], platform::Rect::make(100, 540, 600, 460));
    }
    // A non-finite field frame places nothing.
    const auto root = RecordedAXElement::make(tree);
    Recogniser ocr;
    EXPECT_EQ(AccessibilityReader::genericWebsiteContext(root, findIdentifier(root, "field"), platform::Rect::make(100, nan, 600, 40),
                                                         ocr.step()),
              "");
    EXPECT_TRUE(ocr.asks.empty());
}

TEST(GenericWebsiteContext, OutermostWebAreaWithinFortyElements) {
    // field ← inner web area ← 37 groups ← outer web area ← window: the outer area is the 40th element.
    for (int groups : {37, 38}) {
        AXNode node = AXNode("AXWebArea").identifier("inner").children({AXNode("AXTextArea").identifier("field")});
        for (int i = 0; i < groups; ++i) node = AXNode("AXGroup").children({node});
        const auto root = RecordedAXElement::make(AXNode("AXWindow").children({AXNode("AXWebArea").identifier("outer").children({node})}).build());
        const auto area = AccessibilityReader::webContentArea(findIdentifier(root, "field"));
        ASSERT_TRUE(area);
        EXPECT_EQ(area->identifier(), groups == 37 ? "outer" : "inner") << groups;
    }
    EXPECT_FALSE(AccessibilityReader::webContentArea(nullptr));
}

}  // namespace conversation_walk_tests
