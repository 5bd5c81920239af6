/*
 * Finds a text caret from screen pixels in three ways: comparing two captures for a blink, looking
 * for the end of the last line of ink, and comparing captures for a changed selection. The first
 * tests call the static functions on small painted images, where each expected rectangle can be
 * worked out by hand from the ratio of points to pixels. A cache of calibrations keyed by
 * application and frame is tested on its own. The last group runs whole searches against a
 * simulated desktop, where mock time drives both the search delay and the blinking caret.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "Veilo/CaretCalibrationCache.hpp"
#include "Veilo/CaretDiffDetector.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace caret_diff_detector_tests {

using namespace veilo;
using platform::Color;
using platform::Image;
using platform::Rect;

namespace {

const Color white{1, 1, 1, 1};
const Color black{0, 0, 0, 1};

Image blank(int w, int h) { return Image::filled(w, h, white); }

// Paints the pixels [x0, x1) × [y0, y1) black.
void paint(Image& image, int x0, int y0, int x1, int y1, std::uint8_t value = 0) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            auto* p = image.pixel(x, y);
            // The first three channels get the same value, so the paint is a grey that does not
            // depend on the channel order.
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
}

// The assertion leaves only this helper, not the calling test, but it keeps the lines below from
// reading an empty optional.
void expectRect(const std::optional<Rect>& actual, Rect expected) {
    ASSERT_TRUE(actual);
    EXPECT_DOUBLE_EQ(actual->minX(), expected.minX());
    EXPECT_DOUBLE_EQ(actual->minY(), expected.minY());
    EXPECT_DOUBLE_EQ(actual->size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual->size.height, expected.size.height);
}

// The fixed arguments are the colour difference a pixel must exceed, 12, and the bounds on the
// number of changed pixels, 4 and 1500.
std::optional<Rect> caretRegion(const Image& a, const Image& b, Rect rect) {
    return CaretDiffDetector::changedCaretRegion(a, b, rect, 12, 4, 1500);
}

}  // namespace

// --- the blink comparison on synthetic captures ---

struct CaretDiffImages : ::testing::Test {
    // Log capture is switched on because some tests read the pixel counts from the messages.
    platform::testkit::TestEnvironment env{platform::testkit::TestEnvironment::Options{.captureLog = true}};
};

TEST_F(CaretDiffImages, IdenticalFramesChangeNothing) {
    const Image a = blank(100, 40);
    EXPECT_FALSE(caretRegion(a, a, Rect::make(0, 0, 50, 20)));
    EXPECT_TRUE(env.log().contains("diff scan: 0 changed pixels (100×40 image, threshold=12)"));
}

TEST_F(CaretDiffImages, ABlinkingCaretTwoPixelsWideIsFoundAndScaledToPoints) {
    const Image a = blank(100, 40);
    Image b = a;
    paint(b, 50, 10, 52, 30);  // 2 × 20: peak 20, column threshold 12
    // A column beside it with 12 changes joins the caret; one with 11 on the other side does not.
    Image c = b;
    paint(c, 52, 8, 53, 20);
    paint(c, 49, 10, 50, 21);
    const Rect rect = Rect::make(100, 200, 50, 20);  // scale 2
    // 50 points over 100 pixels is 0.5 pt per pixel, so column 50 lies at 100 + 25 = 125 and row
    // 10 at 200 + 5 = 205. Two columns by 20 rows become 1 × 10 pt.
    expectRect(caretRegion(a, b, rect), Rect::make(125, 205, 1, 10));
    // Columns 50 to 52 now belong to the caret, which gives 1.5 pt. The added column starts at row
    // 8, so the rows run from 8 to 30, which is 11 pt from y = 204.
    expectRect(caretRegion(a, c, rect), Rect::make(125, 204, 1.5, 11));
    EXPECT_TRUE(env.log().contains("diff scan: 40 changed pixels (100×40 image, threshold=12)"));
}

TEST_F(CaretDiffImages, ChangeCountsOutsideTheCaretRangeGiveNothing) {
    const Image a = blank(200, 40);
    Image tooMany = a;
    // 50 columns of 30 rows give exactly 1,500, which is still accepted below. The single pixel
    // painted next is what tips the count over.
    paint(tooMany, 0, 0, 50, 30);  // 1,500
    paint(tooMany, 60, 0, 61, 1);  // 1,501
    EXPECT_FALSE(caretRegion(a, tooMany, Rect::make(0, 0, 200, 40)));
    Image atMost = a;
    paint(atMost, 0, 0, 50, 30);
    EXPECT_TRUE(caretRegion(a, atMost, Rect::make(0, 0, 200, 40)));
    Image tooFew = a;
    paint(tooFew, 10, 10, 11, 13);  // 3
    EXPECT_FALSE(caretRegion(a, tooFew, Rect::make(0, 0, 200, 40)));
    // Enough pixels, but no column with more than 3 of them.
    Image flat = a;
    // 30 columns of 3 rows make 90 changed pixels, well inside the range, so only the height of
    // the columns can turn this one down.
    paint(flat, 10, 10, 40, 13);
    EXPECT_FALSE(caretRegion(a, flat, Rect::make(0, 0, 200, 40)));
    // A faint change (difference 12) is no change.
    Image faint = a;
    // Grey 243 on white 255 differs by exactly 12, and a pixel must differ by more. The shape is
    // that of a caret and would be found in black.
    paint(faint, 10, 0, 12, 20, 255 - 12);
    EXPECT_FALSE(caretRegion(a, faint, Rect::make(0, 0, 200, 40)));
}

TEST_F(CaretDiffImages, TheColumnThresholdIsSixtyPercentOfThePeakButAtLeastThree) {
    const Rect rect = Rect::make(0, 0, 100, 40);  // scale 1
    const Image a = blank(100, 40);
    // Peak 4: threshold 3, so a neighbour with 3 joins.
    Image four = a;
    // 60% of 4 is 2.4, which the lower limit raises to 3. Column 21 with 3 changes joins and
    // column 22 with 2 does not, so the caret is 2 columns wide.
    paint(four, 20, 0, 21, 4);
    paint(four, 21, 0, 22, 3);
    paint(four, 22, 0, 23, 2);
    expectRect(caretRegion(a, four, rect), Rect::make(20, 0, 2, 4));
    // Peak 10: threshold 6; a neighbour with 6 joins, one with 5 does not.
    Image ten = a;
    paint(ten, 40, 0, 41, 10);
    paint(ten, 41, 20, 42, 26);
    paint(ten, 39, 0, 40, 5);
    // The rows are the span over all joined columns, gaps included: column 40 covers rows 0 to 9
    // and column 41 rows 20 to 25, which makes a height of 26.
    expectRect(caretRegion(a, ten, rect), Rect::make(40, 0, 2, 26));
    // The first column with the largest count is the peak.
    Image twoPeaks = a;
    paint(twoPeaks, 10, 0, 11, 8);
    paint(twoPeaks, 60, 0, 61, 8);
    // Column 60 has as many changes as the peak but stays out, because a caret grows only through
    // columns that touch it.
    expectRect(caretRegion(a, twoPeaks, rect), Rect::make(10, 0, 1, 8));
}

TEST_F(CaretDiffImages, ImagesOfDifferentSizesOrWithoutPixelsGiveNothing) {
    EXPECT_FALSE(caretRegion(blank(100, 40), blank(100, 41), Rect::make(0, 0, 50, 20)));
    EXPECT_FALSE(caretRegion(Image{}, Image{}, Rect::make(0, 0, 50, 20)));
    Image truncated = blank(10, 10);
    // The image still claims 10 × 10 pixels, which needs 400 bytes, but holds 20. Its size fields
    // alone would let a scan read past the end of the buffer.
    truncated.pixels.resize(20);
    EXPECT_FALSE(caretRegion(truncated, truncated, Rect::make(0, 0, 10, 10)));
    EXPECT_FALSE(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 10, 10), truncated));
}

// --- the end-of-text scan ---

TEST(CaretEndOfText, TheCaretGoesRightOfTheLastColumnOfTheLowestLine) {
    Image image = Image::filled(200, 40, white, 2);
    // This line reaches column 179, further right than the lowest one, so taking the rightmost ink
    // of the whole image would put the caret in the wrong place.
    paint(image, 10, 4, 180, 14);  // a longer line above
    paint(image, 10, 20, 121, 32);  // the lowest line ends at column 120
    const Rect rect = Rect::make(300, 100, 100, 20);
    // The last ink is in column 120 and the caret goes one column on, at 300 + 60.5. Rows 20 to 32
    // at 0.5 pt each give y = 110 and a height of 6. The width is 0 because this is a position
    // between characters, not a drawn caret.
    expectRect(CaretDiffDetector::endOfTextCaret(rect, image), Rect::make(300 + 0.5 * 121, 110, 0, 6));
}

TEST(CaretEndOfText, RowsSeparatedByAtMostTwoEmptyRowsAreOneLine) {
    Image image = Image::filled(100, 40, white);
    paint(image, 5, 10, 40, 14);
    paint(image, 5, 16, 60, 30);  // two empty rows between: the same line (its accents)
    // The joined line runs from row 10 to row 30, and its right edge is that of the longer part,
    // 60 and not 40.
    expectRect(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 100, 40), image), Rect::make(60, 10, 0, 20));
    Image apart = Image::filled(100, 40, white);
    paint(apart, 5, 10, 40, 14);
    paint(apart, 5, 17, 60, 30);  // three empty rows: a line of its own
    expectRect(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 100, 40), apart), Rect::make(60, 17, 0, 13));
}

TEST(CaretEndOfText, ALowestLineOnlyTwoRowsTallGivesNothing) {
    Image image = Image::filled(200, 40, white);
    paint(image, 10, 5, 120, 17);   // a real line above
    paint(image, 10, 30, 150, 32);  // an underline, 2 rows
    // The scan does not go on to the line above when the lowest one is too flat: it gives no
    // answer.
    EXPECT_FALSE(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 200, 40), image));
}

TEST(CaretEndOfText, ABlankFieldAndSingleInkPixelsGiveNothing) {
    EXPECT_FALSE(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 100, 40), Image::filled(100, 40, white)));
    Image specks = Image::filled(100, 40, white);
    for (int y = 5; y < 35; y += 2) paint(specks, y, y, y + 1, y + 1);
    EXPECT_FALSE(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 100, 40), specks));
    // Light text on a dark field counts as ink too (the background comes from the corners).
    Image dark = Image::filled(100, 40, black);
    // Ink is whatever differs from the background, so grey 230 on black is found in the same way
    // as black on white.
    paint(dark, 10, 10, 51, 25, 230);
    expectRect(CaretDiffDetector::endOfTextCaret(Rect::make(0, 0, 100, 40), dark), Rect::make(51, 10, 0, 15));
}

// --- the selection search ---

TEST_F(CaretDiffImages, SixtyChangedSamplesAtStrideFourEstimate960Pixels) {
    const Image a = blank(400, 40);  // 100 × 10 samples
    Image b = a;
    // Each sample stands for 4 × 4 = 16 pixels, so 12 × 5 = 60 samples are reported as 960 pixels,
    // or 6% of the 16,000 in the image.
    paint(b, 0, 0, 48, 20);  // sampled columns 0…44 (12) on rows 0…16 (5): 60 samples
    const Rect rect = Rect::make(10, 20, 200, 20);
    auto region = CaretDiffDetector::changedSelectionRegion(a, b, rect, 12, 200, 0.5, 4);
    ASSERT_TRUE(region);
    EXPECT_TRUE(env.log().contains("selection diff: 960 changed pixels (400×40, stride 4, 6.0% of area)"));
    // The bounds end one pixel after the last changed sample: column 44 gives 45 columns and row
    // 16 gives 17 rows, each 0.5 pt.
    expectRect(region->bounds, Rect::make(10, 20, 0.5 * 45, 0.5 * 17));
    // The caret goes a whole stride past the last sample instead, at 44 + 4 = 48 and down to 16 +
    // 4 = 20, which here is the painted edge.
    expectRect(region->caret, Rect::make(10 + 0.5 * 48, 20, 0, 0.5 * 20));
    expectRect(CaretDiffDetector::changedRegionBounds(a, b, rect, 12, 200, 0.5, 4), region->bounds);
    // 960 is short of a minimum of 961.
    EXPECT_FALSE(CaretDiffDetector::changedSelectionRegion(a, b, rect, 12, 961, 0.5, 4));
}

TEST_F(CaretDiffImages, TheSelectionCaretLineStopsAtARowReachingFurtherRight) {
    const Image a = blank(400, 40);
    Image b = a;
    paint(b, 0, 0, 400, 12);   // earlier lines, full width
    paint(b, 0, 12, 101, 24);  // the last line ends at column 100
    const Rect rect = Rect::make(0, 0, 400, 40);
    auto region = CaretDiffDetector::changedSelectionRegion(a, b, rect, 12, 200, 0.5, 4);
    ASSERT_TRUE(region);
    // The bounds cover both blocks: the last sampled column is 396 and the last sampled row is 20,
    // each plus one.
    expectRect(region->bounds, Rect::make(0, 0, 397, 21));
    // From row 20 up to row 12; row 8 reaches column 396 > 100 + 8.
    expectRect(region->caret, Rect::make(104, 12, 0, 12));
}

TEST_F(CaretDiffImages, ASelectionOverHalfTheAreaIsRejected) {
    const Image a = blank(400, 40);
    Image half = a;
    // 50 of the 100 sampled columns change, a share of exactly 0.5, and the limit itself is still
    // allowed. Painting up to column 204 below adds the sample at column 200, which makes 51%.
    paint(half, 0, 0, 200, 40);  // exactly half of the samples
    EXPECT_TRUE(CaretDiffDetector::changedSelectionRegion(a, half, Rect::make(0, 0, 400, 40), 12, 200, 0.5, 4));
    Image more = a;
    paint(more, 0, 0, 204, 40);
    EXPECT_FALSE(CaretDiffDetector::changedSelectionRegion(a, more, Rect::make(0, 0, 400, 40), 12, 200, 0.5, 4));
    // A minimum of 0 does not turn two equal frames into a selection.
    EXPECT_FALSE(CaretDiffDetector::changedSelectionRegion(a, a, Rect::make(0, 0, 400, 40), 12, 0, 0.5, 4));
}

// --- small rules ---

TEST(CaretDiffRules, CaretsAgreeWithinTheTolerance) {
    // Both offsets are exactly 4, which still agrees, and the different sizes do not prevent it.
    // Below, one offset over the limit is enough to disagree, be it 4.5 across or 4.1 down.
    EXPECT_TRUE(CaretDiffDetector::caretsAgree(Rect::make(10, 10, 1, 16), Rect::make(14, 6, 2, 20), 4.0));
    EXPECT_FALSE(CaretDiffDetector::caretsAgree(Rect::make(10, 10, 1, 16), Rect::make(14.5, 10, 1, 16), 4.0));
    EXPECT_FALSE(CaretDiffDetector::caretsAgree(Rect::make(10, 10, 1, 16), Rect::make(10, 5.9, 1, 16), 4.0));
}

TEST(CaretDiffRules, OverlayExclusionsLeaveOutZeroAndAbsentWindows) {
    // A window number of 0 stands for no window, the same as an absent one.
    EXPECT_TRUE(CaretDiffDetector::overlayCaptureExclusions(0, std::nullopt).empty());
    EXPECT_TRUE(CaretDiffDetector::overlayCaptureExclusions(0, 0u).empty());
    EXPECT_EQ(CaretDiffDetector::overlayCaptureExclusions(5, std::nullopt), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(CaretDiffDetector::overlayCaptureExclusions(0, 7u), (std::vector<std::uint32_t>{7}));
    // The order matters to captureFrame, which falls back to capturing below the first window in
    // its list.
    EXPECT_EQ(CaretDiffDetector::overlayCaptureExclusions(5, 7u), (std::vector<std::uint32_t>{5, 7}));
}

TEST(CaretCalibrationCacheTest, KeysTruncateFiniteFramesAndRefuseOthers) {
    EXPECT_EQ(CaretCalibrationCache::key("com.example.Notes", Rect::make(10.9, 20.2, 300.7, 24.99)), "com.example.Notes|10|20|300|24");
    // Numbers are cut toward zero, not rounded down: -3.7 becomes -3, and -0.5 becomes a plain 0
    // without a sign.
    EXPECT_EQ(CaretCalibrationCache::key("", Rect::make(-3.7, -0.5, 0, 1)), "|-3|0|0|1");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(CaretCalibrationCache::key("a", Rect::make(std::nan(""), 0, 10, 10)));
    EXPECT_FALSE(CaretCalibrationCache::key("a", Rect::make(0, 0, inf, 10)));
    // 1e300 is finite but fits no integer type, and converting it would be undefined behaviour, so
    // it gets no key either.
    EXPECT_FALSE(CaretCalibrationCache::key("a", Rect::make(0, 1e300, 10, 10)));
}

TEST(CaretCalibrationCacheTest, TheSixtyFifthCalibrationEmptiesTheCacheItselfIncluded) {
    CaretCalibrationCache cache;
    const CaretCalibration c{1.5, -2, 2, 18};
    for (int i = 0; i < 64; ++i) cache.set("k" + std::to_string(i), c);
    EXPECT_EQ(cache.count(), 64u);
    EXPECT_EQ(cache.get("k63"), c);
    cache.set("k0", CaretCalibration{});  // a replaced key is no new entry
    EXPECT_EQ(cache.count(), 64u);
    EXPECT_EQ(cache.get("k0"), CaretCalibration{});
    // The new key would be the 65th, so everything goes, this entry too. A caller therefore can't
    // count on reading back what it has just set.
    cache.set("k64", c);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_FALSE(cache.get("k64"));
    EXPECT_FALSE(cache.get("k1"));
    cache.set("again", c);
    EXPECT_EQ(cache.get("again"), c);
    cache.clear();
    EXPECT_FALSE(cache.get("again"));
}

// --- live searches on the simulated desktop, on mock time ---

namespace {

// Each test runs once per screen scale, the parameter. The server is a reference into the
// environment, so the environment has to be declared before it.
struct LiveCaretSearch : ::testing::TestWithParam<double> {
    platform::testkit::TestEnvironment env{platform::testkit::TestEnvironment::Options{.captureLog = true}};
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr field;
    const Rect fieldFrame = Rect::make(200, 300, 400, 40);

    void SetUp() override {
        server.setScreens({platform::Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), GetParam()}});
        auto& world = env.world();
        auto app = world.addApplication({4100, "com.example.Editor", "Editor", std::nullopt});
        window = platform::sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(150, 250, 600, 200));
        app->addWindow(window);
        field = window->addChild(platform::sim::SimElement::make("AXTextArea"));
        field->setFrame(fieldFrame);
        field->setText("Meeting moved to Thursday");
        // Offset 8 puts the drawn caret at x = 200 + 8 × 7 = 256, with text on both sides of it.
        field->setSelection({8, 0});  // mid-text, after "Meeting "
        app->focus(field);
        world.activate(4100);
        // Ties the blink to the environment's clock, so that moving mock time forward also moves
        // the caret between shown and hidden.
        server.setCaretBlinkClock(env.sharedClock());
    }

    // The caret as the window server draws it: the grid cell of the caret offset, 1 pt wide.
    Rect drawnCaret() const { return Rect::make(fieldFrame.minX() + 8 * 7, fieldFrame.minY(), 1, 16); }

    std::shared_ptr<platform::Panel> coverPanel(Rect axFrame) {
        auto panel = server.makePanel(env.sharedRunner());
        auto view = std::make_shared<platform::View>();
        // An opaque fill, so a capture that includes the panel shows nothing of the field beneath
        // it.
        view->setBackgroundColor(Color{0.2, 0.4, 0.8, 1});
        panel->setContentView(view);
        panel->setLevel(platform::WindowLevel::forKey(14));
        const double top = platform::ScreenGeometry::primaryHeight(server.screens());
        // Accessibility frames count down from the top of the primary screen and panel frames
        // count up from the bottom, so the conversion needs that screen's height.
        panel->setFrame(platform::ScreenGeometry::axToScreen(axFrame, top));
        panel->orderFront();
        return panel;
    }

    // The separate flag tells a search that answered with nothing from one that has not answered
    // yet.
    struct Outcome {
        bool called = false;
        std::optional<CaretDetectionResult> result;
    };
    // The completion shares ownership of the outcome, and a second call fails the test, so every
    // search needs an outcome of its own.
    CaretDiffDetector::Completion record(const std::shared_ptr<Outcome>& outcome) {
        return [outcome](std::optional<CaretDetectionResult> r) {
            EXPECT_FALSE(outcome->called) << "the completion runs once";
            outcome->called = true;
            outcome->result = r;
        };
    }
};

}  // namespace

TEST_P(LiveCaretSearch, TheBlinkSearchFindsTheDrawnCaretHalfASecondLater) {
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto outcome = std::make_shared<Outcome>();
    detector->detect(fieldFrame, 0, record(outcome));
    EXPECT_TRUE(detector->inFlight());
    // Stopping at 0.49 s and then adding 0.01 s pins the answer to the half second, not merely to
    // some time before it.
    env.runner().fastForwardBy(platform::Seconds(0.49));
    EXPECT_FALSE(outcome->called);
    env.runner().fastForwardBy(platform::Seconds(0.01));
    ASSERT_TRUE(outcome->called);
    EXPECT_FALSE(detector->inFlight());
    ASSERT_TRUE(outcome->result);
    const Rect found = outcome->result->caret;
    const Rect drawn = drawnCaret();
    // A point of slack is allowed because the caret is recovered from whole pixels, and at scale 1
    // a pixel is a full point.
    EXPECT_NEAR(found.minX(), drawn.minX(), 1.0);
    EXPECT_LE(found.size.width, 2.0);
    EXPECT_GE(found.minY(), drawn.minY() - 1);
    EXPECT_LE(found.maxY(), drawn.maxY() + 1);
    EXPECT_GE(found.size.height, 12.0);
    EXPECT_TRUE(env.log().contains("caret diff detected at "));
}

TEST_P(LiveCaretSearch, APopupOverTheFieldStaysOutOfTheCapture) {
    // The popup covers the caret; captured below it, the caret still blinks there.
    auto popup = coverPanel(Rect::make(fieldFrame.minX() + 40, fieldFrame.minY() - 5, 120, 60));
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto below = std::make_shared<Outcome>();
    // The popup spans x 240 to 360 and y 295 to 355, so it hides the caret at 256. Passing its
    // window number makes the search capture only what lies below it.
    detector->detect(fieldFrame, popup->windowNumber(), record(below));
    env.runner().fastForwardBy(platform::Seconds(0.5));
    ASSERT_TRUE(below->result);
    EXPECT_NEAR(below->result->caret.minX(), drawnCaret().minX(), 1.0);
    // Captured with the popup, nothing under it changes.
    auto with = std::make_shared<Outcome>();
    // The same detector can search again, since the first search has ended. The popup looks the
    // same in both captures and so hides the blink.
    detector->detect(fieldFrame, 0, record(with));
    env.runner().fastForwardBy(platform::Seconds(0.5));
    ASSERT_TRUE(with->called);
    EXPECT_FALSE(with->result);
    EXPECT_TRUE(env.log().contains("caret diff: no change found"));
}

TEST_P(LiveCaretSearch, ASteadyCaretGivesNothing) {
    // Without a clock the caret stays drawn. The search still waits out its delay and then answers
    // with nothing.
    server.setCaretBlinkClock(nullptr);
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto outcome = std::make_shared<Outcome>();
    detector->detect(fieldFrame, 0, record(outcome));
    env.runner().fastForwardBy(platform::Seconds(0.5));
    ASSERT_TRUE(outcome->called);
    EXPECT_FALSE(outcome->result);
}

TEST_P(LiveCaretSearch, WithoutPermissionOrWhileASearchIsInFlightTheAnswerIsNoneAtOnce) {
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto first = std::make_shared<Outcome>();
    detector->detect(fieldFrame, 0, record(first));
    auto second = std::make_shared<Outcome>();
    // The refusal comes inside the call, before any time passes, and the first search goes on
    // undisturbed to find its caret below.
    detector->detect(fieldFrame, 0, record(second));
    ASSERT_TRUE(second->called);
    EXPECT_FALSE(second->result);
    env.runner().fastForwardBy(platform::Seconds(0.5));
    EXPECT_TRUE(first->result);

    server.setScreenCaptureAllowed(false);
    auto refused = std::make_shared<Outcome>();
    detector->detect(fieldFrame, 0, record(refused));
    ASSERT_TRUE(refused->called);
    EXPECT_FALSE(refused->result);
    // A refused search must not leave the detector marked as busy, or each later search would be
    // turned away as well.
    EXPECT_FALSE(detector->inFlight());

    auto tiny = std::make_shared<Outcome>();
    // Permission is given back first, so only the width of 1 pt can be the reason for the refusal.
    server.setScreenCaptureAllowed(true);
    detector->detect(Rect::make(200, 300, 1, 40), 0, record(tiny));
    ASSERT_TRUE(tiny->called);
    EXPECT_FALSE(tiny->result);
}

TEST_P(LiveCaretSearch, ADetectorReleasedDuringTheDelayAnswersNone) {
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto outcome = std::make_shared<Outcome>();
    detector->detect(fieldFrame, 0, record(outcome));
    // Drops the test's reference while the delayed step is still waiting. The completion must run
    // even so, because a caller waiting for it would otherwise never hear back.
    detector.reset();
    env.runner().fastForwardBy(platform::Seconds(0.5));
    ASSERT_TRUE(outcome->called);
    EXPECT_FALSE(outcome->result);
}

TEST_P(LiveCaretSearch, TheEndOfTextScanReadsBelowTheExcludedOverlays) {
    field->setText("Meeting moved");
    field->setSelection({13, 0});
    // The caret is stopped and hidden, since its own pixels would count as ink to the right of the
    // last letter.
    server.setCaretBlinkClock(nullptr);
    server.setCaretVisible(false);
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    const double textEnd = fieldFrame.minX() + 13 * 7;
    auto plain = detector->detectEndOfTextCaret(fieldFrame, std::vector<std::uint32_t>{});
    ASSERT_TRUE(plain);
    // The text ends at 200 + 13 × 7 = 291, but the ink of the last letter may stop anywhere in its
    // 7 pt cell, hence the range from 284 to 292.
    EXPECT_GT(plain->minX(), textEnd - 7);
    EXPECT_LE(plain->minX(), textEnd + 1);
    EXPECT_EQ(plain->size.width, 0);
    // A popup over the text's end: excluded, the scan still finds the text's end.
    auto popup = coverPanel(Rect::make(fieldFrame.minX() + 60, fieldFrame.minY() + 2, 200, 30));
    auto excluded = detector->detectEndOfTextCaret(fieldFrame, popup->windowNumber());
    ASSERT_TRUE(excluded);
    // The popup spans x 260 to 460 and so covers the text's end. Left out of the capture, it has
    // no effect on the result, which is why an exact match is asked for.
    EXPECT_DOUBLE_EQ(excluded->minX(), plain->minX());
    auto included = detector->detectEndOfTextCaret(fieldFrame, 0u);
    // The values compared are optionals, so this holds both when the popup's own edge is found and
    // when nothing is.
    EXPECT_NE(included, excluded);
    // Too narrow or not finite: nothing.
    EXPECT_FALSE(detector->detectEndOfTextCaret(Rect::make(200, 300, 1, 40), 0u));
    EXPECT_FALSE(detector->detectEndOfTextCaret(Rect::make(std::nan(""), 300, 100, 40), 0u));
    auto edge = detector->detectTypedTextRightEdge(fieldFrame, popup->windowNumber());
    ASSERT_TRUE(edge);
    // The right edge is the x of the same scan, given as a plain number.
    EXPECT_DOUBLE_EQ(*edge, plain->minX());
}

TEST_P(LiveCaretSearch, CaptureFrameFallsBackBelowTheWindowThenToAPlainCapture) {
    auto detector = CaretDiffDetector::make(env.sharedRunner());
    auto popup = coverPanel(Rect::make(fieldFrame.minX(), fieldFrame.minY(), 100, 40));
    const auto windowNumber = *platform::sim::World::windowNumberOf(window);
    // Every window excluded: no composite, so the capture below the first excluded window.
    auto below = detector->captureFrame(fieldFrame, {popup->windowNumber(), windowNumber});
    ASSERT_TRUE(below);
    EXPECT_TRUE(env.log().contains("capture: list composite failed — fell back to below-window"));
    // Has to be checked before the next capture, which does write this message.
    EXPECT_FALSE(env.log().contains("capture: fell back to a plain on-screen capture (overlays included)"));
    // An unknown first window: below it fails too, and a plain capture (the popup included) is left.
    auto plain = detector->captureFrame(fieldFrame, {999999, popup->windowNumber(), windowNumber});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(env.log().contains("capture: fell back to a plain on-screen capture (overlays included)"));
    // The images differ because the plain capture contains the popup and the one below it does
    // not.
    EXPECT_NE(*plain, *below);
    // The composite without the popup equals the capture below it.
    auto composite = detector->captureFrame(fieldFrame, {0, popup->windowNumber()});
    ASSERT_TRUE(composite);
    auto direct = server.createImage(fieldFrame, platform::WindowListOption::onScreenBelowWindow, popup->windowNumber(),
                                     platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(direct);
    EXPECT_EQ(composite->width, direct->width);
    server.setScreenCaptureAllowed(false);
    // Both fallbacks need the permission too, so none of the three ways gives an image.
    EXPECT_FALSE(detector->captureFrame(fieldFrame, {popup->windowNumber()}));
}

// The scale is cut to a whole number for the test name, Scale1 and Scale2. Adding 1.5 would give
// Scale1 again, and names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Scales, LiveCaretSearch, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) { return "Scale" + std::to_string(static_cast<int>(info.param)); });

}  // namespace caret_diff_detector_tests
