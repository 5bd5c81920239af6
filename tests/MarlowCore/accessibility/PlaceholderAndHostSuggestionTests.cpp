/*
 * Checks when a field's value counts as placeholder text, and when its tail is a completion
 * proposed by the host page. The placeholder decision is first driven as a pure function over a
 * table of values, labels and rule sets, then through elements on a simulated desktop, where the
 * application and the focused page supply the inputs. The trailing block and the inline completion
 * are judged on small trees built in memory, so those tests need no desktop. Tests on the
 * ShowingPlaceholder fixture may replace the shared ContextSeams hooks, which the fixture puts
 * back after each test.
 */
#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/accessibility/InlineHostSuggestion.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace placeholder_and_host_suggestion_tests {
using namespace marlow;
using namespace marlow::accessibility;
using profiles::PlaceholderRule;
using profiles::PlaceholderRules;
using platform::Rect;
using platform::sim::SimElement;
using testsupport::AXNode;
using veilo::RecordedAXElement;

namespace {

// The two mirroring rules only: a value is a placeholder when it repeats the placeholder label or
// the description label.
const PlaceholderRules defaults{PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription};
const PlaceholderRules chrome{PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription,
                              PlaceholderRule::trailingNewlineChrome};
// Holds the conditional line feed rule alone, so a true result with this set cannot come from a
// mirrored label.
const PlaceholderRules unlessBlank{PlaceholderRule::trailingNewlineChromeUnlessBlankBlock};

}  // namespace

TEST(PlaceholderValue, Decisions) {
    struct Case {
        std::string value;
        std::optional<std::string> placeholder, description;
        PlaceholderRules rules;
        // The answer the callback gives when a rule asks about the last block. Only the final two
        // rows depend on it: the same "Hello\n" is a placeholder with false and real text with
        // true.
        bool blank;
        bool expected;
    };
    // Blanks and line feeds around the value do not prevent a match, but a value with nothing else
    // in it is never a placeholder here, even when the label is equally blank. Empty labels match
    // nothing. "Hello\n\n\n" passes the line feed rule because all the feeds are at the end, while
    // "Hello\nWorld\n" fails because one feed lies between two lines of text.
    const std::vector<Case> cases = {
        {"  Write a message \n", "Write a message", std::nullopt, defaults, false, true},
        {"", "Write a message", std::nullopt, defaults, false, false},
        {"   \n", "   ", std::nullopt, chrome, false, false},
        {"Add a comment", std::nullopt, "Add a comment", {PlaceholderRule::valueMirrorsPlaceholder}, false, false},
        {"Add a comment", std::nullopt, "Add a comment", defaults, false, true},
        {"text", "", "", defaults, false, false},
        // Canonically equal labels match (e with a combining acute against the composed form).
        {"Re\xCC\x81sume\xCC\x81", "R\xC3\xA9sum\xC3\xA9", std::nullopt, defaults, false, true},
        {"Hello\n", std::nullopt, std::nullopt, chrome, false, true},
        {"Hello\n\n\n", std::nullopt, std::nullopt, chrome, false, true},
        {"Hello", std::nullopt, std::nullopt, chrome, false, false},
        {"Hello\nWorld\n", std::nullopt, std::nullopt, chrome, false, false},
        {"\n\n", std::nullopt, std::nullopt, chrome, false, false},
        // A CR LF pair is not a line feed.
        {"Hello\r\n", std::nullopt, std::nullopt, chrome, false, false},
        {"Hello\n", std::nullopt, std::nullopt, defaults, false, false},
        {"Hello\n", std::nullopt, std::nullopt, unlessBlank, false, true},
        {"Hello\n", std::nullopt, std::nullopt, unlessBlank, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int asked = 0;
        // The blank block answer is handed over as a callback rather than a value, so the decision
        // can skip the question when the rules do not need it.
        const bool result = AccessibilityReader::isPlaceholderValue(c.value, c.placeholder, c.description, c.rules, [&] {
            ++asked;
            return c.blank;
        });
        EXPECT_EQ(result, c.expected);
        // An upper bound, not an exact count: rows settled by a label or by plain text may never
        // ask, but no row may ask twice.
        EXPECT_LE(asked, 1);
    }
}

TEST(PlaceholderValue, BlankTrailingBlock) {
    // A single empty child is not a blank trailing block; the test wants at least one block before
    // it.
    auto oneChild = RecordedAXElement::make(AXNode("AXTextArea").children({AXNode("AXGroup")}).build());
    EXPECT_FALSE(AccessibilityReader::hasBlankTrailingBlock(oneChild));
    // The last block and its descendants carry only spaces and U+FEFF, which count as blank, so
    // the visible "Hello" in the block before it does not matter.
    auto blank = RecordedAXElement::make(AXNode("AXTextArea").children({
        AXNode("AXGroup").value("Hello"),
        AXNode("AXGroup").value(" \xEF\xBB\xBF ").children({AXNode("AXGroup").children({AXNode("AXStaticText").value("\xEF\xBB\xBF")})}),
    }).build());
    EXPECT_TRUE(AccessibilityReader::hasBlankTrailingBlock(blank));
    // The static text sits exactly four levels below the last block, the deepest position that is
    // still seen.
    auto text = RecordedAXElement::make(AXNode("AXTextArea").children({
        AXNode("AXGroup").value("Hello"),
        AXNode("AXGroup").children({AXNode("AXGroup").children({AXNode("AXGroup").children({
            AXNode("AXGroup").children({AXNode("AXStaticText").value("four below")})})})}),
    }).build());
    EXPECT_FALSE(AccessibilityReader::hasBlankTrailingBlock(text));
    // Text five levels below the block is beyond the test's reach.
    auto deep = RecordedAXElement::make(AXNode("AXTextArea").children({
        AXNode("AXGroup").value("Hello"),
        AXNode("AXGroup").children({AXNode("AXGroup").children({AXNode("AXGroup").children({AXNode("AXGroup").children({
            AXNode("AXGroup").children({AXNode("AXStaticText").value("too deep")})})})})}),
    }).build());
    // Text out of reach is treated like no text, so the block is reported as blank although "too
    // deep" is in the tree.
    EXPECT_TRUE(AccessibilityReader::hasBlankTrailingBlock(deep));
}

// Shared by tests that ask about a live field and by those that install their own context hooks.
struct ShowingPlaceholder : AXTest {
    void TearDown() override {
        // The hooks outlive a test body, and the one installed below captures that body's locals
        // by reference. Putting plain hooks back here, which also happens after a failed
        // assertion, keeps later tests from calling into a dead frame.
        ContextSeams::install(ContextSeams::plainHooks());
        AXTest::TearDown();
    }
};

TEST_F(ShowingPlaceholder, BrowserRulesAndThePagesAutoMention) {
    auto app = addApp(9811, "com.google.Chrome");
    auto window = app->windows().front();
    window->setTitle("Post | LinkedIn");
    auto area = window->addChild(SimElement::make("AXWebArea"));
    // The hook further down is expected to receive the host part of this address, together with
    // the title set on the window.
    area->set("AXURL", platform::AXURL{"https://www.linkedin.com/feed/"});
    auto box = area->addChild(SimElement::make("AXTextArea"));
    app->focus(box);
    // One line and a line feed, the last block holding text: decoration under the browser rules.
    box->setText("Comment\n");
    box->addChild(SimElement::make("AXGroup"))->set("AXValue", "Comment");
    box->addChild(SimElement::make("AXGroup"))->set("AXValue", "x");
    EXPECT_TRUE(AccessibilityReader::isShowingPlaceholder(handle(box)));
    // No line feed and no label to mirror, so no rule applies; this false answer shows that the
    // later true one comes from the hook alone.
    box->setText("Dear @Sam ");
    EXPECT_FALSE(AccessibilityReader::isShowingPlaceholder(handle(box)));
    std::optional<std::string> seenHost, seenTitle;
    ContextSeams::Hooks hooks;
    hooks.draftIsAutoMention = [&](std::string_view value, const veilo::AXSourceElementPtr&, std::optional<std::string_view> host,
                                   std::optional<std::string_view> title) {
        // The arguments are views, so they are copied into owned strings to be compared after the
        // call has returned.
        if (host) seenHost = std::string(*host);
        if (title) seenTitle = std::string(*title);
        // The comparison includes the trailing space, so the hook must be given the value
        // untrimmed.
        return value == "Dear @Sam ";
    };
    ContextSeams::install(hooks);
    EXPECT_TRUE(AccessibilityReader::isShowingPlaceholder(handle(box)));
    EXPECT_EQ(seenHost, "www.linkedin.com");
    EXPECT_EQ(seenTitle, "Post | LinkedIn");
}

TEST_F(ShowingPlaceholder, NativeFieldMirroringItsPlaceholder) {
    auto app = addApp(9812, "com.example.Notes");
    auto field = addElement(app, "AXTextField");
    app->focus(field);
    field->set("AXPlaceholderValue", "Title");
    // U+FEFF and spaces around the text are ignored when it is compared with the label.
    field->setText("\xEF\xBB\xBF Title ");
    EXPECT_TRUE(AccessibilityReader::isShowingPlaceholder(handle(field)));
    // Still true, but through the mirroring rule: the trailing feed is trimmed and "Title" equals
    // the label.
    field->setText("Title\n");  // native applications keep the default rules only
    EXPECT_TRUE(AccessibilityReader::isShowingPlaceholder(handle(field)));
    // The whole value has to match; starting with the label is not enough.
    field->setText("Titles");
    EXPECT_FALSE(AccessibilityReader::isShowingPlaceholder(handle(field)));
}

// --- The page's own inline completion ---

namespace {

// A field whose children are the typed run and, to its right on the same line, the host's proposal.
AXNode suggestionField(Rect typed, Rect proposal, std::string typedText = "Thanks for the", std::string proposalText = " quick reply") {
    // The default texts are 14 and 12 units long and together spell the 26 units of the text used
    // in the table below.
    return AXNode("AXTextArea").children({
        AXNode("AXStaticText").value(typedText).frame(typed.minX(), typed.minY(), typed.size.width, typed.size.height),
        AXNode("AXStaticText").value(proposalText).frame(proposal.minX(), proposal.minY(), proposal.size.width, proposal.size.height),
    });
}

}  // namespace

// With the caret at 14, the tail is 26 - 14 = 12 units. The typed run spans x 10 to 110 and the
// proposal starts at 110 with the same y, so all 12 count as the host's. Moving the proposal to y
// 26 or to x 5 breaks that layout and gives 0.
TEST(InlineHostSuggestion, TrailingLengthByTheShapeOfTheChildren) {
    const std::string text = "Thanks for the quick reply";  // caret after "the" (14)
    struct Case {
        std::string name;
        AXNode field;
        std::int64_t caret;
        std::int64_t expected;
    };
    // A caret at 0 gives 0 because no child is left as the typed run to compare positions with. In
    // the row with four children, the tail children hold 10 + 3 = 13 units because of a double
    // space, yet the result is 12: blanks may differ, and the length is counted in the text, not
    // in the children. Without frames the position cannot be judged, so the result is 0.
    const std::vector<Case> cases = {
        {"same line, right of the typed run", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(110, 10, 80, 16)), 14, 12},
        {"on the line below", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(10, 26, 80, 16)), 14, 0},
        {"left of the typed run", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(5, 10, 80, 16)), 14, 0},
        {"caret at the end", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(110, 10, 80, 16)), 26, 0},
        {"negative caret", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(110, 10, 80, 16)), -1, 0},
        {"tail covers every child", suggestionField(Rect::make(10, 10, 100, 16), Rect::make(110, 10, 80, 16)), 0, 0},
        {"children split the words differently",
         AXNode("AXTextArea").children({AXNode("AXStaticText").value("Thanks for").frame(10, 10, 70, 16),
                                        AXNode("AXStaticText").value(" the").frame(80, 10, 30, 16),
                                        AXNode("AXStaticText").value(" quick  re").frame(110, 10, 60, 16),
                                        AXNode("AXStaticText").value("ply").frame(170, 10, 20, 16)}),
         14, 12},
        {"single child", AXNode("AXTextArea").children({AXNode("AXStaticText").value(text).frame(0, 0, 10, 10)}), 14, 0},
        {"missing frame", AXNode("AXTextArea").children({AXNode("AXStaticText").value("Thanks for the"), AXNode("AXStaticText").value(" quick reply")}), 14, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = RecordedAXElement::make(c.field.build());
        EXPECT_EQ(InlineHostSuggestion::trailingLength(text, c.caret, root), c.expected);
    }
    // Only spaces and line feeds after the caret.
    auto root = RecordedAXElement::make(suggestionField(Rect::make(10, 10, 100, 16), Rect::make(110, 10, 80, 16)).build());
    EXPECT_EQ(InlineHostSuggestion::trailingLength("Thanks  \n ", 6, root), 0);
}

TEST_F(ShowingPlaceholder, WithoutInlineHostSuggestionOnlyWhereTheProfileAsks) {
    // The Gmail reader's record switches the removal on; a native application never reads the tree.
    auto app = addApp(9813, "com.example.Notes");
    auto field = addElement(app, "AXTextArea");
    field->setText("Thanks for the quick reply");
    // The caret stands before a tail that is not blank, so the unchanged result is not due to
    // there being nothing to remove.
    field->setSelection({14, 0});
    // Taken after the setup, so that equality below means the call itself made no accessibility
    // request at all.
    const auto calls = desktop->callCount();
    EXPECT_EQ(AccessibilityReader::withoutInlineHostSuggestion("Thanks for the quick reply", handle(field)), "Thanks for the quick reply");
    EXPECT_EQ(desktop->callCount(), calls);
}

}  // namespace placeholder_and_host_suggestion_tests
