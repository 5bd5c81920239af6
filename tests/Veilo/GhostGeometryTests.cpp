/*
 * Checks the arithmetic that places popups and carets beside text, then the resolver that applies
 * it to what an element reports. Rectangles are in points with y growing downwards, so "below"
 * means a larger y. The first tests pass plain numbers to pure functions; the synthesis tests
 * measure a real font and compare relations between widths. The last test builds small recorded
 * elements and runs them through GhostPlacement::resolve, where the same repairs reappear
 * combined.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Veilo/GhostGeometry.hpp"
#include "Veilo/GhostPlacement.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace ghost_geometry_tests {
using namespace veilo;
using platform::Rect;
using platform::Size;

namespace {

// Spans y 25 to 900, so limits at the top count from 25 and not from 0.
constexpr Rect screen = Rect::make(0, 25, 1440, 875);

// One row of the popup table. The offset is subtracted from the caret's x, and an absent
// obstruction means nothing has to be dodged.
struct PopupCase {
    const char* name;
    Rect caret;
    Size size;
    double offset;
    std::optional<Rect> obstruction;
    Rect expected;
};

}  // namespace

TEST(GhostGeometry, CandidatePopupFramePlacesBelowAboveAndClamps) {
    // Below is caret bottom plus the gap: 300 + 18 + 4 = 322, with x = 500 − 10 = 490. At caret y
    // 860 that gives 882, and 882 + 30 passes the limit 900 − 6 = 894, so the popup goes above:
    // 860 − 4 − 30 = 826. When neither side fits, the bottom limit decides: 894 − 700 = 194. The
    // obstruction ending at 422 pushes the popup to 422 + 4 = 426.
    const PopupCase cases[] = {
        {"below the caret", Rect::make(500, 300, 0, 18), {200, 30}, 10, std::nullopt, Rect::make(490, 322, 200, 30)},
        {"above when below does not fit", Rect::make(500, 860, 0, 18), {200, 30}, 10, std::nullopt, Rect::make(490, 826, 200, 30)},
        // Neither fits: a 400 pt popup stays below, clamped 6 pt above the screen's bottom.
        {"clamped when neither fits", Rect::make(500, 300, 0, 18), {200, 700}, 10, std::nullopt, Rect::make(490, 194, 200, 700)},
        {"right edge", Rect::make(1435, 300, 0, 18), {200, 30}, 0, std::nullopt, Rect::make(1440 - 200 - 6, 322, 200, 30)},
        {"left margin wins when too wide", Rect::make(500, 300, 0, 18), {1500, 30}, 0, std::nullopt, Rect::make(6, 322, 1500, 30)},
        {"dodges below an obstruction", Rect::make(500, 300, 0, 18), {200, 30}, 10, Rect::make(480, 322, 300, 100),
         Rect::make(490, 426, 200, 30)},
        {"an obstruction elsewhere is ignored", Rect::make(500, 300, 0, 18), {200, 30}, 10, Rect::make(900, 322, 300, 100),
         Rect::make(490, 322, 200, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two arguments are the 4 pt gap to the caret or obstruction and the 6 pt margin
        // to the screen edge. The left margin is applied last: a 1500 pt popup would start at 1440
        // − 1500 − 6 = −66, and 6 wins.
        EXPECT_EQ(GhostGeometry::candidatePopupFrame(c.caret, c.size, c.offset, screen, c.obstruction, 4, 6), c.expected);
    }
    // An obstruction reaching the bottom: below it does not fit, so the popup goes above the caret.
    EXPECT_EQ(GhostGeometry::candidatePopupFrame(Rect::make(500, 300, 0, 18), {200, 30}, 10, screen, Rect::make(480, 322, 300, 570), 4, 6),
              Rect::make(490, 266, 200, 30));
}

TEST(GhostGeometry, ResizedPopupAndCoachmarkFrames) {
    // Resizing keeps the origin as long as the new size fits; otherwise the frame slides back
    // inside a 4 pt margin.
    EXPECT_EQ(GhostGeometry::resizedCandidatePopupFrame(Rect::make(300, 200, 100, 40), {250, 80}, screen, 4), Rect::make(300, 200, 250, 80));
    EXPECT_EQ(GhostGeometry::resizedCandidatePopupFrame(Rect::make(1300, 880, 100, 10), {250, 80}, screen, 4),
              Rect::make(1440 - 250 - 4, 900 - 80 - 4, 250, 80));
    // The top limit is the screen's own minimum plus the margin, 25 + 4 = 29.
    EXPECT_EQ(GhostGeometry::resizedCandidatePopupFrame(Rect::make(-50, 0, 100, 10), {250, 80}, screen, 4), Rect::make(4, 29, 250, 80));
    // Right of the anchor, centred on it.
    EXPECT_EQ(GhostGeometry::coachmarkFrame(Rect::make(100, 200, 2, 20), {120, 16}, screen, 8, 6), Rect::make(110, 202, 120, 16));
    // Both axes are clamped to the 6 pt margin: x would be 1402 + 8 = 1410 and ends at 1314, while
    // centring gives y = 32 − 8 = 24, raised to 25 + 6 = 31.
    EXPECT_EQ(GhostGeometry::coachmarkFrame(Rect::make(1400, 30, 2, 4), {120, 16}, screen, 8, 6), Rect::make(1440 - 126, 31, 120, 16));
}

TEST(GhostGeometry, AnchorOffsetAndCorrectionAnchoring) {
    // With the first flag alone the offset is the difference 300 − 120 = 180. Otherwise, also when
    // the second flag cancels the first, it is the sum 8 + 40 = 48.
    EXPECT_EQ(GhostGeometry::candidateAnchorOffsetX(true, false, 300, 120, 8, 40), 180);
    EXPECT_EQ(GhostGeometry::candidateAnchorOffsetX(false, false, 300, 120, 8, 40), 48);
    EXPECT_EQ(GhostGeometry::candidateAnchorOffsetX(true, true, 300, 120, 8, 40), 48);
    EXPECT_TRUE(GhostGeometry::correctionAnchorsAtCaret(20, 20, false, false));
    // Half a point short of 20 is already too little; either flag alone lifts the requirement, as
    // the next two checks show with 12.
    EXPECT_FALSE(GhostGeometry::correctionAnchorsAtCaret(19.5, 20, false, false));
    EXPECT_TRUE(GhostGeometry::correctionAnchorsAtCaret(12, 20, true, false));
    EXPECT_TRUE(GhostGeometry::correctionAnchorsAtCaret(12, 20, false, true));
}

TEST(GhostGeometry, SuggestionObstructionKeepsOnlyTheHostsSmallWindowsNearTheCaret) {
    const Rect caret = Rect::make(500, 300, 0, 18);
    using W = GhostGeometry::WindowInfo;
    // Fields are the window number, the owning process, the layer and the frame. The rows below
    // vary this window, so each drops out for the reason beside it.
    const W picker{7, 42, 0, Rect::make(480, 330, 300, 30)};
    // One 30 pt window: a 10 pt band (10 pt removed at the top and the bottom).
    EXPECT_EQ(GhostGeometry::suggestionObstruction({picker}, 42, 1, caret, 30, 40, 2.5, 10), Rect::make(480, 340, 300, 10));
    // The height limit is 2.5 × 30 = 75, so 80 is just too tall. All five go in together, and a
    // single one slipping through would give a rectangle instead of nothing.
    const std::vector<W> ignored = {
        W{8, 42, 0, Rect::make(480, 330, 300, 80)},   // taller than 2.5 × 30
        W{9, 77, 0, Rect::make(480, 330, 300, 30)},   // another process
        W{10, 42, -1, Rect::make(480, 330, 300, 30)}, // below the normal layer
        W{1, 42, 0, Rect::make(480, 330, 300, 30)},   // the popup itself
        W{11, 42, 0, Rect::make(480, 600, 300, 30)},  // far from the caret
    };
    EXPECT_EQ(GhostGeometry::suggestionObstruction(ignored, 42, 1, caret, 30, 40, 2.5, 10), std::nullopt);
    // Two obstructing windows: their union, shrunk by min(height / 3, 10).
    const W second{12, 42, 0, Rect::make(450, 250, 50, 20)};
    // The union spans y 250 to 360, so its height is 110. A third of that exceeds 10, hence 10 pt
    // comes off each edge: 260 and 90. The width is left alone.
    EXPECT_EQ(GhostGeometry::suggestionObstruction({picker, second}, 42, 1, caret, 30, 40, 2.5, 10), Rect::make(450, 260, 330, 90));
    // A small union loses a third of its height at each edge.
    const W thin{13, 42, 0, Rect::make(480, 330, 300, 12)};
    // 12 / 3 = 4 is below the cap of 10, which leaves a band of 12 − 8 = 4 instead of a negative
    // height.
    EXPECT_EQ(GhostGeometry::suggestionObstruction({thin}, 42, 1, caret, 30, 40, 2.5, 10), Rect::make(480, 334, 300, 4));
}

TEST(GhostGeometry, EmptyRangeAnchoring) {
    const Rect prev = Rect::make(100, 40, 8, 18);
    // The caret sits at the right edge of the preceding character, 100 + 8 = 108, with no width
    // and that character's line.
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(std::nullopt, prev, std::nullopt), Rect::make(108, 40, 0, 18));
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(Rect::make(70, 20, 0, 18), std::nullopt, std::nullopt), Rect::make(70, 20, 0, 18));
    // With neither a reported rectangle nor a neighbour there is nothing to derive from, and the
    // answer stays absent instead of becoming a zero rectangle.
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    // Reported a line too high (20 < 40 − 9): moved to the preceding character's line.
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(Rect::make(70, 20, 1, 18), prev, Rect::make(50, 10, 250, 100)), Rect::make(70, 40, 1, 18));
    // A flat sliver left of the field also lost its column.
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(Rect::make(5, 20, 1, 0), prev, Rect::make(50, 10, 250, 100)), Rect::make(108, 40, 1, 18));
    // Close enough to the preceding line (y 32 ≥ 31): kept.
    EXPECT_EQ(GhostGeometry::anchorEmptyRange(Rect::make(70, 32, 0, 18), prev, std::nullopt), Rect::make(70, 32, 0, 18));

    const Rect newline = Rect::make(60, 40, 5, 18);
    const Rect next = Rect::make(60, 80, 8, 18);
    // After a newline the column comes from the newline's left edge and the line from the next
    // character.
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(std::nullopt, newline, next), Rect::make(60, 80, 0, 18));
    // Without a next character the caret goes one line height below the newline: 40 + 18 = 58.
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(std::nullopt, newline, std::nullopt), Rect::make(60, 58, 0, 18));
    // With no newline rectangle there is no column to take, so x is 0 while y still follows the
    // next character.
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(std::nullopt, std::nullopt, next), Rect::make(0, 80, 0, 18));
    // A reported caret still on the newline's line keeps its x and size and only moves down to 80.
    // One already at 79, next to the following line, is left as it is.
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(Rect::make(200, 40, 1, 18), newline, next), Rect::make(200, 80, 1, 18));
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(Rect::make(61, 79, 1, 18), newline, next), Rect::make(61, 79, 1, 18));
    EXPECT_EQ(GhostGeometry::anchorAfterNewline(Rect::make(1, 2, 3, 4), std::nullopt, std::nullopt), Rect::make(1, 2, 3, 4));
}

TEST(GhostGeometry, CaretRepairsAgainstTheField) {
    // A 20 pt field with a 16 pt caret 10 pt above it: centred, y = min y + 2.
    EXPECT_EQ(GhostGeometry::correctCaretAboveField(Rect::make(80, 90, 1, 16), Rect::make(50, 100, 250, 20)), Rect::make(80, 102, 1, 16));
    // A multi-line field keeps it.
    EXPECT_EQ(GhostGeometry::correctCaretAboveField(Rect::make(80, 90, 1, 16), Rect::make(50, 100, 250, 40)), Rect::make(80, 90, 1, 16));
    // Only 2 pt above: kept.
    EXPECT_EQ(GhostGeometry::correctCaretAboveField(Rect::make(80, 98, 1, 16), Rect::make(50, 100, 250, 20)), Rect::make(80, 98, 1, 16));
    // A flat 1 pt wide caret at x 400 beyond a field spanning 50…300.
    EXPECT_EQ(GhostGeometry::correctCaretColumnOutsideField(Rect::make(400, 120, 1, 0), Rect::make(50, 100, 250, 22)), Rect::make(300, 120, 1, 22));
    // The nearer edge is used: 50 on the left, 50 + 250 = 300 on the right. The zero height is
    // replaced by the field's 22.
    EXPECT_EQ(GhostGeometry::correctCaretColumnOutsideField(Rect::make(10, 120, 1, 0), Rect::make(50, 100, 250, 22)), Rect::make(50, 120, 1, 22));
    // Not flat, or within the 2 pt slack: unchanged.
    EXPECT_EQ(GhostGeometry::correctCaretColumnOutsideField(Rect::make(400, 120, 1, 16), Rect::make(50, 100, 250, 22)), Rect::make(400, 120, 1, 16));
    // The right edge is 300 and the slack reaches 302, so x 301 stays, and so does its zero
    // height.
    EXPECT_EQ(GhostGeometry::correctCaretColumnOutsideField(Rect::make(301, 120, 1, 0), Rect::make(50, 100, 250, 22)), Rect::make(301, 120, 1, 0));
}

TEST(GhostGeometry, CalibrationAndSearchDecisions) {
    // The correction adds 3 and −2 to the origin, 100 to 103 and 50 to 48, and sets the width to
    // 2. A height of 0 means that none was measured, so the next check keeps the reported 16.
    EXPECT_EQ(GhostGeometry::calibratedCaretRect(Rect::make(100, 50, 0, 16), true, false, 3, -2, 2, 18), Rect::make(103, 48, 2, 18));
    EXPECT_EQ(GhostGeometry::calibratedCaretRect(Rect::make(100, 50, 0, 16), true, false, 3, -2, 2, 0), Rect::make(103, 48, 2, 16));
    // Either flag being wrong returns the rectangle untouched, width and height included.
    EXPECT_EQ(GhostGeometry::calibratedCaretRect(Rect::make(100, 50, 0, 16), false, false, 3, -2, 2, 18), Rect::make(100, 50, 0, 16));
    EXPECT_EQ(GhostGeometry::calibratedCaretRect(Rect::make(100, 50, 0, 16), true, true, 3, -2, 2, 18), Rect::make(100, 50, 0, 16));

    using platform::Range;
    // The caret must be an empty range exactly at the end of a non-empty text. The checks after
    // this one break the conditions in turn: position, each flag, the length, and a selection.
    EXPECT_TRUE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(false, Range{5, 0}, 5, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(false, Range{4, 0}, 5, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(true, Range{5, 0}, 5, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(false, Range{5, 0}, 5, true));
    EXPECT_FALSE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(false, Range{5, 0}, 0, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveEndOfTextCaretFromPixels(false, Range{5, 1}, 6, false));
    // Looser than the end-of-text rule: a caret inside the text counts too. A location beyond the
    // length, 6 of 5, or a selection still refuses.
    EXPECT_TRUE(GhostGeometry::shouldResolveBogusCaretFromBlinkDiff(false, Range{4, 0}, 5, false));
    EXPECT_TRUE(GhostGeometry::shouldResolveBogusCaretFromBlinkDiff(false, Range{5, 0}, 5, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveBogusCaretFromBlinkDiff(false, Range{6, 0}, 5, false));
    EXPECT_FALSE(GhostGeometry::shouldResolveBogusCaretFromBlinkDiff(false, Range{4, 2}, 5, false));
    EXPECT_TRUE(GhostGeometry::withholdPopupForPixelCaret(false, true));
    EXPECT_TRUE(GhostGeometry::withholdPopupForPixelCaret(true, false));
    // Of the three combinations checked, only both flags together let the popup appear.
    EXPECT_FALSE(GhostGeometry::withholdPopupForPixelCaret(true, true));
    EXPECT_TRUE(GhostGeometry::caretNeedsPixelCalibration(true, false));
    EXPECT_FALSE(GhostGeometry::caretNeedsPixelCalibration(true, true));
    EXPECT_FALSE(GhostGeometry::caretNeedsPixelCalibration(false, false));
}

// Synthesis and wrapping with a real font: the widths come from the font system, so the checks are
// relations between measured widths.
struct GhostSynthesis : ::testing::Test {
    // Declared before the font because members are initialised in order, and the environment has
    // to exist when the font is made.
    platform::testkit::TestEnvironment env;
    platform::Font font = platform::Font::systemFont(13);
    double width(std::string_view text) { return platform::Desktop::current()->fonts().lineWidth(text, font); }
    double naturalHeight() {
        const auto m = font.metrics();
        // The descender is normally negative, so subtracting it adds the depth below the baseline:
        // 12.4 and −3.1 give 15.5, rounded up to 16.
        return std::ceil(m.ascender - m.descender);
    }
};

TEST_F(GhostSynthesis, SingleLineIsCentredAfterTheText) {
    const Rect field = Rect::make(100, 200, 300, 22);
    const double h = naturalHeight();
    const Rect caret = GhostGeometry::synthesizeCaretRect(field, "hello", font, std::nullopt, false);
    EXPECT_DOUBLE_EQ(caret.minX(), 100 + 4 + width("hello") + 1);
    // Centred, then kept inside the field, with the top edge winning. For h = 16 this is 200 + 3 =
    // 203; for h = 24, taller than the field, the inner minimum is 198 and the result is 200.
    EXPECT_DOUBLE_EQ(caret.minY(), std::max(200.0, std::min(222 - h, 200 + (22 - h) / 2)));
    EXPECT_EQ(caret.size.width, 0);
    EXPECT_EQ(caret.size.height, h);
    // Empty text, and a last row of spaces only: x = min x + 4.
    EXPECT_EQ(GhostGeometry::synthesizeCaretRect(field, "", font, std::nullopt, false).minX(), 104);
    EXPECT_EQ(GhostGeometry::synthesizeCaretRect(field, "   ", font, std::nullopt, false).minX(), 104);
}

TEST_F(GhostSynthesis, RowsAboveCountWrappedLinesAndTheLineStep) {
    const Rect field = Rect::make(100, 200, 300, 200);
    const double h = naturalHeight();
    // After "\n" the caret starts an empty row: x = min x + 4, one line step down.
    const Rect afterBreak = GhostGeometry::synthesizeCaretRect(field, "first line\n", font, std::nullopt, false);
    EXPECT_EQ(afterBreak.minX(), 104);
    EXPECT_EQ(afterBreak.minY(), 200 + h);
    // A line override larger than the natural height is the step.
    const Rect stepped = GhostGeometry::synthesizeCaretRect(field, "a\nb\n", font, 30.0, false);
    // Two breaks put two rows of 30 above the caret: 200 + 60. The caret's own height stays
    // natural, as the next check shows.
    EXPECT_EQ(stepped.minY(), 260);
    EXPECT_EQ(stepped.size.height, h);
    // A long line wraps: the rows above count its wrapped rows.
    std::string longLine;
    for (int i = 0; i < 12; ++i) longLine += "wordy words ";
    // 292 is the field's width of 300 less the 4 pt inset on both sides, so these rows should
    // break where the synthesis breaks them.
    const auto rows = GhostGeometry::wrappedRows(longLine + "end", 292, font, false);
    ASSERT_GT(rows.size(), 1u);
    const Rect wrapped = GhostGeometry::synthesizeCaretRect(field, longLine + "end", font, std::nullopt, false);
    EXPECT_EQ(wrapped.minY(), 200 + h * static_cast<double>(rows.size() - 1));
    // The column follows the last wrapped row alone, not the whole text: inset, measured width,
    // then 1 pt.
    EXPECT_DOUBLE_EQ(wrapped.minX(), 104 + width(rows.back()) + 1);
    // Clamped into the field at the bottom.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "x\n";
    // Forty breaks would place the caret far below the field, so it stops where its bottom edge
    // meets the field's, at 200 + 200 − h.
    EXPECT_EQ(GhostGeometry::synthesizeCaretRect(field, many, font, std::nullopt, false).minY(), 400 - h);
}

TEST_F(GhostSynthesis, WrappedRowsKeepSpacesWithWordsAndChunkLongWords) {
    // Empty text still yields one empty row, so a caller may take the last row without checking.
    EXPECT_EQ(GhostGeometry::wrappedRows("", 50, font, false), std::vector<std::string>{""});
    EXPECT_EQ(GhostGeometry::wrappedRows("short", 500, font, false), std::vector<std::string>{"short"});
    // Wide enough for two words with their spaces and 1 pt to spare, so the third word has to
    // start a new row.
    const double w = width("alpha beta ") + 1;
    const auto rows = GhostGeometry::wrappedRows("alpha beta gamma delta", w, font, false);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "alpha beta ");  // trailing space stays with its word
    std::string joined;
    for (const auto& r : rows) joined += r;
    // Wrapping only cuts: joining the rows must give the text back, spaces included.
    EXPECT_EQ(joined, "alpha beta gamma delta");
    // A word wider than the row breaks into chunks, each as wide as fits, one character at least.
    const auto chunks = GhostGeometry::wrappedRows("abcdefghijklmnopqrstuvwxyz", width("abcde") + 0.5, font, false);
    ASSERT_GT(chunks.size(), 3u);
    // The last chunk is left out because it may be short and has no following character to test
    // against.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_LE(width(chunks[i]), width("abcde") + 0.5);
        // Adding the next character would overflow, which proves that the chunk was filled as far
        // as possible. Taking one byte is enough for these letters.
        EXPECT_GT(width(chunks[i] + chunks[i + 1].substr(0, 1)), width("abcde") + 0.5);
    }
    // No letter fits in half a point. Taking one character regardless is what lets the loop
    // advance and end.
    const auto tiny = GhostGeometry::wrappedRows("abc", 0.5, font, false);
    EXPECT_EQ(tiny, (std::vector<std::string>{"a", "b", "c"}));
    // With normalizeNBSP a no-break space separates words; without it, it does not.
    const std::string nbsp = "alpha\u00A0beta\u00A0gamma";
    const double narrow = width("alpha beta ") + 1;
    const auto normalized = GhostGeometry::wrappedRows(nbsp, narrow, font, true);
    // The expected row holds ordinary spaces: normalising replaces the character in the output,
    // not just when looking for breaks.
    EXPECT_EQ(normalized.front(), "alpha beta ");
    const auto kept = GhostGeometry::wrappedRows(nbsp, narrow, font, false);
    // One token, broken by characters: the text survives whole and no space was made up.
    std::string keptJoined;
    for (const auto& r : kept) keptJoined += r;
    EXPECT_EQ(keptJoined, nbsp);
    EXPECT_EQ(kept.front().find(' '), std::string::npos);
}

// --- resolve on small recorded fixtures ---

namespace {

// Builds a text area that answers only what is given. The keys of both maps are "location,length",
// so "4,1" is the fifth character and "5,0" the empty range at the end. An absent caret stands for
// an element that reports no selection.
std::shared_ptr<RecordedAXElement> field(std::string value, std::optional<std::int64_t> caret, Rect frame,
                                         std::map<std::string, AXFixture::Rectangle> bounds = {},
                                         std::map<std::string, std::string> strings = {}) {
    AXFixture::Node node;
    node.role = "AXTextArea";
    node.value = std::move(value);
    node.frame = AXFixture::Rectangle{frame.minX(), frame.minY(), frame.size.width, frame.size.height};
    // An empty map leaves the node's member unset, which marks the answers as absent.
    if (!bounds.empty()) node.bounds = std::move(bounds);
    if (!strings.empty()) node.stringRanges = std::move(strings);
    auto element = RecordedAXElement::make(node);
    element->setCaret(caret);
    return element;
}

}  // namespace

TEST(GhostPlacement, ResolveRepairsWhatHostsReport) {
    const Rect frame = Rect::make(50, 30, 250, 100);
    {
        SCOPED_TRACE("no bounds for the empty range: after the preceding character");
        auto e = field("hello", 5, frame, {{"4,1", {100, 40, 8, 18}}});
        const auto r = GhostPlacement::resolve(*e);
        EXPECT_EQ(r.caretRange, (platform::Range{5, 0}));
        // The bounds of "5,0" are missing, so "4,1" supplies the place: 100 + 8 = 108. A caret
        // derived this way does not count as bogus.
        EXPECT_EQ(r.caretRect, Rect::make(108, 40, 0, 18));
        EXPECT_FALSE(r.caretIsBogus);
        EXPECT_EQ(r.phraseEndRect, Rect::make(108, 40, 0, 18));
    }
    {
        SCOPED_TRACE("reported on the previous line");
        auto e = field("hello", 5, frame, {{"4,1", {100, 40, 8, 18}}, {"5,0", {108, 20, 1, 18}}});
        // Reported at y 20, above 40 − 9 = 31, so it moves to the preceding line and keeps its x
        // and its width of 1.
        EXPECT_EQ(GhostPlacement::resolve(*e).caretRect, Rect::make(108, 40, 1, 18));
    }
    {
        SCOPED_TRACE("newline before the caret");
        // The string for "2,1" is what identifies the character before the caret as a newline; the
        // character after it, "3,1", then gives the line at 80.
        auto e = field("ab\ncd", 3, frame, {{"2,1", {60, 40, 5, 18}}, {"3,1", {60, 80, 8, 18}}}, {{"2,1", "\n"}});
        EXPECT_EQ(GhostPlacement::resolve(*e).caretRect, Rect::make(60, 80, 0, 18));
    }
    {
        SCOPED_TRACE("flat sliver right of the field");
        auto e = field("x", 0, frame, {{"0,0", {400, 60, 1, 0}}});
        const auto r = GhostPlacement::resolve(*e);
        // x 400 is pulled to the field's right edge, 50 + 250, and the flat caret takes the
        // field's full height of 100.
        EXPECT_EQ(r.caretRect, Rect::make(300, 60, 1, 100));
        EXPECT_FALSE(r.caretIsBogus);  // 1 × 0 is not bogus
    }
    {
        SCOPED_TRACE("caret above a single-line field");
        auto e = field("", 0, Rect::make(50, 100, 250, 20), {{"0,0", {80, 90, 1, 16}}});
        EXPECT_EQ(GhostPlacement::resolve(*e).caretRect, Rect::make(80, 102, 1, 16));
    }
    {
        SCOPED_TRACE("0 × 0 is bogus; nothing is bogus; no selection is the end of the text");
        auto zero = field("abc", 0, frame, {{"0,0", {80, 90, 0, 0}}});
        EXPECT_TRUE(GhostPlacement::resolve(*zero).caretIsBogus);
        auto none = field("abc", std::nullopt, frame);
        const auto r = GhostPlacement::resolve(*none);
        // Without a selection the caret is assumed after the last character, 3 for "abc". No
        // bounds exist there or before it, so there is no rectangle and the result is bogus.
        EXPECT_EQ(r.caretRange, (platform::Range{3, 0}));
        EXPECT_EQ(r.caretRect, std::nullopt);
        EXPECT_TRUE(r.caretIsBogus);
    }
    {
        SCOPED_TRACE("location 0 keeps what the element reports");
        auto e = field("abc", 0, frame, {{"0,0", {70, 10, 0, 18}}});
        // Nothing precedes location 0 to compare the line with, and a field 100 pt high is not
        // treated as a single line, so y 10 stays although the field starts at 30.
        EXPECT_EQ(GhostPlacement::resolve(*e).caretRect, Rect::make(70, 10, 0, 18));
    }
}

}  // namespace ghost_geometry_tests
