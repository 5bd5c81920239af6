/*
 * Checks how the popup picks a light, dark or system appearance from the pixels behind a text
 * field. The path runs in three steps: a sample rectangle is cut from the field's frame, the
 * screen is captured there, and the median luminance of a reduced copy is compared with two
 * bounds. The first tests take these steps one by one on plain rectangles and images; the fixture
 * tests run the whole path on a simulated desktop. A step that yields nothing, such as a refused
 * capture, ends in the system preference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Veilo/CandidatePopupHostAppearance.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace candidate_popup_host_appearance_tests {

using namespace veilo;
using platform::Color;
using platform::Rect;
using Preference = CandidatePopupAppearancePreference;

namespace {

// The fatal assertion returns from this helper before the optional is dereferenced, but the
// calling test goes on to its next check.
void expectRect(const std::optional<Rect>& actual, Rect expected) {
    ASSERT_TRUE(actual);
    EXPECT_DOUBLE_EQ(actual->minX(), expected.minX());
    EXPECT_DOUBLE_EQ(actual->minY(), expected.minY());
    EXPECT_DOUBLE_EQ(actual->size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual->size.height, expected.size.height);
}

// A caret 16 pt tall whose middle lies at `midY`.
Rect caretAt(double midY) { return Rect::make(50, midY - 8, 1, 16); }

}  // namespace

TEST(HostAppearanceSample, TheSampleIsInsetFromTheField) {
    // The numbers fit an inset per side of 8 % of the width and 15 % of the height: 100 gives 8
    // and 30 gives 4.5, hence 10 + 8 = 18, 20 + 4.5 = 24.5, and a size of 84 by 21.
    expectRect(CandidatePopupHostAppearance::sampleRect(Rect::make(10, 20, 100, 30), std::nullopt), Rect::make(18, 24.5, 84, 21));
    // Wide and tall fields are inset by at most 12 and 8 pt.
    expectRect(CandidatePopupHostAppearance::sampleRect(Rect::make(0, 0, 1000, 100), std::nullopt), Rect::make(12, 8, 976, 84));
}

TEST(HostAppearanceSample, ATallFieldIsSampledInA120PointBandAroundTheCaret) {
    const Rect field = Rect::make(0, 0, 400, 600);  // sample (12, 8, 376, 584)
    // The band is centred on the caret's middle: 300 - 60 = 240. For a caret at 590 the start
    // would be 530, but the sample ends at 592, so it is held at 592 - 120 = 472.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, caretAt(300)), Rect::make(12, 240, 376, 120));
    // Near the bottom the band stops 120 pt above the sample's bottom.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, caretAt(590)), Rect::make(12, 472, 376, 120));
    // Near the top it starts at the sample's top.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, caretAt(20)), Rect::make(12, 8, 376, 120));
    // Without a caret, or one outside the sample, at the sample's top.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, std::nullopt), Rect::make(12, 8, 376, 120));
    // 700 lies past the sample's bottom at 592. Such a caret is ignored, not clamped; clamping
    // would have put the band at 472.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, caretAt(700)), Rect::make(12, 8, 376, 120));
    // A NaN caret position must not leak into the result; it counts as no caret.
    expectRect(CandidatePopupHostAppearance::sampleRect(field, Rect::make(0, std::nan(""), 1, 16)), Rect::make(12, 8, 376, 120));
}

TEST(HostAppearanceSample, FieldsTooSmallOrWithoutAFiniteOriginAreNotSampled) {
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(std::nullopt, std::nullopt));
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(Rect::make(0, 0, 6, 40), std::nullopt));
    // The size bound is strict: exactly 8 in either dimension is refused, while 8.5 by 8.5 is
    // accepted below.
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(Rect::make(0, 0, 8, 40), std::nullopt));
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(Rect::make(0, 0, 40, 8), std::nullopt));
    EXPECT_TRUE(CandidatePopupHostAppearance::sampleRect(Rect::make(0, 0, 8.5, 8.5), std::nullopt));
    // Width and height are fine here, so the refusal comes from the origin alone.
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(Rect::make(INFINITY, 0, 100, 40), std::nullopt));
    EXPECT_FALSE(CandidatePopupHostAppearance::sampleRect(Rect::make(0, std::nan(""), 100, 40), std::nullopt));
}

TEST(HostAppearanceLuminance, DarkBelowAndLightAboveTheBoundsOtherwiseTheSystem) {
    struct Case {
        double luminance;
        Preference expected;
    };
    // Both bounds belong to the system range: 0.38 and 0.62 themselves give system, and the
    // neighbours 0.379 and 0.621 fall outside it.
    for (const auto& c : {Case{0.0, Preference::dark}, Case{0.379, Preference::dark}, Case{0.38, Preference::system},
                          Case{0.5, Preference::system}, Case{0.62, Preference::system}, Case{0.621, Preference::light},
                          Case{1.0, Preference::light}}) {
        SCOPED_TRACE(c.luminance);
        EXPECT_EQ(CandidatePopupHostAppearance::preference(c.luminance), c.expected);
    }
}

// The tall image guards the accumulator width: 9000 rows reduced to 32 put about 281 rows in one
// pixel, and 281 × 255 = 71,655 exceeds the 65,535 that two bytes hold.
TEST(HostAppearanceLuminance, TheMedianIsTakenOnASmallPremultipliedCopy) {
    // A uniform image has to survive both averaging and the median unchanged, so the comparison
    // needs no loose tolerance.
    EXPECT_DOUBLE_EQ(*CandidatePopupHostAppearance::medianLuminance(platform::Image::filled(400, 240, Color{1, 1, 1, 1}, 2)), 1.0);
    EXPECT_DOUBLE_EQ(*CandidatePopupHostAppearance::medianLuminance(platform::Image::filled(400, 240, Color{0, 0, 0, 1}, 2)), 0.0);
    // Some 280 white rows to a pixel of the copy: their totals do not fit in two bytes.
    EXPECT_DOUBLE_EQ(*CandidatePopupHostAppearance::medianLuminance(platform::Image::filled(2, 9000, Color{1, 1, 1, 1})), 1.0);
    // Premultiplied: half-transparent white reads as mid grey.
    EXPECT_NEAR(*CandidatePopupHostAppearance::medianLuminance(platform::Image::filled(30, 10, Color{1, 1, 1, 0.5})), 0.5, 0.01);
    // Mostly dark with a light stripe: the median ignores the stripe.
    platform::Image mixed = platform::Image::filled(100, 100, Color{0.1, 0.1, 0.1, 1});
    // Whitens 30 of the 100 columns. A mean would rise to about 0.7 × 0.1 + 0.3 = 0.37, whereas
    // the median stays at 0.1.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 30; ++x) {
            auto* p = mixed.pixel(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    EXPECT_NEAR(*CandidatePopupHostAppearance::medianLuminance(mixed), 0.1, 0.01);
    // An image without pixels has no median, so the result is empty rather than 0, which would
    // read as dark.
    EXPECT_FALSE(CandidatePopupHostAppearance::medianLuminance(platform::Image{}));
}

// The copy averages what each of its pixels covers: a texture finer than the copy's pixels reads
// as its mean, not as whichever of its pixels a sample happens to land on.
TEST(HostAppearanceLuminance, AFineTextureReadsAsItsAverage) {
    // The tolerance differs by case because uneven cells do not hold equal numbers of black and
    // white pixels.
    struct Case {
        int width, height;
        double expected, tolerance;
    };
    // Cells of 2 × 2 (even), and of 2 or 3 columns by 3 rows (uneven: 100 × 96 into 48 × 32).
    for (const auto& c : {Case{96, 64, 128 / 255.0, 1e-9}, Case{100, 96, 0.5, 0.07}}) {
        SCOPED_TRACE(c.width);
        // Starts black; the loop then whitens the pixels whose x + y is even, so neighbours along
        // a row or column always differ.
        platform::Image checker = platform::Image::filled(c.width, c.height, Color{0, 0, 0, 1}, 2);
        for (int y = 0; y < c.height; ++y)
            for (int x = (y % 2); x < c.width; x += 2) {
                auto* p = checker.pixel(x, y);
                p[0] = p[1] = p[2] = 255;
            }
        // A 2 × 2 cell has two white pixels, mean 127.5, stored as 128. In the uneven case a cell
        // of 2 × 3 averages 0.5 and one of 3 × 3 has 4 or 5 white of 9, about 0.44 or 0.56, within
        // 0.07 of the middle.
        EXPECT_NEAR(*CandidatePopupHostAppearance::medianLuminance(checker), c.expected, c.tolerance);
    }
}

// --- on the simulated desktop ---

struct HostAppearanceLive : ::testing::Test {
    platform::testkit::TestEnvironment env{platform::testkit::TestEnvironment::Options{.captureLog = true}};
    // Declared after env because its initializer uses env; members are initialized in declaration
    // order.
    platform::sim::SimWindowServer& server = env.desktop().simWindowServer();
    platform::sim::SimElementPtr window;
    std::uint32_t windowNumber = 0;
    // In accessibility coordinates, with y growing downwards. It lies wholly inside the window's
    // frame, so the window's background is what a sample of it shows.
    const Rect field = Rect::make(200, 300, 100, 30);

    void SetUp() override {
        auto app = env.world().addApplication({4200, "com.example.Dark", "Dark", std::nullopt});
        window = platform::sim::SimElement::make("AXWindow");
        window->setFrame(Rect::make(150, 250, 400, 200));
        app->addWindow(window);
        auto text = window->addChild(platform::sim::SimElement::make("AXTextArea"));
        text->setFrame(field);
        env.world().activate(4200);
        windowNumber = *platform::sim::World::windowNumberOf(window);
    }
};

TEST_F(HostAppearanceLive, WhiteBlackAndMidGreyFields) {
    struct Case {
        Color background;
        Preference expected;
        const char* lum;
    };
    env.log();
    // Turned on for the log lines checked below and off again at the end, since the setting is
    // static and would carry over into later tests.
    platform::Log::setDevelopmentEnvironment(true);
    // The grey expectation stops at two decimals because a byte cannot hold 0.5 exactly: 128 / 255
    // is about 0.502.
    for (const auto& c : {Case{Color{1, 1, 1, 1}, Preference::light, "lum=1.000"}, Case{Color{0, 0, 0, 1}, Preference::dark, "lum=0.000"},
                          Case{Color{0.5, 0.5, 0.5, 1}, Preference::system, "lum=0.50"}}) {
        SCOPED_TRACE(c.lum);
        server.setWindowBackground(windowNumber, c.background);
        EXPECT_EQ(CandidatePopupHostAppearance::preference(field, std::nullopt, 0), c.expected);
        EXPECT_TRUE(env.log().contains(c.lum));
    }
    // Written for the last case, grey. The sample's top, 304.5, appears as 304, and 84 × 21 points
    // become 168 × 42 pixels at scale 2.
    EXPECT_TRUE(env.log().contains("inFrame=200,300 100x30 sampled=208,304 84x21 img=168x42 win=0 → system"));
    platform::Log::setDevelopmentEnvironment(false);
}

TEST_F(HostAppearanceLive, ThePopupIsLeftOutOfTheSample) {
    server.setWindowBackground(windowNumber, Color{1, 1, 1, 1});
    auto popup = server.makePanel(env.sharedRunner());
    auto view = std::make_shared<platform::View>();
    view->setBackgroundColor(Color{0, 0, 0, 1});
    popup->setContentView(view);
    popup->setLevel(platform::WindowLevel::forKey(14));
    // Window frames are measured from the bottom of the primary screen and accessibility frames
    // from its top, so the conversion needs the primary screen's height.
    const double top = platform::ScreenGeometry::primaryHeight(server.screens());
    // Spans 190 to 340 by 290 to 350, covering the whole field, so a capture that includes the
    // popup sees nothing but black.
    popup->setFrame(platform::ScreenGeometry::axToScreen(Rect::make(190, 290, 150, 60), top));
    popup->orderFront();
    // Given the popup's number, the capture takes what lies below that window, the white
    // background. With 0 nothing is left out and the black popup decides.
    EXPECT_EQ(CandidatePopupHostAppearance::preference(field, std::nullopt, popup->windowNumber()), Preference::light);
    EXPECT_EQ(CandidatePopupHostAppearance::preference(field, std::nullopt, 0), Preference::dark);
}

TEST_F(HostAppearanceLive, WithoutPermissionOrASampleTheAnswerIsTheSystems) {
    // Black on purpose: a sample that did get through would answer dark, so system shows that none
    // was used.
    server.setWindowBackground(windowNumber, Color{0, 0, 0, 1});
    EXPECT_EQ(CandidatePopupHostAppearance::preference(Rect::make(200, 300, 6, 40), std::nullopt, 0), Preference::system);
    EXPECT_EQ(CandidatePopupHostAppearance::preference(std::nullopt, std::nullopt, 0), Preference::system);
    server.setScreenCaptureAllowed(false);
    EXPECT_EQ(CandidatePopupHostAppearance::preference(field, std::nullopt, 0), Preference::system);
    EXPECT_TRUE(env.log().contains("appearance sample: screen recording not granted → .system"));
    // Permission is restored so that the next refusal can come from the window number alone.
    server.setScreenCaptureAllowed(true);
    // A popup window that is gone: the capture below it is refused.
    EXPECT_EQ(CandidatePopupHostAppearance::preference(field, std::nullopt, 987654), Preference::system);
    EXPECT_TRUE(env.log().contains("appearance sample: capture failed → .system"));
}

// A capture draws only what can reach its rectangle; its pixels are those of the same rectangle cut
// from a capture of the whole window, texts around and inside the sample included.
TEST_F(HostAppearanceLive, TheSampleShowsWhatTheSameRegionOfAWholeCaptureShows) {
    server.setWindowBackground(windowNumber, Color{0.2, 0.25, 0.3, 1});
    struct Label {
        double x, y;
        const char* text;
    };
    // The 200 pt wide frames matter: the label at x = 152 starts left of the sample but its frame
    // reaches across it, while the one at x = 320 starts beyond the sample's right edge at 292.
    for (const auto& l : {Label{160, 280, "above the field"}, Label{205, 306, "inside"}, Label{320, 310, "right of it"},
                          Label{160, 340, "below the field and long enough to run under it"}, Label{152, 300, "left"}}) {
        auto label = window->addChild(platform::sim::SimElement::make("AXStaticText"));
        label->set("AXValue", std::string(l.text));
        label->setFrame(Rect::make(l.x, l.y, 200, 16));
    }
    // A field whose sample lies on whole points, so that both captures share their pixel grid.
    const Rect sample = *CandidatePopupHostAppearance::sampleRect(Rect::make(200, 300, 100, 40), std::nullopt);
    // A height of 40 gives an inset of 6, so the top is 306; the fixture's 30 pt field would give
    // 4.5 and a half-point edge.
    ASSERT_EQ(sample, Rect::make(208, 306, 84, 28));
    const Rect whole = Rect::make(150, 250, 400, 200);
    const auto part = server.createImage(sample, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
    const auto all = server.createImage(whole, platform::WindowListOption::onScreenOnly, 0, platform::WindowImageOption::bestResolution);
    ASSERT_TRUE(part && all);
    const double scale = part->scale;
    ASSERT_EQ(all->scale, scale);
    // Offset of the sample within the whole capture, in pixels: 208 - 150 = 58 points across and
    // 306 - 250 = 56 down, times the scale.
    const int dx = static_cast<int>((sample.minX() - whole.minX()) * scale);
    const int dy = static_cast<int>((sample.minY() - whole.minY()) * scale);
    platform::Image cut{part->width, part->height, scale, {}};
    // Copies one row at a time; the pointer to the pixel just past the last wanted one serves as
    // the end of the range. The rows are joined without gaps, which lets the loop below compare by
    // plain index.
    for (int y = 0; y < part->height; ++y) cut.pixels.insert(cut.pixels.end(), all->pixel(dx, y + dy), all->pixel(dx + part->width, y + dy));
    int differing = 0;
    // Counts differing bytes so that a mismatch is reported once with its extent, not once per
    // byte.
    for (std::size_t i = 0; i < cut.pixels.size(); ++i) differing += cut.pixels[i] != part->pixels[i];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(CandidatePopupHostAppearance::medianLuminance(*part), CandidatePopupHostAppearance::medianLuminance(cut));
}

}  // namespace candidate_popup_host_appearance_tests
