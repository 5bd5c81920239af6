/*
 * Checks the three-way answer to whether a chat window is scrolled away from its latest message:
 * true, false, or none when nothing in the window proves either. Windows are recorded JSON
 * fixtures or small trees built here. Most go through recordedAnswer, which reads a fixture
 * without a desktop, while the live tests put a fixture on the simulated desktop and ask
 * AccessibilityReader. The bundle identifier selects the policy, so one window may answer
 * differently as another application. Some tests pass a window and a focused element straight to
 * the reader.
 */
#include <cmath>
#include <limits>

#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/support/LargeFixtures.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace scrolled_away_tests {

using namespace marlow;
using namespace marlow::accessibility;
using testsupport::AXNode;
using veilo::AXFixture;

namespace {

// These identifiers are chosen for the policy each profile carries, and
// ProfilesNameTheExpectedPolicies pins that link. If a profile changes its policy, the
// expectations in the tables below lose their meaning.
constexpr const char* jumpOnly = "com.example.Chat";
constexpr const char* visibleRows = "net.whatsapp.WhatsApp";
constexpr const char* collapsedRows = "com.tinyspeck.slackmacgap";
// FixturesRecordedAndLive counts upwards from this number, so that each of its windows belongs to
// a process of its own.
constexpr std::int32_t chatPid = 5301;

// A fixture that fails to load is reported as a non-fatal failure and replaced by an empty one, so
// the calling test runs on. ASSERT_TRUE could not be used here, because it returns without a
// value.
AXFixture loadFixture(const std::string& name) {
    auto fixture = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/scrolled-away/" + name);
    EXPECT_TRUE(fixture) << name << ": " << (fixture ? "" : fixture.error().describe());
    return fixture ? *fixture : AXFixture{};
}

// The caret tracker is new on each call, so no state passes from one case to the next.
std::optional<bool> recordedAnswer(const AXFixture& fixture) {
    context::CodaCaretTracker coda;
    RecordedAXSource source(fixture, coda);
    return source.isScrolledAwayFromLatest();
}

// Spelling the answer out makes a failure print none, false or true, and keeps a missing answer
// distinct from false in the comparison.
std::string describe(std::optional<bool> answer) { return answer ? (*answer ? "true" : "false") : "none"; }

// A chat window: message rows (x, y, width, height, text) above a composer at (220, 700), 760 wide.
AXFixture chat(std::optional<std::string> bundleID, std::vector<AXNode> rows, double inputWidth = 760) {
    // The composer covers y 700 to 740 and is the focused element. inputWidth moves only its right
    // edge; the left edge stays at 220, which the row offsets in the tables are measured from.
    return testsupport::makeFixture("Chat", std::move(bundleID),
                                    AXNode("AXWindow").frame(0, 25, 1000, 800).children({
                                        AXNode("AXGroup").frame(160, 80, 840, 600).children(std::move(rows)),
                                        AXNode("AXTextArea").value("").frame(220, 700, inputWidth, 40).focus(0),
                                    }));
}

// The default text is not blank, so a row counts as a message unless its frame or a text given by
// the case rules it out.
AXNode row(double x, double y, double w, double h, std::string text = "Lunch at one?") {
    return AXNode("AXStaticText").value(std::move(text)).frame(x, y, w, h);
}

}  // namespace

// The policies come from the application's profile alone.
TEST(ScrolledAway, ProfilesNameTheExpectedPolicies) {
    using profiles::LatestMessageVisibilityPolicy;
    // The jump-only application is expected to answer true or none in the tables below, never
    // false: a missing button does not prove that the latest message is in view. The other two
    // policies can also answer false, from the rows.
    EXPECT_EQ(context::AppContextRegistry::profile(jumpOnly).visibility.latestMessagePolicy, LatestMessageVisibilityPolicy::jumpButton);
    EXPECT_EQ(context::AppContextRegistry::profile(visibleRows).visibility.latestMessagePolicy,
              LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows);
    EXPECT_EQ(context::AppContextRegistry::profile(collapsedRows).visibility.latestMessagePolicy,
              LatestMessageVisibilityPolicy::jumpButtonOrCollapsedRows);
}

struct ScrolledAwayLive : AXTest {};

// Each recorded window answers the same through the recorded source and, put on the simulated
// desktop, through the live entry.
TEST_F(ScrolledAwayLive, FixturesRecordedAndLive) {
    struct Case {
        std::string file;
        std::optional<std::string> bundleID;  // absent: the fixture's own
        std::optional<bool> expected;
    };
    // Reading one file as several applications separates the window's content from the policy. For
    // example visible-rows.json answers false as recorded, but none under the jump-only policy,
    // which takes no evidence from rows.
    const std::vector<Case> cases = {
        {"jump-button.json", std::nullopt, true},
        {"jump-button.json", visibleRows, true},
        {"jump-button.json", collapsedRows, true},
        {"jump-sentence.json", std::nullopt, true},
        {"jump-inside-field.json", std::nullopt, std::nullopt},
        {"jump-inside-field.json", visibleRows, false},
        {"visible-rows.json", std::nullopt, false},
        {"visible-rows.json", jumpOnly, std::nullopt},
        {"collapsed-below.json", std::nullopt, true},
        {"collapsed-above.json", std::nullopt, false},
        // Under the visible-rows policy a collapsed row is no evidence either way.
        {"collapsed-below.json", visibleRows, false},
    };
    // Eleven cases give the processes 5301 to 5311.
    std::int32_t pid = chatPid;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " as " + c.bundleID.value_or("recorded"));
        auto fixture = loadFixture(c.file);
        // The expectation stored in a fixture holds for its recorded application only, so it is
        // skipped when the case names another one.
        if (!c.bundleID && fixture.expect) {
            EXPECT_EQ(fixture.expect->scrolledAwayFromLatest, c.expected) << "fixture expectation";
        }
        // The override has to come before both reads, since the recorded and the live answer each
        // pick the policy from this identifier.
        if (c.bundleID) fixture.bundleID = c.bundleID;
        EXPECT_EQ(describe(recordedAnswer(fixture)), describe(c.expected)) << "recorded";
        // Fixtures pile up on the one desktop, and the live entry takes no process argument. The
        // answer must therefore come from the window added last.
        veilo::addFixtureToDesktop(fixture, *desktop, pid++);
        EXPECT_EQ(describe(AccessibilityReader::isScrolledAwayFromLatest()), describe(c.expected)) << "live";
    }
}

// The rows probe both sides of each limit. With the input's left edge at 220, a row may start from
// 180 (40 pt left) to 520 (300 pt right), both included, while 179 and 521 fall outside.
TEST(ScrolledAway, RowBandAndCollapsedRows) {
    struct Case {
        std::string name;
        AXFixture fixture;
        std::optional<bool> expected;
    };
    // A collapsed row is judged by its top against the lowest visible row, here at 600: 640 and an
    // equal 600 mean newer messages are hidden below, and 500 means older ones above. A strip 4 pt
    // wide is ignored, which leaves the visible row to answer false. Without a visible row there
    // is nothing to compare with, so the answer is none.
    const std::vector<Case> cases = {
        {"no evidence under the jump-button policy, rows or not", chat(jumpOnly, {row(190, 620, 300, 20)}), std::nullopt},
        {"a row 30 pt left of the input", chat(visibleRows, {row(190, 620, 300, 20)}), false},
        {"a row 40 pt left of the input", chat(visibleRows, {row(180, 620, 300, 20)}), false},
        {"a row 41 pt left of the input", chat(visibleRows, {row(179, 620, 300, 20)}), std::nullopt},
        {"a row 300 pt right of the input's left edge", chat(visibleRows, {row(520, 620, 300, 20)}), false},
        {"a row 301 pt right of the input's left edge", chat(visibleRows, {row(521, 620, 300, 20)}), std::nullopt},
        {"a row whose top is the input's bottom edge", chat(visibleRows, {row(220, 740, 300, 20)}), std::nullopt},
        {"a row of white space only", chat(visibleRows, {row(220, 620, 300, 20, " \n\t")}), std::nullopt},
        {"a row 4 pt tall is no visible row", chat(visibleRows, {row(220, 620, 300, 4)}), std::nullopt},
        {"a collapsed row at 640 below rows down to 600",
         chat(collapsedRows, {row(220, 560, 300, 20), row(220, 600, 300, 20), row(220, 640, 300, 2)}), true},
        {"a collapsed row at 500 above rows down to 600",
         chat(collapsedRows, {row(220, 560, 300, 20), row(220, 600, 300, 20), row(220, 500, 300, 2)}), false},
        {"a collapsed row level with the lowest row", chat(collapsedRows, {row(220, 600, 300, 20), row(220, 600, 300, 2)}), true},
        {"a collapsed row 4 pt wide is nothing", chat(collapsedRows, {row(220, 600, 300, 20), row(220, 640, 4, 2)}), false},
        {"collapsed rows without a visible row", chat(collapsedRows, {row(220, 640, 300, 2)}), std::nullopt},
        {"a focused field 50 pt wide", chat(visibleRows, {row(220, 620, 300, 20)}, 50), std::nullopt},
        {"a focused field 51 pt wide", chat(visibleRows, {row(220, 620, 300, 20)}, 51), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(recordedAnswer(c.fixture)), describe(c.expected));
    }
}

// Uses the jump-only policy so that the label alone decides: a phrase that is recognised gives
// true and anything else gives none.
TEST(ScrolledAway, JumpPhrasesInAnyCaseAndOnlyOnButtons) {
    struct Case {
        std::string role;
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::optional<bool> expected;
    };
    // The phrase may stand anywhere in the label, as after the dash in the fourth case. "Jump to"
    // by itself is no phrase, which shows that the case joining it with "latest" really needs both
    // parts. The last two cases carry full phrases on roles that are not buttons.
    const std::vector<Case> cases = {
        {"AXButton", "most recent message", std::nullopt, true},
        {"AXButton", "Jump To Recent", std::nullopt, true},
        {"AXButton", "GO TO MOST RECENT", std::nullopt, true},
        {"AXButton", std::nullopt, "New replies \xE2\x80\x94 LATEST MESSAGE", true},
        // Title and description are read as one label, joined by a space.
        {"AXButton", "Jump to", "latest", true},
        {"AXButton", "Jump to", std::nullopt, std::nullopt},
        {"AXButton", "Scroll to top", std::nullopt, std::nullopt},
        {"AXStaticText", "Jump to latest", std::nullopt, std::nullopt},
        {"AXLink", std::nullopt, "Scroll to bottom", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.value_or("") + " / " + c.description.value_or("") + " on " + c.role);
        AXNode button(c.role);
        // An absent title or description stays unset instead of becoming an empty string.
        if (c.title) button.title(*c.title);
        if (c.description) button.description(*c.description);
        // The button has no frame and is still expected to count, so the phrase is accepted
        // without a position.
        EXPECT_EQ(describe(recordedAnswer(chat(jumpOnly, {button}))), describe(c.expected));
    }
}

TEST(ScrolledAway, NoFocusOrFrameIsNoEvidence) {
    // Without a focused element.
    auto window = veilo::RecordedAXElement::make(
        AXNode("AXWindow").children({AXNode("AXButton").title("Jump to latest")}).build());
    // EXPECT_FALSE on an optional checks that it holds no value; an answer of false would fail
    // here. The window does contain a jump button, so the missing focus is the reason for none.
    EXPECT_FALSE(AccessibilityReader::isScrolledAwayFromLatest(window, nullptr, jumpOnly));
    // A focused field without a frame.
    auto frameless = testsupport::makeFixture("Chat", jumpOnly, AXNode("AXWindow").children({
        AXNode("AXButton").title("Jump to latest"), AXNode("AXTextArea").value("").focus(0)}));
    // Again this demands no value at all, although the jump button is there.
    EXPECT_FALSE(recordedAnswer(frameless));
}

// NaN compares false with everything, so a check written as a rejection would let it through. An
// infinite value is still ordered, which is why one case below does answer.
TEST(ScrolledAway, NonFiniteFramesAreNoEvidence) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Builds the window from plain nodes and hands the focused field over directly, so the odd
    // numbers reach the reader without passing through a fixture.
    auto withInput = [](AXFixture::Rectangle input, std::vector<AXFixture::Node> rows) {
        AXFixture::Node list;
        list.role = "AXGroup";
        list.children = std::move(rows);
        AXFixture::Node field;
        field.role = "AXTextArea";
        field.value = "";
        field.frame = std::move(input);
        AXFixture::Node window;
        window.role = "AXWindow";
        window.children = std::vector<AXFixture::Node>{list, field};
        auto root = veilo::RecordedAXElement::make(window);
        // The field is the window's second child, after the list, hence index 1.
        return AccessibilityReader::isScrolledAwayFromLatest(root, root->childElements().at(1), visibleRows);
    };
    auto rowAt = [](AXFixture::Rectangle frame) {
        AXFixture::Node n;
        n.role = "AXStaticText";
        n.value = "Lunch at one?";
        n.frame = std::move(frame);
        return n;
    };
    const AXFixture::Rectangle input{220, 700, 760, 40};
    // The finite layout answers false, so each none below comes from the one number replaced in
    // it.
    EXPECT_EQ(withInput(input, {rowAt({220, 620, 300, 20})}), false);
    EXPECT_EQ(withInput({220, 700, nan, 40}, {rowAt({220, 620, 300, 20})}), std::nullopt);
    EXPECT_EQ(withInput(input, {rowAt({nan, 620, 300, 20})}), std::nullopt);
    EXPECT_EQ(withInput(input, {rowAt({220, nan, 300, 20})}), std::nullopt);
    // Minus infinity lies above the input's bottom edge at 740 like any smaller number, so this
    // row still counts as visible.
    EXPECT_EQ(withInput(input, {rowAt({220, -inf, 300, 20})}), false);
    EXPECT_EQ(withInput({220, 700, 760, nan}, {rowAt({220, 620, 300, 20})}), std::nullopt);
}

TEST(ScrolledAway, TheLongChatIsAtItsLatestMessage) {
    const auto& fixture = testsupport::LargeFixtures::longChat();
    EXPECT_EQ(recordedAnswer(fixture), false);
    // With one more message collapsed below the last visible one, newer messages are out of view.
    auto collapsed = fixture;
    // The indices follow the layout of the long chat's tree down to its message list; at() throws
    // if that layout loses a level. The reference points into the local copy, so the shared
    // fixture stays as it was.
    auto& list = collapsed.axTree.children->at(2).children->at(0);
    AXFixture::Node last = list.children->back();
    // The row and its second child both shrink to 1 pt, so that neither is taken for a visible
    // row.
    last.frame = AXFixture::Rectangle{270, 700, 1000, 1};
    last.children->at(1).frame = AXFixture::Rectangle{316, 700, 900, 1};
    list.children->push_back(last);
    EXPECT_EQ(recordedAnswer(collapsed), true);
}

TEST_F(ScrolledAwayLive, NoFrontmostApplicationOrThisProgram) {
    // No application is in front yet, so there must be no answer at all, not false.
    EXPECT_FALSE(AccessibilityReader::isScrolledAwayFromLatest());
    auto fixture = loadFixture("jump-button.json");
    // The fixture contains a jump button, yet under this program's own process identifier it must
    // give no answer.
    veilo::addFixtureToDesktop(fixture, *desktop, veilo::AX::selfPid());
    EXPECT_FALSE(AccessibilityReader::isScrolledAwayFromLatest());
    veilo::addFixtureToDesktop(fixture, *desktop, chatPid);
    // The same window under another process answers true, which shows that the identifier alone
    // caused the silence before.
    EXPECT_EQ(AccessibilityReader::isScrolledAwayFromLatest(), true);
}

// The same window walked live, through the guarded reads of the simulated desktop.
TEST_F(ScrolledAwayLive, TheLongChatLive) {
    veilo::addFixtureToDesktop(testsupport::LargeFixtures::longChat(), *desktop, chatPid);
    EXPECT_EQ(AccessibilityReader::isScrolledAwayFromLatest(), false);
}

}  // namespace scrolled_away_tests
