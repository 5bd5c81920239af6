/*
 * Checks the brand buttons, checkboxes, card surface and focus window on a simulated desktop.
 * Looks are tested at two levels: as values returned for a style and state, and as pixels sampled
 * from rendered views. A view is hosted in a window, the driver moves or clicks the pointer there,
 * and the test advances the mock clock to get past a fade before it samples again. The focus tests
 * send key events to a window with two buttons and a text field and count which action ran.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandCard.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/FocusOnTabWindow.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/KitTestSupport.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"

namespace brand_controls_tests {

using namespace marlow::ui;
using namespace marlow::ui::testing;
using platform::Color;
using platform::Size;

// The order of the members matters: driver is initialised from env, so env has to be declared
// first. On destruction the order reverses, and the windows and the driver go before the
// environment they run in.
class BrandControlsTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    WindowDriver driver{env.desktop(), env.runner()};
    // Keeps hosted windows alive until the test ends, since host() returns only a reference.
    std::vector<std::shared_ptr<platform::Window>> windows;
    // Fonts are set up before any control is built, because fitting sizes are measured from the
    // label text and would differ with another face.
    void SetUp() override { useShippedBrandFonts(); }
    // Shows a view as the whole content of a borderless window, where the user's pointer reaches it.
    platform::Window& host(platform::LayoutViewPtr view, Size size) {
        // The window gets exactly the size of the view, and the view is placed at its origin, so
        // the points passed to the driver can be read as points in the view.
        auto window = platform::Window::make(env.desktop().windowServer(), env.sharedRunner(), platform::Rect{{200, 200}, size},
                                             platform::WindowStyleMask::borderless);
        window->setContentView(view);
        view->place(platform::Rect{{0, 0}, size});
        window->makeKeyAndOrderFront();
        windows.push_back(window);
        return *window;
    }
};

TEST_F(BrandControlsTest, ButtonLooksByState) {
    // An absent layer and a fully transparent one are different values here. The dark button at
    // rest has a white layer at 0 %, while the destructive and footer styles have none.
    struct Row {
        BrandButtonStyle style;
        BrandButtonState state;
        Color fill;
        std::optional<Color> layer;
        double scale;
    };
    // States name only the flags that are set; the rest keep their defaults, which include being
    // enabled. With hovered and pressed both set, pressed decides: the third row expects 16 %
    // white, not 8 %.
    const Row rows[] = {
        {BrandButtonStyle::primaryDark, {}, Brand::primaryDark, Brand::whiteAt(0), 1},
        {BrandButtonStyle::primaryDark, {.hovered = true}, Brand::primaryDark, Brand::whiteAt(0.08), 1},
        {BrandButtonStyle::primaryDark, {.hovered = true, .pressed = true}, Brand::primaryDark, Brand::whiteAt(0.16), 0.98},
        {BrandButtonStyle::smallOutline, {.pressed = true}, Brand::white, Brand::black(0.1), 1},
        {BrandButtonStyle::smallDestructive, {.hovered = true}, Brand::danger, std::nullopt, 1},
        {BrandButtonStyle::footer, {.enabled = false}, Brand::footerDisabledBg, std::nullopt, 1},
        {BrandButtonStyle::footer, {.hovered = true}, Brand::primaryDark, std::nullopt, 1},
    };
    // Exact comparison works because look() is called for settled states, with no fade in
    // progress.
    for (const Row& r : rows) {
        BrandButtonLook l = look(r.style, r.state);
        EXPECT_EQ(l.fill, r.fill);
        EXPECT_EQ(l.layer, r.layer);
        EXPECT_EQ(l.scale, r.scale);
    }
    EXPECT_EQ(look(BrandButtonStyle::smallDestructive, {.pressed = true}).opacity, 0.8);
    EXPECT_EQ(look(BrandButtonStyle::smallDestructive, {.hovered = true}).text, Brand::white);
    EXPECT_EQ(look(BrandButtonStyle::footer, {.enabled = false}).text, colorHex(0xB6B6AC));
    EXPECT_EQ(look(BrandButtonStyle::footer, {.pressed = true}).opacity, 0.9);
}

TEST_F(BrandControlsTest, ButtonsDrawTheirStateColours) {
    auto primary = std::make_shared<BrandButton>("Continue", BrandButtonStyle::primaryDark, [] {});
    // Fixed rather than fitted, so that the sample point (10, 22) lies at mid-height near the left
    // edge, well away from the centred label.
    const Size size{200, 44};
    auto& primaryWindow = host(primary, size);
    auto sample = [&](BrandButton& b) { return pixelAt(render(b, 2, size), 10, 22); };
    EXPECT_TRUE(near(sample(*primary), Brand::primaryDark, 2));
    driver.pointAt(primaryWindow, {100, 22});
    env.runner().fastForwardBy(platform::Seconds(0.2));  // past the hover's 0.12 s
    // The hover layer is white at 8 % over the fill, so the expected pixel is the fill moved 8 %
    // of the way to white. For a channel at 40 that is 40 + 0.08 × 215, about 57.
    EXPECT_TRUE(near(sample(*primary), platform::mix(Brand::primaryDark, Brand::white, 0.08), 3));
    // Goes straight to the view and the clock is not advanced, so this also checks that the
    // pressed shade shows without waiting for a fade.
    primary->mouseDown({10, 10});
    EXPECT_TRUE(near(sample(*primary), platform::mix(Brand::primaryDark, Brand::white, 0.16), 3));
    primary->mouseUp({10, 10});
    platform::Image image = render(*primary, 2, size);
    platform::PNG::write(image, kitOutput("button-primary.png"));
    // Reading the text back from the pixels proves that the label is drawn visibly on the fill,
    // which colour samples beside it cannot show.
    EXPECT_NE(recognize(image).find("Continue"), std::string::npos);

    auto destructive = std::make_shared<BrandButton>("Uninstall", BrandButtonStyle::smallDestructive, [] {});
    Size fit = destructive->fittingSize();
    auto& destructiveWindow = host(destructive, fit);
    // Sampled 4 points in from the left edge at mid-height, where the fill is visible and the
    // label is not.
    EXPECT_TRUE(near(pixelAt(render(*destructive), 4, fit.height / 2), Brand::white, 2));
    driver.pointAt(destructiveWindow, {fit.width / 2, fit.height / 2});
    env.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_TRUE(near(pixelAt(render(*destructive), 4, fit.height / 2), Brand::danger, 2));
    // Leaving fades too, so the clock has to move again before the colour is back at white.
    driver.pointAway();
    env.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_TRUE(near(pixelAt(render(*destructive), 4, fit.height / 2), Brand::white, 2));

    auto footer = std::make_shared<BrandButton>("Continue", BrandButtonStyle::footer, [] {});
    // This button is in no window, so the change of state shows at once and the clock need not be
    // advanced.
    footer->setEnabled(false);
    EXPECT_TRUE(near(pixelAt(render(*footer), 4, footer->fittingSize().height / 2), Brand::footerDisabledBg, 2));
    footer->setEnabled(true);
    EXPECT_TRUE(near(pixelAt(render(*footer), 4, footer->fittingSize().height / 2), Brand::primaryDark, 2));
}

// The button takes its clock from the window it is in: there the hover runs over 0.12 s; outside
// any window it shows at once.
TEST_F(BrandControlsTest, HoverAnimatesOverATwelfthOfASecondOnTheWindowsClock) {
    auto loose = std::make_shared<BrandButton>("Remove", BrandButtonStyle::smallDestructive, [] {});
    loose->setHovering(true);
    EXPECT_EQ(loose->currentLook().fill, Brand::danger);
    auto button = std::make_shared<BrandButton>("Remove", BrandButtonStyle::smallDestructive, [] {});
    const Size fit = button->fittingSize();
    driver.pointAt(host(button, fit), {fit.width / 2, fit.height / 2});
    // The pointer has arrived but no time has passed, so the fade stands at its starting colour.
    EXPECT_EQ(button->currentLook().fill, Brand::white);
    env.runner().fastForwardBy(platform::Seconds(0.05));
    Color mid = button->currentLook().fill;
    // At 0.05 s of 0.12 s the colour must lie strictly between the two ends. Green is compared
    // because it falls from 1.0 on white to the lower value of the danger colour.
    EXPECT_LT(mid.green, 1.0);
    EXPECT_GT(mid.green, Brand::danger.green);
    // Brings the total to 0.15 s, past the end of the fade, so the final colour can be compared
    // exactly.
    env.runner().fastForwardBy(platform::Seconds(0.1));
    EXPECT_EQ(button->currentLook().fill, Brand::danger);
}

// A button's shadow is a blur: under the button the white page darkens smoothly towards the edge,
// without the steps of stacked rings, and fades out within a few times the radius.
TEST_F(BrandControlsTest, ShadowsAreSoftBands) {
    auto primary = std::make_shared<BrandButton>("Sign in", BrandButtonStyle::primaryDark, [] {});
    const Size fit = primary->fittingSize();
    // The 24 points of padding put the button's corner at (24, 24) and leave room below it for the
    // shadow; the samples reach 20 points down and so stay inside the image.
    auto framed = platform::Frame(primary, {.padding = platform::EdgeInsets::all(24), .width = fit.width + 48, .height = fit.height + 48});
    const platform::Image image = render(*framed, 2, std::nullopt);
    // Down the middle, from the button's bottom edge to 20 points below it.
    const double x = 24 + fit.width / 2, bottom = 24 + fit.height;
    std::vector<int> grey;
    // At scale 2 a step of half a point is one pixel row, and the offset of 0.25 aims at the
    // middle of a row. Offsets 0.25 to 19.75 give 40 samples.
    for (double y = bottom + 0.25; y < bottom + 20; y += 0.5) {
        const RGB p = pixelAt(image, x, y);
        grey.push_back((p.r + p.g + p.b) / 3);
    }
    EXPECT_LT(grey.front(), 255 - 15);  // black at 18 %, moved 3 points down: clearly dark at the edge
    EXPECT_EQ(grey.back(), 255);
    int largestStep = 0, shaded = 0;
    for (std::size_t i = 1; i < grey.size(); ++i) {
        // Grey may only stay level or get lighter on the way down; a darker sample after a lighter
        // one would be a visible ring.
        EXPECT_GE(grey[i], grey[i - 1]) << i;
        largestStep = std::max(largestStep, grey[i] - grey[i - 1]);
        if (grey[i] < 254) ++shaded;
    }
    // The climb from at most 239 at the edge to 255 is 16 levels or more. With steps capped at 6
    // it cannot happen in fewer than three rows, which rules out a hard edge.
    EXPECT_LE(largestStep, 6);
    EXPECT_GE(shaded, 12);  // six points and more of partial shade
}

TEST_F(BrandControlsTest, WidthRules) {
    auto primary = std::make_shared<BrandButton>("Sign in", BrandButtonStyle::primaryDark, [] {});
    auto small = std::make_shared<BrandButton>("Sign in", BrandButtonStyle::smallDark, [] {});
    // Both buttons sit in the same stack, so the difference in width comes from their styles: the
    // dark style stretches and the small one keeps its own width.
    auto framed = platform::Frame(platform::VStack({primary, small}, 8), {.width = 300});
    framed->layoutAtFittingSize();
    EXPECT_EQ(primary->frame().size.width, 300);  // fills the fixed-width frame
    // Measures the label separately in the small button's font to derive the expected width:
    // rounded up, plus 24 points of padding in total. A label 43.2 points wide gives 44 + 24 = 68.
    const double label = platform::Desktop::current()->fonts().layout("Sign in", Brand::sans(12.5, platform::FontWeight::semibold)).size.width;
    EXPECT_NEAR(small->frame().size.width, std::ceil(label) + 24, 0.5);
}

TEST_F(BrandControlsTest, CheckboxAlignmentBordersAndClicks) {
    // The value lives in the test; the checkbox reads and writes it through the two lambdas, so
    // looking at this variable after a click shows whether the setter ran.
    bool on = false;
    auto row = std::make_shared<BrandCheckbox>([&] { return on; }, [&](bool v) { on = v; }, "Launch Marlow at login",
                                               "Opens quietly in the menu bar when you log in.",
                                               BrandCheckbox::Size::regular);
    auto frame = platform::Frame(row, {.width = 360});
    frame->layoutAtFittingSize();
    // Regular with a subtitle: the box at the top of the row.
    EXPECT_EQ(row->boxFrame().origin.y, 0);
    auto compact = std::make_shared<BrandCheckbox>([&] { return on; }, [&](bool v) { on = v; }, "Automatic updates",
                                                   "Installs new versions.", BrandCheckbox::Size::compact);
    auto compactFrame = platform::Frame(compact, {.width = 360});
    compactFrame->layoutAtFittingSize();
    // 8.5 is half the 17-point compact box, so the left side is the box's centre line, compared
    // with the middle of the row.
    EXPECT_NEAR(compact->boxFrame().origin.y + 8.5, compact->frame().size.height / 2, 0.6);  // centred

    // Unchecked borders: 20 % black at rest, 30 % hovered; the fill stays white.
    auto borderShade = [&] {
        platform::Image image = render(*frame, 2, std::nullopt);
        return pixelAt(image, 0.4, 10).r;
    };
    auto& window = host(frame, frame->frame().size);
    const int rest = borderShade();
    // The pointer is at the far right of the 360-point row, not over the box, so the darker border
    // shows that the whole row reacts to hovering.
    driver.pointAt(window, {350, 5});
    const int hovered = borderShade();
    // Black at 20 % over white gives 204, and at 30 % about 178. A tolerance of 12 keeps the two
    // ranges apart, so neither state can pass for the other.
    EXPECT_NEAR(rest, 255 * 0.8, 12);
    EXPECT_NEAR(hovered, 255 * 0.7, 12);
    EXPECT_LT(hovered, rest);

    // A click on the empty part of the row, right of the text, toggles.
    driver.userClick(window, {350, 5});
    env.runner().fastForwardBy(platform::Seconds(0.2));  // past the 0.12 s fade
    EXPECT_TRUE(on);
    EXPECT_EQ(row->accessibilityValue(), "on");
    EXPECT_TRUE(row->accessibilitySelected());
    EXPECT_EQ(row->accessibilityLabel(), "Launch Marlow at login");
    platform::Image checked = render(*frame, 2, std::nullopt);
    platform::PNG::write(checked, kitOutput("checkbox-on.png"));
    // The point (3, 3) is near the corner of the box, on its olive fill and clear of the check
    // mark.
    EXPECT_TRUE(near(pixelAt(checked, 3, 3), Brand::olive, 4));
}

TEST_F(BrandControlsTest, TheToggleIsTheBoxAloneWithItsLabelForAccessibility) {
    bool on = false;
    // Unlike the full checkbox, this control takes its label only for accessibility. The checks
    // below expect a bare 17-point box and no drawn text.
    auto toggle = std::make_shared<BrandCheckboxToggle>([&] { return on; }, [&](bool v) { on = v; }, "Launch at login",
                                                        BrandCheckbox::Size::compact);
    EXPECT_EQ(toggle->fittingSize(), (Size{17, 17}));
    EXPECT_EQ(toggle->accessibilityLabel(), "Launch at login");
    EXPECT_FALSE(findText(*toggle, "Launch at login"));
    // Next to a label that is not its own: only the box toggles.
    auto row = platform::Frame(platform::HStack({toggle, platform::Label("Other", Brand::sans(12, platform::FontWeight::regular), Brand::ink),
                                                 platform::Spacer(0)},
                                                9),
                               {.width = 200});
    auto& window = host(row, {200, 17});
    // The point x = 120 is in the row but outside the 17-point box, so the value must stay as it
    // was.
    driver.userClick(window, {120, 8});
    EXPECT_FALSE(on);
    // The resting shade is measured rather than fixed, so the hover check only needs the border to
    // get darker.
    const int rest = pixelAt(render(*row, 2, Size{200, 17}), 0.4, 8).r;
    driver.pointAt(window, {8, 8});
    EXPECT_LT(pixelAt(render(*row, 2, Size{200, 17}), 0.4, 8).r, rest);  // the hover border
    driver.userClick(window, {8, 8});
    EXPECT_TRUE(on);
    EXPECT_EQ(toggle->accessibilityValue(), "on");
}

TEST_F(BrandControlsTest, CardSurfaceDrawsItsBorderAgainstTheContent) {
    auto card = brandCardSurface(platform::Frame(platform::Spacer(), {.width = 100, .height = 40}));
    platform::Image image = render(*card, 2, std::nullopt, Brand::windowBg);
    EXPECT_TRUE(near(pixelAt(image, 50, 20), Brand::white, 1));
    // The window background has a red value of 251 and the card 255, so anything below 250 must
    // come from the border itself.
    EXPECT_LT(pixelAt(image, 50, 0.2).r, 250);  // the hairline on the top edge
}

// Adds a panel with two buttons and a text field to the desktop fixture. The button actions only
// count, so a test can tell from first and second which button a key press reached.
class FocusOnTabWindowTest : public BrandControlsTest {
protected:
    int first = 0;
    int second = 0;
    std::shared_ptr<BrandButton> a, b;
    std::shared_ptr<platform::TextField> field;
    std::shared_ptr<FocusOnTabWindow> window;

    void SetUp() override {
        // The base set-up must run first, since it installs the fonts the buttons are measured
        // with.
        BrandControlsTest::SetUp();
        a = std::make_shared<BrandButton>("Open System Settings", BrandButtonStyle::smallOutline, [this] { ++first; });
        b = std::make_shared<BrandButton>("Done", BrandButtonStyle::footer, [this] { ++second; });
        field = std::make_shared<platform::TextField>();
        auto content = platform::VStack({a, b}, 8, platform::HorizontalAlignment::leading);
        content->place(platform::Rect{{0, 0}, {300, 120}});
        // The field is added after the stack has been placed and is given its own frame, so it
        // does not shift the two buttons.
        content->addSubview(field);
        field->setFrame(platform::Rect{{0, 100}, {100, 20}});
        auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
        panel->setFrame(platform::Rect{{100, 100}, {300, 120}});
        panel->setContentView(content);
        window = FocusOnTabWindow::make(panel, env.sharedRunner());
    }
    // Flags default to none, so an event carries modifiers only where a test asks for them, as the
    // Shift-Return check does.
    static platform::InputEvent key(std::uint16_t code, std::uint64_t flags = 0) {
        return platform::InputEvent::key(code, true, flags);
    }
};

TEST_F(FocusOnTabWindowTest, NoFocusUntilTabThenReturnPresses) {
    window->show();
    // A control that claims focus while the window appears loses it on the next turn.
    window->panel().makeFirstResponder(a);
    // Focus is dropped by a task on the runner, not inside show(), so the queue must be drained
    // before the first responder is read.
    env.runner().runUntilIdle();
    EXPECT_EQ(window->panel().firstResponder(), nullptr);

    // With nothing focused, Return must not fall through to a button; the first Tab is what makes
    // the keyboard active.
    window->sendEvent(key(platform::KeyCode::returnKey));
    EXPECT_EQ(first, 0);
    window->sendEvent(key(platform::KeyCode::tab));
    EXPECT_EQ(window->panel().firstResponder(), a);
    window->sendEvent(key(platform::KeyCode::returnKey));
    EXPECT_EQ(first, 1);
    window->sendEvent(key(76));  // keypad Enter
    EXPECT_EQ(first, 2);
    // Shift-Return is never rewritten.
    window->sendEvent(key(platform::KeyCode::returnKey, platform::EventFlags::shift));
    EXPECT_EQ(first, 2);
    // A second Tab moves on from a to b, so the next Return counts for the other button.
    window->sendEvent(key(platform::KeyCode::tab));
    window->sendEvent(key(platform::KeyCode::returnKey));
    EXPECT_EQ(second, 1);
}

TEST_F(FocusOnTabWindowTest, ReturnInATextFieldStaysReturn) {
    window->show();
    env.runner().runUntilIdle();
    // An ASSERT, because without focus in the field Return would press nothing anyway and the
    // final check would prove nothing.
    ASSERT_TRUE(window->panel().makeFirstResponder(field));
    window->sendEvent(key(platform::KeyCode::returnKey));
    EXPECT_EQ(first + second, 0);
}

TEST_F(FocusOnTabWindowTest, ClickDropsFocusAndReappearingStartsWithout) {
    window->show();
    env.runner().runUntilIdle();
    window->sendEvent(key(platform::KeyCode::tab));
    ASSERT_EQ(window->panel().firstResponder(), a);
    // The point (5, 5) lies on the first button, at the top left of the stack. The click has to do
    // two things: run the action and take away the keyboard focus.
    window->click({5, 5});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(window->panel().firstResponder(), nullptr);

    // Puts focus back before hiding, so that the window has something to lose when it appears
    // again.
    window->sendEvent(key(platform::KeyCode::tab));
    window->orderOut();
    // Hiding arms the clearing again; it is not used up by the first appearance.
    EXPECT_TRUE(window->clearsFocusOnAppear());
    window->show();
    env.runner().runUntilIdle();
    EXPECT_EQ(window->panel().firstResponder(), nullptr);
}

}  // namespace brand_controls_tests
