#include <gtest/gtest.h>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/ScrollView.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace view_layer_tests {
using namespace platform;

namespace {

// Records key events it is given.
class KeyView final : public View {
public:
    std::vector<std::string> keys;
    bool acceptsFirstResponder() const override { return true; }
    bool keyDown(const InputEvent& event) override {
        keys.push_back(event.characters);
        return true;
    }
};

}  // namespace

TEST(ViewLayer, BottomLeftViewsPlaceDrawAndHitTestFromTheBottom) {
    testkit::TestEnvironment env;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 50));
    root->setFlipped(false);
    auto child = std::make_shared<View>(Rect::make(10, 5, 20, 10));  // 5 pt above the bottom
    child->setBackgroundColor(Color{1, 0, 0, 1});
    root->addSubview(child);
    EXPECT_EQ(child->topLeftInSuperview(), (Point{10, 35}));
    EXPECT_EQ(child->frameInRoot(), Rect::make(10, 35, 20, 10));
    // Drawn 35 pt from the top.
    auto context = GraphicsContext::make({100, 50}, 1);
    root->render(*context);
    const auto image = context->image();
    EXPECT_EQ(image.pixel(15, 40)[0], 255);
    EXPECT_EQ(image.pixel(15, 10)[0], 0);
    // Hit testing takes window (top-left) points at the root.
    EXPECT_EQ(root->hitTest({15, 40}), child);
    EXPECT_EQ(root->hitTest({15, 10}), root);
    // Into the child's own coordinates: a flipped child counts from its top.
    EXPECT_EQ(child->convertFromRoot({15, 40}), (Point{5, 5}));
    child->setFlipped(false);
    EXPECT_EQ(child->convertFromRoot({15, 40}), (Point{5, 5}));
    EXPECT_EQ(child->convertFromRoot({15, 44}), (Point{5, 1}));
}

TEST(ViewLayer, RootAppearanceFollowsTheDesktop) {
    testkit::TestEnvironment env;
    auto view = std::make_shared<View>();
    EXPECT_FALSE(view->effectiveDark());
    auto settings = env.desktop().simWindowServer().appearanceSettings();
    settings.dark = true;
    env.desktop().simWindowServer().setAppearance(settings);
    EXPECT_TRUE(view->effectiveDark());
    view->setAppearanceDark(false);
    EXPECT_FALSE(view->effectiveDark());
}

TEST(ViewLayer, ScrollViewShowsTheTopOfATallDocument) {
    testkit::TestEnvironment env;
    auto scroll = std::make_shared<ScrollView>();
    scroll->setFrame(Rect::make(0, 0, 50, 40));
    auto document = std::make_shared<View>(Rect::make(0, 0, 50, 100));
    scroll->setDocumentView(document);
    scroll->scrollTo({0, 60});
    EXPECT_EQ(document->topLeftInSuperview(), (Point{0, 0}));
    scroll->scrollTo({0, 0});
    EXPECT_EQ(document->topLeftInSuperview(), (Point{0, -60}));
    scroll->setDocumentView(nullptr);
    EXPECT_FALSE(document->superview());
}

TEST(Panel, FrameAnimatesOnTheInjectedClockAndSetFrameEndsIt) {
    testkit::TestEnvironment env;
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    panel->setContentView(std::make_shared<View>());
    panel->setFrame(Rect::make(100, 100, 200, 30));
    bool done = false;
    panel->animateFrame(Rect::make(100, 100, 300, 130), Seconds{0.14}, [&] { done = true; });
    EXPECT_TRUE(panel->isAnimatingFrame());
    env.runner().fastForwardBy(Seconds{0.07});
    const Rect mid = panel->frame();
    EXPECT_GT(mid.size.width, 200);
    EXPECT_LT(mid.size.width, 300);
    env.runner().fastForwardBy(Seconds{0.1});
    EXPECT_FALSE(panel->isAnimatingFrame());
    EXPECT_TRUE(done);
    EXPECT_EQ(panel->frame(), Rect::make(100, 100, 300, 130));
    EXPECT_EQ(panel->backingImage()->width, 300 * 2);
    // A direct frame ends a running animation without its completion.
    done = false;
    panel->animateFrame(Rect::make(0, 0, 10, 10), Seconds{1}, [&] { done = true; });
    panel->setFrame(Rect::make(5, 5, 50, 50));
    env.runner().fastForwardBy(Seconds{2});
    EXPECT_FALSE(done);
    EXPECT_EQ(panel->frame(), Rect::make(5, 5, 50, 50));
}

TEST(Panel, KeyEventsGoToTheKeyPanelsFirstResponderNotTheHost) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto app = world.addApplication({700, "com.example.host", "Host", std::nullopt});
    auto window = sim::SimElement::make("AXWindow");
    app->addWindow(window);
    auto field = window->addChild(sim::SimElement::make("AXTextField"));
    app->focus(field);
    world.activate(700);

    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto root = std::make_shared<View>();
    auto target = std::make_shared<KeyView>();
    root->addSubview(target);
    panel->setContentView(root);
    panel->setFrame(Rect::make(10, 10, 100, 30));
    panel->orderFront();
    int locals = 0;
    auto local = env.desktop().keyboard().addLocalMonitor(InputEventMasks::keyDown, [&](const InputEvent& e) {
        ++locals;
        return std::optional<InputEvent>(e);
    });
    // Not key: the host's field types.
    world.userType("a");
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(locals, 0);
    // A view outside the panel, or one that refuses, cannot be first responder.
    EXPECT_FALSE(panel->makeFirstResponder(std::make_shared<KeyView>()));
    EXPECT_FALSE(panel->makeFirstResponder(root));
    panel->setCanBecomeKey(true);
    ASSERT_TRUE(panel->makeKey());
    ASSERT_TRUE(panel->makeFirstResponder(target));
    world.userType("b");
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(target->keys, std::vector<std::string>{"b"});
    EXPECT_EQ(locals, 1);
    // Escape nobody handles becomes the cancel operation.
    int cancels = 0;
    panel->onCancelOperation = [&] { ++cancels; };
    panel->makeFirstResponder(nullptr);
    world.userKey(KeyCode::escape, 0, "\x1b");
    EXPECT_EQ(cancels, 1);
    // Resigning gives the keys back to the host.
    panel->resignKey();
    world.userType("c");
    EXPECT_EQ(field->text(), "ac");
}

TEST(TextField, TypingCommandsAndMarkedText) {
    testkit::TestEnvironment env;
    TextField field;
    std::vector<TextField::Command> commands;
    int changes = 0;
    field.onCommand = [&](TextField::Command c) {
        commands.push_back(c);
        return true;
    };
    field.onTextChange = [&] { ++changes; };
    EXPECT_TRUE(field.keyDown(InputEvent::key(KeyCode::one, true, EventFlags::shift, "!")));
    EXPECT_TRUE(field.keyDown(InputEvent::key(KeyCode::a, true, 0, "\u00E9")));
    EXPECT_EQ(field.text(), "!\u00E9");
    EXPECT_TRUE(field.keyDown(InputEvent::key(KeyCode::deleteBackward, true)));
    EXPECT_EQ(field.text(), "!");
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(field.keyDown(InputEvent::key(KeyCode::c, true, EventFlags::command, "c")));
    field.keyDown(InputEvent::key(KeyCode::tab, true));
    field.keyDown(InputEvent::key(KeyCode::returnKey, true));
    field.keyDown(InputEvent::key(KeyCode::escape, true));
    EXPECT_EQ(commands, (std::vector<TextField::Command>{TextField::Command::insertTab, TextField::Command::insertNewline,
                                                         TextField::Command::cancelOperation}));
    field.setMarkedText("\u304B");
    EXPECT_TRUE(field.hasMarkedText());
    EXPECT_EQ(field.text(), "!");
    field.unmarkText();
    EXPECT_EQ(field.text(), "!\u304B");
    field.setEnabled(false);
    EXPECT_FALSE(field.acceptsFirstResponder());
    EXPECT_FALSE(field.keyDown(InputEvent::key(KeyCode::a, true, 0, "a")));
}

}  // namespace view_layer_tests
