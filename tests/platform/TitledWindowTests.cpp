#include <gtest/gtest.h>

#include <cmath>

#include "platform/desktop/Application.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace titled_window_tests {

using namespace platform;

constexpr std::uint32_t standardMask = WindowStyleMask::titled | WindowStyleMask::closable |
                                       WindowStyleMask::miniaturizable | WindowStyleMask::fullSizeContentView;

class Recorder final : public WindowDelegate {
public:
    bool allowClose = true;
    int asked = 0, closed = 0, becameKey = 0;
    bool windowShouldClose(Window&) override {
        ++asked;
        return allowClose;
    }
    void windowDidBecomeKey(Window&) override { ++becameKey; }
    void windowWillClose(Window&) override { ++closed; }
};

// A window that records the key equivalents offered to it and takes Command-K.
class EquivalentWindow final : public Window {
public:
    using Window::Window;
    std::vector<std::string> offered;
    bool performKeyEquivalent(const InputEvent& event) override {
        offered.push_back(event.characters);
        if (Window::performKeyEquivalent(event)) return true;
        return event.characters == "k";
    }
};

// A focusable control that records the keys it receives and its clicks.
class Control final : public View {
public:
    explicit Control(Rect frame) : View(frame) { setBackgroundColor(Color{0.2, 0.4, 0.9, 1}); }
    std::vector<std::uint16_t> keys;
    int clicks = 0;
    bool acceptsFirstResponder() const override { return true; }
    bool keyDown(const InputEvent& event) override {
        keys.push_back(event.keyCode);
        return true;
    }
    void mouseUp(Point) override { ++clicks; }
};

class TitledWindowTest : public ::testing::Test {
protected:
    testkit::TestEnvironment env;
    sim::SimWindowServer& server() { return env.desktop().simWindowServer(); }

    std::shared_ptr<Window> make(Size size, std::uint32_t mask = standardMask) {
        auto window = Window::make(server(), env.sharedRunner(), Rect{{0, 0}, size}, mask);
        auto content = std::make_shared<View>(Rect{{0, 0}, size});
        content->setBackgroundColor(Color{1, 1, 1, 1});
        window->setContentView(content);
        return window;
    }
    // A window point (top left, y down) in the accessibility space.
    Point ax(const Window& window, Point p) {
        const Rect f = window.frame();
        return Point{f.minX() + p.x, 900 - f.maxY() + p.y};
    }
    Image capture(const Window& window) {
        env.runner().runUntilIdle();
        auto image = server().windowImage(window.panel().windowNumber(), 2);
        EXPECT_TRUE(image);
        return image.value_or(Image{});
    }
    static std::array<int, 3> pixel(const Image& image, Point p) {
        const std::uint8_t* px = image.pixel(static_cast<int>(p.x * image.scale), static_cast<int>(p.y * image.scale));
        return {px[0], px[1], px[2]};
    }
    static Point centre(Rect r) { return Point{r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }
};

TEST_F(TitledWindowTest, StandardButtonsAreDrawnShownDisabledOrHidden) {
    auto window = make({300, 200});
    window->setTitlebarAppearsTransparent(true);
    window->setButtonEnabled(WindowButton::zoom, false);
    window->makeKeyAndOrderFront();
    Image image = capture(*window);
    // Close is red over the white content, zoom grey (disabled: the window does not resize).
    auto close = pixel(image, centre(Window::buttonFrame(WindowButton::close)));
    EXPECT_GT(close[0], 200);
    EXPECT_LT(close[1], 150);
    auto zoom = pixel(image, centre(Window::buttonFrame(WindowButton::zoom)));
    EXPECT_NEAR(zoom[0], zoom[1], 6);
    EXPECT_LT(zoom[0], 230);
    EXPECT_FALSE(window->isButtonEnabled(WindowButton::zoom));

    window->setButtonHidden(WindowButton::miniaturize, true);
    image = capture(*window);
    auto mini = pixel(image, centre(Window::buttonFrame(WindowButton::miniaturize)));
    EXPECT_EQ(mini, (std::array<int, 3>{255, 255, 255}));
    EXPECT_FALSE(window->isButtonShown(WindowButton::miniaturize));
    // A window without the closable style has no close button at all.
    auto plain = make({200, 100}, WindowStyleMask::titled | WindowStyleMask::fullSizeContentView);
    EXPECT_FALSE(plain->hasButton(WindowButton::close));
}

TEST_F(TitledWindowTest, TheCloseButtonAsksTheDelegateFirst) {
    auto window = make({300, 200});
    auto delegate = std::make_shared<Recorder>();
    delegate->allowClose = false;
    window->delegate = delegate;
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(server().click(ax(*window, centre(Window::buttonFrame(WindowButton::close)))));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_TRUE(window->isVisible());

    delegate->allowClose = true;
    window->performClose();
    EXPECT_EQ(delegate->asked, 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->closed, 1);
}

TEST_F(TitledWindowTest, BackgroundDragMovesOnlyMovableWindowsAndNeverFromAControl) {
    auto window = make({300, 200});
    auto control = std::make_shared<Control>(Rect::make(100, 100, 60, 30));
    window->contentView()->addSubview(control);
    window->setFrameOrigin({400, 300});
    window->makeKeyAndOrderFront();
    // Below the title bar nothing moves until the window is movable by its background.
    server().drag(ax(*window, {50, 150}), ax(*window, {80, 170}));
    EXPECT_EQ(window->frame().origin, (Point{400, 300}));
    window->setMovableByWindowBackground(true);
    server().drag(ax(*window, {50, 150}), ax(*window, {80, 170}));
    EXPECT_EQ(window->frame().origin, (Point{430, 280}));
    server().drag(ax(*window, {110, 110}), ax(*window, {150, 150}));
    EXPECT_EQ(window->frame().origin, (Point{430, 280}));
}

TEST_F(TitledWindowTest, CentringAndPlacementUseTheMainScreensVisibleFrame) {
    auto window = make({588, 470});
    EXPECT_EQ(window->mainScreenVisibleFrame(), (Rect::make(0, 0, 1440, 875)));
    window->center();
    EXPECT_DOUBLE_EQ(window->frame().minX(), (1440 - 588) / 2.0);
    // Above the middle: more room below the window than above it.
    EXPECT_GT(window->frame().minY(), 875 - window->frame().maxY());
    window->setContentSize({400, 300});
    EXPECT_EQ(window->contentSize(), (Size{400, 300}));

    server().setScreens({});
    EXPECT_FALSE(window->mainScreenVisibleFrame());
    const Point before = window->frame().origin;
    window->center();
    EXPECT_EQ(window->frame().origin, before);
}

TEST_F(TitledWindowTest, KeyEquivalentsReachTheKeyWindowBeforeTheFirstResponder) {
    auto window = makeWindowOf<EquivalentWindow>(server(), env.sharedRunner(), Rect{{0, 0}, {300, 200}}, standardMask);
    auto content = std::make_shared<View>(Rect{{0, 0}, {300, 200}});
    auto first = std::make_shared<Control>(Rect::make(10, 40, 50, 20));
    auto second = std::make_shared<Control>(Rect::make(10, 80, 50, 20));
    content->addSubview(first);
    content->addSubview(second);
    window->setContentView(content);
    int menu = 0;
    window->onUnhandledKeyEquivalent = [&](const InputEvent&) {
        ++menu;
        return true;
    };
    auto delegate = std::make_shared<Recorder>();
    window->delegate = delegate;
    window->makeKeyAndOrderFront();
    EXPECT_EQ(delegate->becameKey, 1);
    EXPECT_EQ(server().keyPanel().get(), &window->panel());

    // Tab walks the controls; plain keys go to the focused one.
    env.world().userKey(KeyCode::tab);
    EXPECT_EQ(window->firstResponder(), first);
    env.world().userKey(KeyCode::tab);
    EXPECT_EQ(window->firstResponder(), second);
    env.world().userKey(KeyCode::tab, EventFlags::shift);
    EXPECT_EQ(window->firstResponder(), first);
    env.world().userKey(KeyCode::a, 0, "a");
    EXPECT_EQ(first->keys, (std::vector<std::uint16_t>{KeyCode::a}));

    // Command keys: the window's performKeyEquivalent (which offers them to the first responder),
    // and only then the main menu.
    first->keys.clear();
    env.world().userKey(KeyCode::q, EventFlags::command, "q");
    EXPECT_EQ(window->offered, (std::vector<std::string>{"q"}));
    EXPECT_EQ(first->keys.size(), 1u);
    EXPECT_EQ(menu, 0);
}

TEST_F(TitledWindowTest, AClickGivesTheWindowTheKeyboardAndTheControlFocus) {
    auto window = make({300, 200});
    auto control = std::make_shared<Control>(Rect::make(100, 100, 60, 30));
    window->contentView()->addSubview(control);
    window->orderFront();
    EXPECT_FALSE(window->isKey());
    server().click(ax(*window, {120, 110}));
    EXPECT_TRUE(window->isKey());
    EXPECT_EQ(control->clicks, 1);
    EXPECT_EQ(window->firstResponder(), control);
}

TEST_F(TitledWindowTest, LevelsCollectionBehavioursAndFullScreen) {
    auto window = make({300, 200});
    window->setLevel(WindowLevel::floating);
    window->makeKeyAndOrderFront();
    auto list = server().windowList(WindowListOption::onScreenOnly, 0);
    ASSERT_TRUE(list);
    auto it = std::find_if(list->begin(), list->end(), [&](const WindowInfo& w) { return w.number == window->panel().windowNumber(); });
    ASSERT_NE(it, list->end());
    EXPECT_EQ(it->layer, WindowLevel::floating);
    window->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);
    EXPECT_FALSE(window->canEnterFullScreen());
    auto resizable = make({300, 200}, standardMask | WindowStyleMask::resizable);
    EXPECT_TRUE(resizable->canEnterFullScreen());
    resizable->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);
    EXPECT_FALSE(resizable->canEnterFullScreen());
}


// --- pointer, tooltips, hit-testing and activation through the simulated desktop ------------------

// A control that shows whether the pointer is over it.
class HoverControl final : public LayoutView, public HoverTracking {
public:
    HoverControl() { setBackgroundColor(Color{0.2, 0.4, 0.9, 1}); }
    bool hovering = false;
    int changes = 0;
    int clicks = 0;
    Size sizeThatFits(ProposedSize) override { return {60, 30}; }
    void setHovering(bool h) override {
        if (h != hovering) ++changes;
        hovering = h;
    }
    void mouseUp(Point) override { ++clicks; }
};

class PointerTest : public TitledWindowTest {
protected:
    // A window point (top left, y down) on the screen (origin bottom left, y up).
    static Point screen(const Window& window, Point p) {
        const Rect f = window.frame();
        return Point{f.minX() + p.x, f.maxY() - p.y};
    }
    void move(const Window& window, Point p) {
        env.world().userEvent(InputEvent::mouse(InputEventType::mouseMoved, screen(window, p)));
        env.runner().runUntilIdle();
    }
    void moveAway() {
        env.world().userEvent(InputEvent::mouse(InputEventType::mouseMoved, Point{1430, 10}));
        env.runner().runUntilIdle();
    }
    void click(const Window& window, Point p) {
        env.world().userEvent(InputEvent::mouse(InputEventType::leftMouseDown, screen(window, p)));
        env.runner().runUntilIdle();
    }
};

TEST_F(PointerTest, EnteredMovedAndExitedReachTheViewUnderThePointer) {
    auto window = make({300, 200});
    auto a = std::make_shared<HoverControl>(), b = std::make_shared<HoverControl>();
    auto row = HStack({a, b}, 20);
    window->contentView()->addSubview(row);
    row->place(Rect{{40, 60}, {140, 30}});
    window->makeKeyAndOrderFront();
    move(*window, {50, 70});
    EXPECT_TRUE(a->hovering);
    EXPECT_FALSE(b->hovering);
    move(*window, {55, 72});  // moving inside keeps it, without telling again
    EXPECT_EQ(a->changes, 1);
    move(*window, {130, 70});
    EXPECT_FALSE(a->hovering);
    EXPECT_TRUE(b->hovering);
    move(*window, {110, 70});  // the gap between them belongs to neither
    EXPECT_FALSE(b->hovering);
    move(*window, {130, 70});
    moveAway();  // out of the window: exited
    EXPECT_FALSE(b->hovering);
    // A view laid over the control that takes clicks there hides it from the pointer as well.
    auto cover = std::make_shared<View>(Rect{{40, 60}, {60, 30}});
    cover->setBackgroundColor(Color{1, 1, 1, 0.5});
    window->contentView()->addSubview(cover);
    move(*window, {50, 70});
    EXPECT_FALSE(a->hovering);
}

TEST_F(PointerTest, AToolTipShowsAfterTheDelayOnTheClockAndGoesWithAClickOrTheViewLeft) {
    auto window = make({300, 200});
    auto tipped = std::make_shared<HoverControl>();
    tipped->setToolTip("Click to copy");
    window->contentView()->addSubview(tipped);
    tipped->place(Rect{{40, 60}, {60, 30}});
    auto plain = std::make_shared<HoverControl>();
    window->contentView()->addSubview(plain);
    plain->place(Rect{{150, 60}, {60, 30}});
    window->makeKeyAndOrderFront();
    move(*window, {50, 70});
    env.runner().fastForwardBy(Seconds(Window::toolTipDelay - 0.1));
    EXPECT_FALSE(window->toolTipPanel());
    move(*window, {55, 70});  // the delay starts again while the pointer moves
    env.runner().fastForwardBy(Seconds(Window::toolTipDelay - 0.1));
    EXPECT_FALSE(window->toolTipPanel());
    env.runner().fastForwardBy(Seconds(0.2));
    auto panel = window->toolTipPanel();
    ASSERT_TRUE(panel);
    auto* label = dynamic_cast<LabelView*>(panel->contentView()->subviews().at(0).get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Click to copy");
    // Below the pointer, on top of the window.
    const Rect f = window->frame();
    EXPECT_LT(panel->frame().maxY(), f.maxY() - 70);
    EXPECT_GT(panel->level(), window->level());
    // A click puts it away; resting again shows the text the view has now.
    click(*window, {55, 70});
    EXPECT_FALSE(window->toolTipPanel());
    EXPECT_EQ(tipped->clicks, 1);
    tipped->setToolTip("Copied");
    move(*window, {56, 70});
    env.runner().fastForwardBy(Seconds(Window::toolTipDelay + 0.1));
    ASSERT_TRUE(window->toolTipPanel());
    EXPECT_EQ(dynamic_cast<LabelView&>(*window->toolTipPanel()->contentView()->subviews().at(0)).text(), "Copied");
    // Onto a view without one: it goes at once and does not come back.
    move(*window, {160, 70});
    EXPECT_FALSE(window->toolTipPanel());
    env.runner().fastForwardBy(Seconds(Window::toolTipDelay * 2));
    EXPECT_FALSE(window->toolTipPanel());
}

TEST_F(PointerTest, ClicksPassThroughContainersThatDrawNothingThere) {
    auto window = make({300, 200});
    auto control = std::make_shared<HoverControl>();
    // The control under a full-size layer whose only drawing is a bar along the bottom, as a
    // footer laid out over the content.
    auto bar = Frame(Shape([](GraphicsContext& c, Rect r) { c.fillRect(r, Color{0.9, 0.9, 0.9, 1}); }), {.height = 40});
    auto layer = Frame(bar, {.maxWidth = unbounded, .maxHeight = unbounded, .alignment = Alignment::bottom()});
    auto stack = ZStack({Frame(control, {.maxWidth = unbounded, .maxHeight = unbounded, .alignment = Alignment::top()}), layer});
    window->contentView()->addSubview(stack);
    stack->place(Rect{{0, 0}, {300, 200}});
    window->makeKeyAndOrderFront();
    click(*window, {150, 15});
    EXPECT_EQ(control->clicks, 1);
    move(*window, {150, 15});
    EXPECT_TRUE(control->hovering);
    // The bar itself draws there: it takes the click.
    auto target = viewAt(*window->contentView(), Point{150, 180});
    EXPECT_TRUE(target && target != window->contentView());
    click(*window, {150, 180});
    EXPECT_EQ(control->clicks, 1);
}

TEST_F(PointerTest, TheAppBecomesActiveWithItsKeyWindowAndResignsForAnotherApplication) {
    Application app;
    NotificationCenter center;
    app.setNotificationCenter(center);
    app.setDesktop(env.sharedDesktop());
    std::vector<std::string> heard;
    auto became = center.addObserver(ApplicationNotification::didBecomeActive, [&](const Notification& n) { heard.push_back(n.name); });
    auto resigned = center.addObserver(ApplicationNotification::didResignActive, [&](const Notification& n) { heard.push_back(n.name); });
    auto notes = env.world().addApplication({4242, "com.example.Notes", "Notes", std::nullopt});
    auto noteWindow = sim::SimElement::make("AXWindow");
    noteWindow->setFrame(Rect::make(0, 30, 200, 200));
    notes->addWindow(noteWindow);
    env.world().activate(4242);
    EXPECT_FALSE(app.isActive());

    auto window = make({300, 200});
    window->setFrameOrigin(Point{600, 300});
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard, std::vector<std::string>{ApplicationNotification::didBecomeActive});
    // The user clicks the other application's window: it comes to the front, ours stops taking keys.
    env.world().userEvent(InputEvent::mouse(InputEventType::leftMouseDown, Point{100, 900 - 130}));
    EXPECT_FALSE(app.isActive());
    EXPECT_FALSE(window->isKey());
    EXPECT_EQ(env.world().frontmostApplication()->processIdentifier, 4242);
    EXPECT_EQ(heard.back(), ApplicationNotification::didResignActive);
    // A click into our window makes it key and the app active again.
    click(*window, {150, 100});
    EXPECT_TRUE(window->isKey());
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard.size(), 3u);
    // Asking to be activated from another application works the same way.
    env.world().activate(4242);
    app.activate(true);
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(heard.size(), 5u);
    // A non-activating panel taking the keyboard neither activates nor resigns the app.
    env.world().activate(4242);
    auto panel = server().makePanel(env.sharedRunner());
    panel->setCanBecomeKey(true);
    panel->setFrame(Rect{{900, 500}, {100, 50}});
    panel->orderFront();
    panel->makeKey();
    EXPECT_FALSE(app.isActive());
    env.world().activate(std::nullopt);
    EXPECT_TRUE(panel->isKey());
}

}  // namespace titled_window_tests
