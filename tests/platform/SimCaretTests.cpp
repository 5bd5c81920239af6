/*
 * Compares what a simulated window server draws for a text caret with the bounds the accessibility
 * interface reports for the same offset. The fixture builds one focused field, captures it as an
 * image and finds the rectangle where two captures differ, which isolates the caret from the rest.
 * Blinking follows an injected clock, so phases are reached by advancing time rather than by
 * waiting. The suite runs at screen scales 1 and 2, because captures are in pixels and bounds in
 * points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace sim_caret_tests {
using namespace platform;
using platform::sim::SimElement;

namespace {

// A focused text field of the frontmost application, on a screen at the given scale.
struct SimCaret : ::testing::TestWithParam<double> {
    // Declared first because the server reference below is taken from it, and members are
    // initialised in declaration order.
    testkit::TestEnvironment env;
    sim::SimWindowServer& server = env.desktop().simWindowServer();
    sim::SimElementPtr field;
    const Rect fieldFrame = Rect::make(200, 300, 300, 60);

    void SetUp() override {
        server.setScreens({Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), GetParam()}});
        auto app = env.world().addApplication({4400, "com.example.Editor", "Editor", std::nullopt});
        auto window = SimElement::make("AXWindow");
        window->setFrame(Rect::make(150, 250, 500, 200));
        app->addWindow(window);
        field = window->addChild(SimElement::make("AXTextArea"));
        field->setFrame(fieldFrame);
        field->setText("Hello there, general reader of fields");
        // An empty selection at 5 puts the caret right after "Hello", where the tests look for it.
        field->setSelection({5, 0});
        app->focus(field);
        env.world().activate(4400);
    }

    // Asks through the accessibility attribute as a client would. A refused request and a value
    // that is not a rectangle both come back as nothing.
    std::optional<Rect> boundsFor(Range range) {
        auto value = env.world().copyParameterizedAttributeValue(env.world().handle(field), "AXBoundsForRange", AXValue(range));
        if (!value || !value->get<Rect>()) return std::nullopt;
        return *value->get<Rect>();
    }
    Image capture() {
        auto image = server.createImage(fieldFrame, WindowListOption::onScreenOnly, 0, WindowImageOption::bestResolution);
        EXPECT_TRUE(image);
        return image ? *image : Image{};
    }
    // The columns (in points from the field's left) and rows where two captures differ.
    std::optional<Rect> changed(const Image& a, const Image& b) {
        // The box starts inside out, with the minimum at the image size and the maximum at -1, so
        // the first differing pixel sets all four sides and x1 still below 0 means the images are
        // equal. Three of a pixel's components are compared. Both images must have the same size,
        // since b is read at a's coordinates.
        int x0 = a.width, x1 = -1, y0 = a.height, y1 = -1;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (!std::equal(a.pixel(x, y), a.pixel(x, y) + 3, b.pixel(x, y))) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (x1 < 0) return std::nullopt;
        const double s = a.scale;
        // Pixels become screen points: at scale 2, differing columns 10 and 11 give an x of 5
        // points from the field's left and a width of (11 - 10 + 1) / 2 = 1.
        return Rect::make(fieldFrame.minX() + x0 / s, fieldFrame.minY() + y0 / s, (x1 - x0 + 1) / s, (y1 - y0 + 1) / s);
    }
};

}  // namespace

TEST_P(SimCaret, TheCaretBlinksOnTheInjectedClockAndIsSteadyByDefault) {
    const Image steady = capture();
    env.clock().advance(Seconds(0.5));
    EXPECT_EQ(capture(), steady);

    // Setting the clock starts the cycle with the caret shown, so this capture equals the steady
    // one.
    server.setCaretBlinkClock(env.sharedClock());
    const Image on = capture();
    EXPECT_EQ(on, steady);
    env.clock().advance(Seconds(0.49));
    EXPECT_EQ(capture(), on);
    // 0.49 + 0.01 reaches the half second at which the caret goes off; another half second brings
    // it back, a full cycle of one second.
    env.clock().advance(Seconds(0.01));
    const Image off = capture();
    EXPECT_NE(off, on);
    env.clock().advance(Seconds(0.5));
    EXPECT_EQ(capture(), on);
    // What changes is the caret at the caret offset, on the grid the field reports bounds on.
    const auto caret = boundsFor({5, 0});
    ASSERT_TRUE(caret);
    const auto diff = changed(on, off);
    ASSERT_TRUE(diff);
    EXPECT_NEAR(diff->minX(), caret->minX(), 1e-9);
    EXPECT_NEAR(diff->size.width, 1, 1e-9);
    EXPECT_NEAR(diff->minY(), caret->minY(), 1e-9);
    EXPECT_NEAR(diff->size.height, caret->size.height, 1e-9);

    // Held off by the switch, and steady again without a clock.
    server.setCaretVisible(false);
    // The clock is in its shown phase here, so matching the "off" image proves that the switch
    // overrides the blinking.
    EXPECT_EQ(capture(), off);
    server.setCaretVisible(true);
    server.setCaretBlinkClock(nullptr);
    // Half a cycle later the caret would be hidden if the old clock still counted.
    env.clock().advance(Seconds(0.5));
    EXPECT_EQ(capture(), on);
}

TEST_P(SimCaret, AStyledFieldAnswersBoundsAndFontFromTheLayoutItIsDrawnWith) {
    const Font font = Font::systemFont(20);
    server.setTextStyle(field, font);
    server.setCaretBlinkClock(env.sharedClock());
    const Image on = capture();
    env.clock().advance(Seconds(0.5));
    const auto diff = changed(on, capture());
    ASSERT_TRUE(diff);
    const auto caret = boundsFor({5, 0});
    ASSERT_TRUE(caret);
    // The drawn caret lies on the bounds of the caret offset.
    EXPECT_NEAR(diff->minX(), caret->minX(), 1.0 / GetParam() + 1e-9);
    // One pixel is 1/scale points. Position may be off by one pixel and height by two, as the top
    // and the bottom edge can each be rounded.
    EXPECT_NEAR(diff->minY(), caret->minY(), 1.0 / GetParam() + 1e-9);
    EXPECT_NEAR(diff->size.height, caret->size.height, 2.0 / GetParam() + 1e-9);
    // Lays out the same text with the same font and width separately, so the reported bounds are
    // checked against the font system rather than against themselves.
    const TextLayout layout = Desktop::current()->fonts().layout("Hello there, general reader of fields", font, fieldFrame.size.width);
    // Has to stop the test here if it fails, because lines[1] is read further down.
    ASSERT_GE(layout.lines.size(), 2u);  // wrapped at the field's width
    const auto hello = boundsFor({0, 5});
    ASSERT_TRUE(hello);
    EXPECT_NEAR(hello->size.width, Desktop::current()->fonts().lineWidth("Hello", font), 0.5);
    EXPECT_DOUBLE_EQ(hello->minX(), fieldFrame.minX());
    // A word on the second line is one line lower.
    const std::int64_t second = layout.lines[1].range.location;
    const auto wrapped = boundsFor({second, 1});
    ASSERT_TRUE(wrapped);
    EXPECT_DOUBLE_EQ(wrapped->minX(), fieldFrame.minX());
    EXPECT_NEAR(wrapped->minY(), fieldFrame.minY() + layout.lines[1].top(), 1e-9);
    EXPECT_GT(wrapped->minY(), hello->maxY() - 1);
    // The font of any range is the drawing font.
    auto attributed = env.world().copyParameterizedAttributeValue(env.world().handle(field), "AXAttributedStringForRange",
                                                                  AXValue(Range{2, 4}));
    ASSERT_TRUE(attributed && attributed->get<AXAttributedString>());
    const auto attributes = attributed->get<AXAttributedString>()->attributesAt(0);
    auto ax = attributes.find(std::string(AXTextAttribute::axFont));
    ASSERT_NE(ax, attributes.end());
    // The font attribute is itself a dictionary, with the name and the size under keys of their
    // own.
    const auto& dictionary = *ax->second.get<AXValue::Dictionary>();
    EXPECT_EQ(*dictionary.at(std::string(AXTextAttribute::axFontName)).get<std::string>(), font.fontName);
    EXPECT_EQ(dictionary.at(std::string(AXTextAttribute::axFontSize)).get<AXNumber>()->doubleValue(), 20);
}

TEST_P(SimCaret, QuirkSwitchesGiveNoBoundsOrAZeroSizedCaret) {
    // Both ways of computing bounds are covered: the plain character grid first, then a drawing
    // font, which stays set once applied.
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "styled" : "grid");
        if (styled) server.setTextStyle(field, Font::systemFont(15));
        const auto normal = boundsFor({5, 0});
        ASSERT_TRUE(normal);
        EXPECT_GT(normal->size.height, 10);
        field->setRangeBoundsQuirk(SimElement::RangeBoundsQuirk::zeroSizeCaret);
        const auto zero = boundsFor({5, 0});
        ASSERT_TRUE(zero);
        // The quirk keeps the caret's origin and takes away its size; a range with characters in
        // it, asked below, keeps its width.
        EXPECT_EQ(*zero, Rect::make(normal->minX(), normal->minY(), 0, 0));
        const auto word = boundsFor({0, 5});
        ASSERT_TRUE(word);
        EXPECT_GT(word->size.width, 10);
        field->setRangeBoundsQuirk(SimElement::RangeBoundsQuirk::noBounds);
        EXPECT_FALSE(boundsFor({5, 0}));
        EXPECT_FALSE(boundsFor({0, 5}));
        // Bounds recorded for a range still win.
        field->setBoundsForRange({10, styled ? 2 : 1}, Rect::make(1, 2, 3, 4));
        EXPECT_EQ(boundsFor({10, styled ? 2 : 1}), Rect::make(1, 2, 3, 4));
        // Switching the quirk off brings the first answer back unchanged. The recorded range
        // differs per round, length 1 then 2, so the second round does not meet the record left by
        // the first.
        field->setRangeBoundsQuirk(SimElement::RangeBoundsQuirk::none);
        EXPECT_EQ(boundsFor({5, 0}), normal);
    }
}

// The scale is cut to a whole number for the test name, so a fractional scale would need another
// naming: 1.5 would also become "Scale1".
INSTANTIATE_TEST_SUITE_P(Scales, SimCaret, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) { return "Scale" + std::to_string(static_cast<int>(info.param)); });

}  // namespace sim_caret_tests
