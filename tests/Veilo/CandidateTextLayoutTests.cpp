/*
 * Exercises how the candidate popup shortens, measures and colours its text, from the free
 * functions in CandidatePopupTextLayout up to CandidateTextView, which holds the inputs and caches
 * a layout. Committed text that is too wide loses characters at the front, and the number of
 * UTF-16 units dropped is then what moves the corrected ranges onto the text still shown. Expected
 * widths come from measuring strings with the same font as the code under test, so the checks hold
 * for whatever metrics that font has.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Veilo/CandidateTextView.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace candidate_text_layout_tests {
using namespace veilo;
namespace L = CandidatePopupTextLayout;
using platform::Range;

namespace {

// Members are built in the order they are declared, so the environment exists before the font is
// looked up and outlives it.
struct TextLayoutTest : ::testing::Test {
    platform::testkit::TestEnvironment env;
    platform::Font font = platform::Font::systemFont(13);
    double width(std::string_view text) { return L::lineWidth(text, font); }
};

}  // namespace

TEST_F(TextLayoutTest, HeadTruncationDropsWholeCharactersFromTheFront) {
    // Fits: whole, nothing dropped.
    EXPECT_EQ(L::headTruncated("hello", 1000, font), (L::Shortened{"hello", 0}));
    EXPECT_EQ(L::headTruncated("", 0, font), (L::Shortened{"", 0}));
    // Narrower than "…": nothing shown, everything dropped.
    EXPECT_EQ(L::headTruncated("hello", width("\u2026") - 0.1, font), (L::Shortened{"", 5}));
    // Only "…" fits: the whole text counts as dropped.
    EXPECT_EQ(L::headTruncated("hello", width("\u2026") + 0.1, font), (L::Shortened{"\u2026", 5}));

    struct Case {
        const char* name;
        std::string head;  // whole characters that must go together
        std::string tail;
    };
    // The heads are 8, 4, 6 and 2 UTF-16 units long. The family is three emoji of two units each
    // plus two joiners, and a cut inside it would leave a different, broken picture on screen.
    const Case cases[] = {
        {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", " goes to the lake"},
        {"flag", "\U0001F1EB\U0001F1F7", " bonjour tout le monde"},
        {"combining marks", "e\u0301e\u0301e\u0301", " and the dog to the park"},
        {"plain", "WW", " and the rest of it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.head + c.tail;
        // Room for "…" and the tail only: the head goes, never part of a character.
        ASSERT_GT(width(text), width("\u2026" + c.tail));
        // The limit is exactly the width of the expected result, so a text that just fills the
        // limit must count as fitting.
        const double maxW = width("\u2026" + c.tail);
        const auto shortened = L::headTruncated(text, maxW, font);
        EXPECT_EQ(shortened.text, "\u2026" + c.tail);
        // The count is in UTF-16 units, not bytes: the family is 18 bytes in UTF-8 but counts as
        // 8. The "…" put in its place is not part of the count.
        EXPECT_EQ(shortened.droppedUTF16, static_cast<std::int64_t>(platform::Text::utf16Length(c.head)));
        EXPECT_LE(width(shortened.text), maxW);
    }
}

TEST_F(TextLayoutTest, ShownCommittedTextAndShiftedRanges) {
    const std::string longText = "The quick brown fox jumps over the lazy dog again and again";
    // A correction is never shortened.
    EXPECT_EQ(L::displayCommittedWithShift(longText, true, 50, 50, font), (L::Shortened{longText, 0}));
    EXPECT_EQ(L::displayCommittedWithShift("", false, 50, 50, font), (L::Shortened{"", 0}));
    // The smaller of the two limits applies.
    const auto a = L::displayCommittedWithShift(longText, false, 80, 1000, font);
    // The same limit is given once in each position, so either one must be able to decide the cut.
    const auto b = L::displayCommittedWithShift(longText, false, 1000, 80, font);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.text.starts_with("\u2026"));
    // "…" takes three bytes in UTF-8, so substr(3) leaves the kept text, which must be an unbroken
    // end of the original.
    EXPECT_TRUE(longText.ends_with(a.text.substr(3)));
    EXPECT_EQ(L::displayCommitted(longText, false, 80, 1000, font), a.text);

    struct Case {
        Range range;
        std::int64_t dropped;
        std::int64_t length;
        std::optional<Range> expected;
    };
    // With a dropped head, a location becomes location - dropped + 1, as 8 - 4 + 1 = 5. With
    // nothing dropped there is no "…" and no extra one. Range {2, 6} ends at 8, so 4 of its units
    // outlive a head of 4 and start at 1. Range {8, 10} moves to 5 and is cut to the 5 units left
    // before a shown length of 10.
    const Case cases[] = {
        {{2, 3}, 0, 10, Range{2, 3}},
        {{2, 3}, 10, 20, std::nullopt},   // wholly in the removed head
        {{2, 3}, 5, 20, std::nullopt},    // ends where the head ends
        {{2, 6}, 4, 20, Range{1, 4}},     // partly removed: starts right after "…"
        {{8, 3}, 4, 20, Range{5, 3}},     // shifted, plus one for "…"
        {{8, 10}, 4, 10, Range{5, 5}},    // cut at the end of the shown text
        {{8, 3}, 4, 5, std::nullopt},     // starts past the shown text
        {{-1, 3}, 0, 10, std::nullopt},
        {{1, 0}, 0, 10, std::nullopt},
        {{1, 2}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.range.location << "+" << c.range.length << " dropped " << c.dropped);
        EXPECT_EQ(L::shiftRange(c.range, c.dropped, c.length), c.expected);
    }
    // Ranges that map to nothing are left out and the others keep their order: {0, 1} lies inside
    // the dropped head of 4.
    EXPECT_EQ(L::displayCorrectedRanges({{2, 6}, {0, 1}, {8, 3}}, 4, 20), (std::vector<Range>{{1, 4}, {5, 3}}));
    // A limit narrower than "…": nothing shown, so every corrected range is dropped.
    const auto none = L::displayCommittedWithShift("abc def", false, 0.5, 1000, font);
    EXPECT_EQ(none.text, "");
    // The shown length is 0 here, so no start can lie inside the text.
    EXPECT_TRUE(L::displayCorrectedRanges({{0, 3}, {4, 3}}, none.droppedUTF16, 0).empty());
}

TEST_F(TextLayoutTest, ComputeMeasuresOneAndTwoLines) {
    EXPECT_EQ(L::compute("", "", font, false, L::unlimited, L::unlimited), L::Layout{});
    const double lineHeight = L::lineHeight(font);
    const auto m = font.metrics();
    EXPECT_EQ(lineHeight, std::ceil(m.ascender - m.descender + 2));

    const auto one = L::compute("I will be the", "re soon", font, false, L::unlimited, L::unlimited);
    // Committed text and ghost are joined without a space, since a ghost may continue a half-typed
    // word. The width is rounded up and given one more point, so 118.2 would become 120.
    EXPECT_EQ(one.size.width, std::ceil(width("I will be there soon")) + 1);
    EXPECT_EQ(one.size.height, lineHeight);
    EXPECT_NEAR(one.ghostStartX, width("I will be the"), 0.5);
    EXPECT_NEAR(one.ghostEndX, width("I will be there soon"), 0.5);
    EXPECT_DOUBLE_EQ(one.blockCenterY, one.lastLineCenterY);
    EXPECT_GT(one.lastLineCenterY, 0);
    EXPECT_LT(one.lastLineCenterY, one.size.height);

    // An empty ghost: start and end at the end of the committed text (where the badge goes).
    const auto noGhost = L::compute("Thanks", "", font, false, L::unlimited, L::unlimited);
    EXPECT_EQ(noGhost.ghostStartX, noGhost.ghostEndX);
    EXPECT_NEAR(noGhost.ghostEndX, width("Thanks"), 0.5);

    // A ghost that wraps: two lines high, start on the first line, end on the second.
    const std::string committed = "Short start ";
    const std::string ghost = "and a ghost continuation that is long";
    // The limit has room for the ghost up to "continuation" and 2 pt more, which pushes "that is
    // long" onto the second line.
    const double limit = width(committed + "and a ghost continuation") + 2;
    const auto two = L::compute(committed, ghost, font, false, L::unlimited, limit);
    EXPECT_EQ(two.size.height, std::ceil(2 * lineHeight));
    EXPECT_NEAR(two.ghostStartX, width(committed), 0.5);
    // The end is measured from the left edge of the second line, so it falls well short of the
    // width of the unwrapped text.
    EXPECT_LT(two.ghostEndX, width(committed + ghost));
    EXPECT_LE(two.size.width, std::ceil(limit) + 1);
    EXPECT_GT(two.blockCenterY, two.lastLineCenterY);  // measured upward: the first line is higher
    // A maximum line width of 0 or less wraps as 1.
    EXPECT_EQ(L::compute("", "ab", font, false, L::unlimited, 0), L::compute("", "ab", font, false, L::unlimited, -5));
    // One point is narrower than a letter, so "a" and "b" cannot share a line.
    EXPECT_GE(L::compute("", "ab", font, false, L::unlimited, 0).size.height, std::ceil(2 * lineHeight));
}

TEST_F(TextLayoutTest, TextViewCachesUntilAnyInputChanges) {
    auto view = std::make_shared<CandidateTextView>();
    view->setCommitted("Hello wor");
    view->setGhost("ld and more");
    const auto first = view->computeLayout();
    EXPECT_TRUE(view->hasCachedLayout());
    EXPECT_EQ(view->computeLayout(), first);
    // The first two entries set the strings the view already has: calling a setter drops the
    // layout even when the value is equal. Colours drop it too, though they do not alter a width.
    const std::vector<std::function<void()>> changes = {
        [&] { view->setCommitted("Hello wor"); },
        [&] { view->setGhost("ld and more"); },
        [&] { view->setFont(platform::Font::systemFont(13)); },
        [&] { view->setCommittedColor(platform::SystemColor::label()); },
        [&] { view->setGhostColor(platform::SystemColor::secondaryLabel()); },
        [&] { view->setCorrectedColor(platform::SystemColor::red()); },
        [&] { view->setCorrectedRanges({{0, 2}}); },
        [&] { view->setCorrection(false); },
        [&] { view->setMaxCommittedWidth(500); },
        [&] { view->setMaxLineWidth(500); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Fills the cache again before each change. Without this, each pass after the first would
        // find the cache already empty and prove nothing.
        view->computeLayout();
        changes[i]();
        EXPECT_FALSE(view->hasCachedLayout());
    }
}

TEST_F(TextLayoutTest, AttributedRunColoursCommittedCorrectedAndGhost) {
    CandidateTextView view;
    view.setCommitted("teh cat");
    view.setGhost(" sat");
    view.setCorrectedRanges({{0, 3}});
    view.setCorrectedColor(platform::DynamicColor::fixed({144.0 / 255, 191.0 / 255, 0, 1}));
    const auto styled = view.attributed();
    EXPECT_EQ(styled.text, "teh cat sat");
    // Stops the test here if the count is wrong, since the lines below index into the spans.
    ASSERT_EQ(styled.spans.size(), 3u);
    EXPECT_EQ(styled.spans[0].range, (Range{0, 7}));
    EXPECT_EQ(styled.spans[0].color, view.committedColor());
    // The corrected span overlaps the committed one and comes after it in the list. The ghost then
    // starts at 7, the length of "teh cat".
    EXPECT_EQ(styled.spans[1].range, (Range{0, 3}));
    EXPECT_EQ(styled.spans[2].range, (Range{7, 4}));
    EXPECT_EQ(styled.spans[2].color, view.ghostColor());
    CandidateTextView empty;
    EXPECT_TRUE(empty.attributed().empty());
}

}  // namespace candidate_text_layout_tests
