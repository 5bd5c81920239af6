/*
 * Reads the program's own windows, views and status items through the accessibility API, the way a
 * screen reader would. The fixture supplies a simulated desktop; a test builds a view tree, puts
 * it in a window, shows the window and then compares what is heard with the views. Handles are
 * kept across changes to show that reads follow the live views and fail once a view or window is
 * gone. One test runs its window on a second thread to check where reads are answered, and the
 * last two set the program beside simulated applications that share the same world.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/AccessibilitySubtree.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/ScreenReader.hpp"

namespace program_accessibility_tests {

using namespace platform;
using testsupport::HeardElement;

// With fullSizeContentView the title bar adds nothing to the frame: a content rectangle of 400 by
// 200 is read back below as a window of that size.
constexpr std::uint32_t titledMask = WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::fullSizeContentView;

// A control that counts its clicks and flips a selected trait, as a toggle does.
class Toggle final : public View {
public:
    explicit Toggle(Rect frame) : View(frame) { setBackgroundColor(Color{0.2, 0.4, 0.9, 1}); }
    bool on = false;
    std::string defaultAccessibilityRole() const override { return "AXCheckBox"; }
    std::optional<std::string> accessibilityValue() const override { return std::string(on ? "on" : "off"); }
    bool accessibilitySelected() const override { return on; }
    // Value and selected are both worked out from this flag when they are read, so one flip
    // changes the two together without any notification.
    void mouseUp(Point) override { on = !on; }
};

std::shared_ptr<LabelView> text(std::string value, Rect frame) {
    auto label = std::make_shared<LabelView>(frame);
    label->setText(std::move(value));
    return label;
}

// Each test gets a fixture of its own, and with it a fresh desktop without windows or applications
// left over from another test.
class ProgramAccessibilityTest : public ::testing::Test {
protected:
    testkit::TestEnvironment env;
    sim::SimWindowServer& server() { return env.desktop().simWindowServer(); }
    AccessibilityAPI& api() { return env.desktop().accessibility(); }
    std::int32_t pid() { return server().currentProcessIdentifier(); }

    // Makes the window but does not show it; a test has to order it front before a reader can hear
    // it. Without a runner it uses the environment's, and a window given another runner belongs to
    // that runner's thread.
    std::shared_ptr<Window> window(std::string title, Rect contentRect, std::shared_ptr<View> content,
                                   std::shared_ptr<TaskRunner> runner = nullptr) {
        auto w = Window::make(server(), runner ? std::move(runner) : env.sharedRunner(), contentRect, titledMask);
        w->setTitle(std::move(title));
        w->setContentView(std::move(content));
        return w;
    }
    // Looked up anew on each call, so it reflects what stands for our process at that moment. The
    // result is dereferenced unchecked and needs an element to exist for our identifier.
    AXElement app() { return *api().applicationElement(pid()); }
    std::string textOf(const AXElement& e, std::string_view attribute) { return testsupport::heardText(api(), e, attribute); }
    std::vector<AXElement> listOf(const AXElement& e, std::string_view attribute) { return testsupport::heardList(api(), e, attribute); }
};

TEST_F(ProgramAccessibilityTest, OurApplicationListsItsShownWindowsFrontToBack) {
    // Window rectangles have y going up on a screen 900 high, while accessibility positions go
    // down from the top. This window's top edge is at 300 + 200 = 500, so it is read at y 900 -
    // 500 = 400.
    auto settings = window("Settings", Rect::make(100, 300, 400, 200), std::make_shared<View>(Rect::make(0, 0, 400, 200)));
    auto about = window("About Marlow", Rect::make(600, 300, 300, 200), std::make_shared<View>(Rect::make(0, 0, 300, 200)));
    auto hidden = window("Never shown", Rect::make(0, 0, 100, 100), std::make_shared<View>(Rect::make(0, 0, 100, 100)));
    settings->makeKeyAndOrderFront();
    about->makeKeyAndOrderFront();

    EXPECT_EQ(textOf(app(), AXAttribute::role), "AXApplication");
    EXPECT_EQ(textOf(app(), AXAttribute::title), "Marlow");
    const auto windows = listOf(app(), AXAttribute::windows);
    // The third window was made but never ordered front, so it is missing. The one shown last
    // comes first.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(textOf(windows[0], AXAttribute::title), "About Marlow");
    EXPECT_EQ(textOf(windows[1], AXAttribute::title), "Settings");
    EXPECT_EQ(textOf(windows[0], AXAttribute::role), "AXWindow");
    EXPECT_EQ(*api().copyAttributeValue(windows[0], AXAttribute::parent)->get<AXElement>(), app());
    // Where a reader would point: the accessibility space, y down from the top of the screen.
    EXPECT_EQ(*api().copyAttributeValue(windows[1], AXAttribute::position)->get<Point>(), (Point{100, 900 - 500}));
    EXPECT_EQ(*api().copyAttributeValue(windows[1], AXAttribute::size)->get<Size>(), (Size{400, 200}));
    EXPECT_EQ(*api().windowNumber(windows[1]), settings->panel().windowNumber());
    EXPECT_EQ(*api().processIdentifier(windows[1]), pid());
    // The window made key last holds the focus, which here is also the front one.
    EXPECT_EQ(*api().copyAttributeValue(app(), AXAttribute::focusedWindow)->get<AXElement>(), windows[0]);

    // Ordered out, a window is no longer heard; its handle answers as a closed window's does.
    about->orderOut();
    ASSERT_EQ(listOf(app(), AXAttribute::windows).size(), 1u);
    // This is the handle read before the window was ordered out. It does not slide on to the
    // window that is now first in the list; it reports itself invalid.
    EXPECT_EQ(api().copyAttributeValue(windows[0], AXAttribute::title).error(), AXError::invalidUIElement);
}

TEST_F(ProgramAccessibilityTest, TheTreeIsBuiltFromTheViewsRolesLabelsValuesHintsAndTraits) {
    auto root = std::make_shared<View>(Rect::make(0, 0, 400, 300));
    root->addSubview(text("Settings", Rect::make(10, 10, 200, 20)));
    // A container without a role is left out; its children stand in its place.
    auto group = std::make_shared<View>(Rect::make(10, 40, 380, 100));
    // Frames are relative to the superview, so this button is at 10, 40 in the window through its
    // group, although its own origin is 0, 0.
    auto button = std::make_shared<View>(Rect::make(0, 0, 120, 30));
    button->setAccessibilityRole("AXButton");
    button->setAccessibilityLabel("Uninstall Marlow");
    button->setAccessibilityHint("Asks for confirmation before removing anything");
    // What a control draws is part of the control, not elements of their own.
    button->addSubview(text("Uninstall", Rect::make(4, 4, 100, 20)));
    group->addSubview(button);
    auto tab = std::make_shared<View>(Rect::make(130, 0, 80, 30));
    tab->setAccessibilityRole("AXButton");
    tab->setAccessibilityLabel("General");
    tab->setAccessibilitySelected(true);
    group->addSubview(tab);
    auto tip = std::make_shared<View>(Rect::make(220, 0, 80, 30));
    tip->setAccessibilityRole("AXButton");
    tip->setAccessibilityLabel("Version 2.4.1 (812)");
    // No hint is set on this view, so the tool tip is what a reader hears as its hint.
    tip->setToolTip("Click to copy");
    group->addSubview(tip);
    root->addSubview(group);
    // Hidden views and views hidden from accessibility are left out with all they hold.
    auto badge = std::make_shared<View>(Rect::make(10, 150, 26, 26));
    badge->setAccessibilityHidden(true);
    badge->addSubview(text("inside the badge", Rect::make(0, 0, 26, 26)));
    root->addSubview(badge);
    auto gone = text("not shown", Rect::make(10, 180, 100, 20));
    gone->setHidden(true);
    root->addSubview(gone);
    auto ignored = text("|", Rect::make(10, 200, 10, 20));
    ignored->setAccessibilityHidden(true);
    root->addSubview(ignored);
    // The top edge is at 300 + 300 = 600, which is 300 down from the top of the screen. The first
    // button, 10 across and 40 down inside, is therefore read at 110, 340.
    auto w = window("Settings", Rect::make(100, 300, 400, 300), root);
    w->makeKeyAndOrderFront();

    const auto heard = testsupport::hearWindow(api(), pid(), "Settings");
    struct Expected {
        int depth;
        std::string role, label, value, hint;
        bool selected;
    };
    // In tree order, with the root view and the group absent, so their children are at depth 1
    // right below the window. A label's text is heard as its value and leaves the label column
    // empty, while a button's name is its label.
    const std::vector<Expected> expected{
        {0, "AXWindow", "", "", "", false},
        {1, "AXStaticText", "", "Settings", "", false},
        {1, "AXButton", "Uninstall Marlow", "", "Asks for confirmation before removing anything", false},
        {1, "AXButton", "General", "", "", true},
        {1, "AXButton", "Version 2.4.1 (812)", "", "Click to copy", false},
    };
    // Has to stop the test on a mismatch, because the loop and the checks after it index into both
    // lists.
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].depth, expected[i].depth);
        EXPECT_EQ(heard[i].role, expected[i].role);
        EXPECT_EQ(heard[i].label, expected[i].label);
        EXPECT_EQ(heard[i].value, expected[i].value);
        EXPECT_EQ(heard[i].hint, expected[i].hint);
        EXPECT_EQ(heard[i].selected, expected[i].selected);
    }
    // A button's frame is where it is drawn on the screen.
    EXPECT_EQ(*api().copyAttributeValue(heard[2].element, AXAttribute::position)->get<Point>(), (Point{110, 900 - 600 + 40}));
    // Its parent is the window (the container is not an element), its window too.
    EXPECT_EQ(*api().copyAttributeValue(heard[2].element, AXAttribute::parent)->get<AXElement>(), heard[0].element);
    EXPECT_EQ(*api().copyAttributeValue(heard[2].element, AXAttribute::window)->get<AXElement>(), heard[0].element);

    // The bulk read of a reader answers the same tree.
    const std::string_view attributes[] = {AXAttribute::role, AXAttribute::description};
    auto bulk = copySubtreeAttributeValues(api(), heard[0].element, attributes, 100);
    ASSERT_TRUE(bulk.has_value());
    ASSERT_EQ(bulk->size(), heard.size());
    // Answers come in the same order as the walk above: 2 is the first button, and 1 is the
    // description, second of the attributes asked for.
    EXPECT_EQ(*bulk->answersOf(2)[1]->get<std::string>(), "Uninstall Marlow");
}

TEST_F(ProgramAccessibilityTest, ReadsAreLiveAndAClickedToggleChangesItsValue) {
    auto root = std::make_shared<View>(Rect::make(0, 0, 300, 200));
    auto title = text("Loading…", Rect::make(10, 10, 200, 20));
    root->addSubview(title);
    auto toggle = std::make_shared<Toggle>(Rect::make(10, 50, 20, 20));
    toggle->setAccessibilityLabel("Launch Marlow at login");
    root->addSubview(toggle);
    auto w = window("General", Rect::make(100, 300, 300, 200), root);
    w->makeKeyAndOrderFront();

    auto heard = testsupport::hearWindow(api(), pid(), "General");
    ASSERT_EQ(heard.size(), 3u);
    // Taken once and used to the end of the test, so each later answer shows what this one handle
    // makes of a changed view.
    const AXElement box = heard[2].element;
    EXPECT_EQ(textOf(box, AXAttribute::value), "off");
    // The last argument is the opposite of the expected answer, here and after the click, so a
    // read that merely handed it back would fail.
    EXPECT_FALSE(testsupport::heardFlag(api(), box, AXAttribute::selected, true));
    // The user clicks the box on the screen; the same element now reads "on".
    const Rect frame = w->frame();
    // Aims at the middle of the box, which covers 10 to 30 across and 50 to 70 down in the
    // content. The frame's top edge is at 500, so the click goes to x 100 + 20 = 120 and y 900 -
    // 500 + 60 = 460.
    ASSERT_TRUE(server().click(Point{frame.minX() + 20, 900 - frame.maxY() + 60}));
    EXPECT_EQ(textOf(box, AXAttribute::value), "on");
    EXPECT_TRUE(testsupport::heardFlag(api(), box, AXAttribute::selected, false));

    title->setText("ada@example.com");
    EXPECT_EQ(textOf(heard[1].element, AXAttribute::value), "ada@example.com");
    // A view taken out of its window is gone for a reader, and so is one hidden later.
    title->removeFromSuperview();
    EXPECT_EQ(api().copyAttributeValue(heard[1].element, AXAttribute::value).error(), AXError::invalidUIElement);
    toggle->setHidden(true);
    EXPECT_EQ(api().copyAttributeValue(box, AXAttribute::value).error(), AXError::invalidUIElement);
    // With the title removed and the toggle hidden, only the window itself is left to hear.
    EXPECT_EQ(testsupport::hearWindow(api(), pid(), "General").size(), 1u);
}

// A runner with a thread of its own, standing in for the main thread of a running app.
class ThreadRunner final : public TaskRunner {
public:
    ThreadRunner() : thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~ThreadRunner() override {
        thread_.request_stop();
        cv_.notify_all();
    }
    void post(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // The delay is dropped: the task joins the queue at once, behind those already waiting, and
    // the empty handle returned has no hold on it.
    TaskHandle postDelayed(Seconds, Task task) override {
        post(std::move(task));
        return TaskHandle();
    }
    // Tells callers whether they are already on the window's thread or have to post their work to
    // it.
    bool runsTasksInCurrentSequence() const override { return std::this_thread::get_id() == thread_.get_id(); }
    const Clock& clock() const override { return *Clock::system(); }

private:
    // Takes tasks one at a time in the order they were posted. A stop request alone does not end
    // it: it returns only when the queue is empty as well, so tasks already queued still run.
    void loop(std::stop_token stop) {
        while (true) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop.stop_requested() || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run after the lock is released, because a task may post another one, and post()
            // takes the same mutex, which cannot be locked twice by one thread.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    // Declared last on purpose of order: the thread starts in the constructor and uses the mutex,
    // condition and queue at once, so they must exist before it. On destruction it goes first, and
    // a jthread joins, so the others outlive the loop.
    std::jthread thread_;
};

// Records the thread it is read on.
class ThreadProbe final : public View {
public:
    using View::View;
    // Written on the thread that answers the read and loaded on the test's thread, hence atomic;
    // mutable because the accessor that writes it is const.
    mutable std::atomic<std::thread::id> readOn{};
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override {
        readOn.store(std::this_thread::get_id());
        return std::string("probe");
    }
};

TEST_F(ProgramAccessibilityTest, AReadFromAnotherThreadIsAnsweredOnTheWindowsThread) {
    auto main = std::make_shared<ThreadRunner>();
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 100));
    auto probe = std::make_shared<ThreadProbe>(Rect::make(0, 0, 100, 20));
    root->addSubview(probe);
    std::shared_ptr<Window> w;
    std::thread::id mainThread;
    std::promise<void> shown;
    // The window is made and shown on the runner's own thread. The task captures the test's locals
    // by reference, and waiting for the promise keeps them alive and makes w and mainThread
    // visible here before they are used.
    main->post([&] {
        mainThread = std::this_thread::get_id();
        w = window("Probe", Rect::make(0, 0, 200, 100), root, main);
        w->orderFront();
        shown.set_value();
    });
    shown.get_future().wait();

    // Called from the test's thread, which is not the window's, so the value has to be fetched
    // over there and brought back before the call returns.
    const auto heard = testsupport::hearWindow(api(), pid(), "Probe");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].value, "probe");
    // The value alone would not show where it was read; the recorded thread must be the runner's,
    // and the next check makes sure that this is not the test's own.
    EXPECT_EQ(probe->readOn.load(), mainThread);
    EXPECT_NE(mainThread, std::this_thread::get_id());
    std::promise<void> closed;
    // The window is ordered out and released on the thread it was made on, and the wait holds the
    // test until that is done.
    main->post([&] {
        w->orderOut();
        w.reset();
        closed.set_value();
    });
    closed.get_future().wait();
}

TEST_F(ProgramAccessibilityTest, StatusItemsAreHeardInTheExtrasMenuBar) {
    auto item = env.desktop().menuBar().statusItem(MenuBar::variableLength);
    // The image has no text of its own to hear; the string given with it is what the item is
    // described by below.
    item->button()->setImage(MenuImage{Image::filled(48, 40, Color{0, 0, 0, 1}, 2), true, "Marlow"});
    auto extras = api().copyAttributeValue(app(), AXAttribute::extrasMenuBar);
    ASSERT_TRUE(extras.has_value());
    const AXElement bar = *extras->get<AXElement>();
    EXPECT_EQ(textOf(bar, AXAttribute::role), "AXMenuBar");
    const auto items = listOf(bar, AXAttribute::children);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(textOf(items[0], AXAttribute::role), "AXMenuBarItem");
    // Answered from the name that came with the button's image.
    EXPECT_EQ(textOf(items[0], AXAttribute::description), "Marlow");
    // In the strip at the top of the screen; the menu bar is not one of the app's windows.
    EXPECT_EQ(api().copyAttributeValue(items[0], AXAttribute::position)->get<Point>()->y, 0);
    EXPECT_TRUE(listOf(app(), AXAttribute::windows).empty());
}

TEST_F(ProgramAccessibilityTest, TheWorkspaceAndTheFocusReadsStillLeaveThisProgramOut) {
    auto& world = env.desktop().world();
    auto host = world.addApplication({4242, "com.apple.MobileSMS", "Messages", std::nullopt});
    auto field = sim::SimElement::make("AXTextArea");
    auto hostWindow = host->addWindow(sim::SimElement::make("AXWindow"));
    hostWindow->addChild(field);
    // The focused field sits inside a window of the host, so the world has a real focus to lose
    // and to regain further down.
    host->focus(field);
    world.activate(4242);
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 100));
    root->addSubview(text("Settings", Rect::make(0, 0, 100, 20)));
    auto w = window("Settings", Rect::make(0, 0, 200, 100), root);
    // Making our window key takes the front away from the host: the workspace then names nobody,
    // and the system-wide focus read fails instead of still pointing at the old field.
    w->makeKeyAndOrderFront();

    // Our window is key and our app answers a screen reader, yet the workspace names no
    // application in front and lists only the others: the assistant never reads itself.
    ASSERT_EQ(testsupport::hearWindow(api(), pid(), "Settings").size(), 2u);
    EXPECT_FALSE(env.desktop().workspace().frontmostApplication().has_value());
    for (const auto& running : env.desktop().workspace().runningApplications()) EXPECT_NE(running.processIdentifier, pid());
    EXPECT_FALSE(api().copyAttributeValue(api().systemWideElement(), AXAttribute::focusedUIElement).has_value());
    // Back in the other application, its field is the focus again, and ours is not.
    world.activate(4242);
    auto focused = api().copyAttributeValue(api().systemWideElement(), AXAttribute::focusedUIElement);
    ASSERT_TRUE(focused.has_value());
    // Compared by process, which is enough to tell the host's field from anything in our window.
    EXPECT_EQ(*api().processIdentifier(*focused->get<AXElement>()), 4242);
}

TEST_F(ProgramAccessibilityTest, ASimulatedApplicationWithOurIdentifierStillAnswersForIt) {
    // Registered under the identifier our own process has, so two sources could answer for it. The
    // simulated one wins: the title is "Recorded" and not the program's own.
    auto self = env.desktop().world().addApplication({pid(), "com.marlow.Marlow", "Recorded", std::nullopt});
    self->addWindow(sim::SimElement::make("AXWindow"))->setTitle("Recorded window");
    auto w = window("Settings", Rect::make(0, 0, 200, 100), std::make_shared<View>(Rect::make(0, 0, 200, 100)));
    w->makeKeyAndOrderFront();
    EXPECT_EQ(textOf(app(), AXAttribute::title), "Recorded");
    const auto windows = listOf(app(), AXAttribute::windows);
    // Our window is shown as well, yet only the simulated one is listed: the two sources are not
    // merged.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(textOf(windows[0], AXAttribute::title), "Recorded window");
}

}  // namespace program_accessibility_tests
