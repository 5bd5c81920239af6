// One reader, two roads: a recorded fixture walked through RecordedAXSource and the same fixture
// put on the simulated desktop and walked through the live accessibility road give the same answers.
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "platform/foundation/Text.hpp"

namespace replay_parity_tests {
using namespace marlow;
using namespace marlow::accessibility;
using namespace marlow::context;
using namespace marlow::profiles;
using namespace veilo;

namespace {

// Text is quoted and a missing value is a bare dash, so an empty string and no string give
// different lines.
std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }
// %g keeps six significant digits, so rectangles that differ by less than that print alike.
std::string show(const std::optional<platform::Rect>& r) {
    if (!r) return "-";
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%g %g %g %g]", r->origin.x, r->origin.y, r->size.width, r->size.height);
    return buf;
}

// A small reader: what a context reader would look at, element by element, and the focused
// field in detail.
std::vector<std::string> readWindow(const AXSourceElementPtr& window, const AXSourceElementPtr& focused) {
    // Each element becomes one line of text, which lets two trees from different sources be
    // compared as plain vectors and makes a mismatch readable in the test output.
    std::vector<std::string> lines;
    // A std::function, because the lambda has to call itself for the children. The indent of two
    // spaces per level records the depth, so an element that moved to another level changes its
    // line even if its attributes are equal.
    std::function<void(const AXSourceElementPtr&, int)> walk = [&](const AXSourceElementPtr& e, int depth) {
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + show(e->role()) + " title=" + show(e->title()) +
                        " desc=" + show(e->axDescription()) + " value=" + show(e->stringValue()) + " frame=" + show(e->frame()) +
                        " id=" + show(e->identifier()) + " dom=" + show(e->domIdentifier()) + " link=" + show(e->linkURL()) +
                        " host=" + show(e->browserHost()) + " placeholder=" + show(e->placeholderValue()) +
                        " settable=" + (e->isValueSettable() ? "yes" : "no"));
        for (const auto& c : e->children()) walk(c, depth + 1);
    };
    walk(window, 0);
    // Without focus the result is the tree alone; a source that finds focus where the other does
    // not therefore fails on the number of lines.
    if (focused) {
        auto selection = focused->selectedTextRange();
        lines.push_back("caret=" + (selection ? std::to_string(selection->location) : std::string("-")));
        // Offsets count UTF-16 units, the measure the ranges use, and a field without a value
        // gives no unit lines.
        const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(focused->stringValue().value_or("")));
        for (std::int64_t from = 0; from < length; ++from) {
            // Asking for one unit at a time exercises range reads at every offset, not just the
            // whole value.
            lines.push_back("unit " + std::to_string(from) + "=" + show(focused->string({from, 1})));
        }
        // The font line is left out when no font is reported, so a font known to only one side
        // shows up as a difference.
        if (auto font = focused->font({0, 0})) lines.push_back("font=" + font->name + " " + std::to_string(font->pointSize));
        lines.push_back("parent=" + show(focused->parent() ? focused->parent()->role() : std::nullopt));
        lines.push_back("window=" + show(focused->window() ? focused->window()->title() : std::nullopt));
        lines.push_back("routing=" + show(AccessibilityReader::browserHostForRouting(focused)));
    }
    return lines;
}

}  // namespace

struct ReplayParity : AXTest, ::testing::WithParamInterface<const char*> {};

TEST_P(ReplayParity, RecordedAndSimulatedWindowsReadAlike) {
    CodaCaretTracker coda;
    const std::string file = std::string(MARLOW_FIXTURES_DIR) + "/ax/" + GetParam();
    auto fixture = AXFixture::load(file);
    ASSERT_TRUE(fixture) << fixture.error().describe();

    RecordedAXSource recorded(*fixture, coda);
    const auto fromRecording = readWindow(recorded.root(), recorded.systemWideFocusedElement());

    auto simulated = addFixtureToDesktop(*fixture, *desktop, 9801);
    // Focus is looked up through the system-wide query instead of taken from the simulated result,
    // so the lookup is part of the comparison.
    auto focused = AX::systemWideFocusedElement();
    const auto fromDesktop = readWindow(liveAXElement(handle(simulated.window)), focused ? liveAXElement(*focused) : nullptr);

    EXPECT_EQ(fromRecording, fromDesktop);
    // A live read that timed out would make the comparison say little about the reader, so none is
    // accepted.
    EXPECT_EQ(AX::axTimeouts(), 0);
    // Guards against two results that agree only because neither got beyond the window itself.
    EXPECT_GT(fromRecording.size(), 1u);

    // The caret split: what the recording expects, and the same split on both roads (the live road
    // adds the page's routing host, which the recorded source never passes).
    const auto recordedSplit = recorded.caretSplit();
    // Not every fixture has to carry an expectation; the comparison of the two roads below runs
    // either way.
    if (fixture->expect && fixture->expect->afterCaret) {
        EXPECT_EQ(recordedSplit.after, *fixture->expect->afterCaret);
    }
    auto liveSplit = AccessibilityReader::caretSplit();
    liveSplit.host.reset();
    EXPECT_EQ(liveSplit, recordedSplit);
}

// Each name is a file in the fixtures' ax directory and becomes a test run of its own.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReplayParity,
                         ::testing::Values("notes-text-area.json", "browser-compose.json", "chat-conversation.json",
                                           "whatsapp-reply-preview.json"));

TEST_F(AXTest, RecordedBoundsAndRangeTextReplayOnTheDesktop) {
    CodaCaretTracker coda;
    auto fixture = AXFixture::load(MARLOW_FIXTURES_DIR "/ax/notes-text-area.json");
    ASSERT_TRUE(fixture);
    RecordedAXSource recorded(*fixture, coda);
    auto simulated = addFixtureToDesktop(*fixture, *desktop, 9802);
    auto live = liveAXElement(handle(simulated.focused));
    auto replayed = recorded.systemWideFocusedElement();
    // Both ranges have length zero, so these are caret positions rather than stretches of text.
    for (platform::Range r : {platform::Range{14, 0}, platform::Range{31, 0}}) {
        EXPECT_EQ(live->boundsForRange(r), replayed->boundsForRange(r));
        // Equality alone would also hold if both sides had no bounds.
        EXPECT_TRUE(replayed->boundsForRange(r));
    }
    // The text is exactly 14 units long, so it ends at the first caret position asked for above.
    EXPECT_EQ(live->string({0, 14}), "Milk, eggs and");
    EXPECT_EQ(replayed->string({0, 14}), "Milk, eggs and");
}

}  // namespace replay_parity_tests
