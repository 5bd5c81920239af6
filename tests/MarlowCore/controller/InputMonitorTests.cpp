/*
 * Runs an InputMonitor against a simulated desktop and checks what it reports: delayed text
 * updates, key, scroll, drag and click callbacks, application switches and the browser tab state.
 * The Monitor fixture ties each callback to a counter or a list. A test changes the simulated
 * field or sends input, then moves time forward before it looks at the results. Where the idle
 * delay is not the subject, flushIdle() followed by advance(0) takes its place. lineDiff is
 * checked on its own, without the fixture.
 */
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace input_monitor_tests {
using namespace platform;
using namespace controller_test;
using marlow::controller::InputMonitor;
using marlow::controller::lineDiff;
using marlow::controller::TextUpdate;

namespace {

struct Monitor : ControllerTest {
    std::vector<TextUpdate> updates;
    std::vector<std::string> switches;
    int keystrokes = 0, scrolls = 0, drags = 0, clicks = 0;
    std::shared_ptr<InputMonitor> monitor;

    // The base set-up runs first because the services passed to the monitor come from it. The
    // monitor is built but not started, so a test can set previousInputText or withdraw the
    // permission before start().
    void SetUp() override {
        ControllerTest::SetUp();
        monitor = std::make_shared<InputMonitor>(InputMonitor::Services{env.sharedDesktop(), env.sharedRunner(), nullptr, gate, reader},
                                                 [this](const TextUpdate& u) { updates.push_back(u); });
        monitor->onKeystroke = [this](const InputEvent&) { ++keystrokes; };
        monitor->onAppSwitch = [this](const std::string& name) { switches.push_back(name); };
        monitor->onScroll = [this] { ++scrolls; };
        monitor->onMouseDrag = [this] { ++drags; };
        monitor->onMouseClick = [this] { ++clicks; };
    }
    void TearDown() override {
        // The callbacks capture `this`, so the monitor stops while the fixture is still whole and
        // before the base class tears down its part.
        monitor->stop();
        ControllerTest::TearDown();
    }
};

TEST_F(Monitor, TypingGivesOneUpdatePointOneSecondAfterTheLastKey) {
    monitor->start();
    EXPECT_EQ(monitor->lastFocusedApp, "Notes");
    world.userType("a");
    advance(0.05);
    world.userType("b");
    advance(0.05);
    world.userType("c");
    // Every key restarts the 0.1 s wait. The keys come at 0, 0.05 and 0.10 s, so at 0.19 s nothing
    // has been sent yet, and the last 0.01 s completes the wait counted from "c".
    advance(0.09);
    EXPECT_TRUE(updates.empty());
    advance(0.01);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].inputText, "abc");
    EXPECT_EQ(updates[0].appName, "Notes");
    EXPECT_EQ(updates[0].bundleID, "com.example.Notes");
    EXPECT_EQ(updates[0].surfaceKey(), "com.example.Notes|");
    EXPECT_EQ(keystrokes, 3);
}

TEST_F(Monitor, LineEditsAndDeletions) {
    setField("one\ntwo\nthree");
    // The baseline equals the field's text, so the first flush has something to compare with and
    // reports just "TWO" instead of all three lines.
    monitor->previousInputText = "one\ntwo\nthree";
    monitor->start();
    setField("one\nTWO\nthree");
    monitor->flushIdle();
    advance(0);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].inputText, "TWO");
    // Removing a line gives an empty diff and so no update, but the baseline still moves on to
    // "one\nTWO". That is why the next flush finds the text unchanged at 3 + 1 + 3 = 7 characters.
    setField("one\nTWO");
    monitor->flushIdle();
    advance(0);
    EXPECT_EQ(updates.size(), 1u) << "a deleted last line is no change";
    EXPECT_TRUE(logged("idle flush — no change"));
    reader->windowReads = 0;
    monitor->flushIdle();
    advance(0);
    EXPECT_TRUE(logged("idle flush — unchanged (7 chars)"));
    // An unchanged field ends the flush before the window text is read.
    EXPECT_EQ(reader->windowReads, 0);
}

TEST_F(Monitor, WindowTextTailIsFifteenHundredCharacters) {
    monitor->start();
    for (std::size_t length : {1500u, 1501u}) {
        // The X marks the start of the text. At 1500 characters everything fits and the X stays;
        // at 1501 the first character is cut, so the result begins with "y".
        reader->windowText = "X" + std::string(length - 1, 'y');
        updates.clear();
        // The field text has to differ in each round, because an unchanged field would produce no
        // update to inspect.
        setField("hello " + std::to_string(length));
        monitor->flushIdle();
        advance(0);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].windowText.size(), 1500u);
        EXPECT_EQ(updates[0].windowText.front() == 'X', length == 1500u);
    }
    gate->contextNeeded = false;
    updates.clear();
    setField("other");
    monitor->flushIdle();
    advance(0);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].windowText, "");
    EXPECT_TRUE(logged("window context skipped — not needed for this surface"));
}

TEST_F(Monitor, KeysAreIgnoredWhenFeaturesAreOffOrForCommandAndEscape) {
    monitor->start();
    world.userKey(KeyCode::v, EventFlags::command, "v");
    world.userKey(KeyCode::escape);
    // One second is far beyond the 0.1 s wait, so an update that was wrongly scheduled would have
    // arrived by now.
    advance(1);
    EXPECT_EQ(keystrokes, 0);
    EXPECT_TRUE(updates.empty());
    gate->enabled = {AssistFeature::proactive};
    world.userType("a");
    advance(1);
    EXPECT_EQ(keystrokes, 0);
    EXPECT_TRUE(updates.empty()) << "no flush either";
    gate->enabled = {AssistFeature::correction};
    world.userType("b");
    advance(1);
    EXPECT_EQ(keystrokes, 1);
}

TEST_F(Monitor, ScrollDeltasAboveOnePointAreSignificant) {
    // Both deltas sit exactly on the limit, which does not count. The next line shows that the
    // sign is ignored: -1.5 is large enough.
    EXPECT_FALSE(InputMonitor::isSignificantScroll(1.0, -1.0));
    EXPECT_TRUE(InputMonitor::isSignificantScroll(0, -1.5));
    monitor->start();
    world.userEvent(InputEvent::scroll(0, 1.0));
    EXPECT_EQ(scrolls, 0);
    world.userEvent(InputEvent::scroll(1.5, 0));
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(monitor->lastScrollAt, env.clock().monotonicNow());
    world.userEvent(InputEvent::mouse(InputEventType::leftMouseDragged));
    world.userEvent(InputEvent::mouse(InputEventType::rightMouseDown));
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Monitor, ActivationSwitchesAndSnapshots) {
    monitor->start();
    auto other = world.addApplication({502, "com.example.Mail", "Mail", std::nullopt});
    auto mailWindow = other->addWindow(sim::SimElement::make("AXWindow"));
    auto mailField = mailWindow->addChild(sim::SimElement::make("AXTextField"));
    mailField->setText("Dear team");
    // The field is focused before the application is activated, so that the snapshot taken on
    // activation finds "Dear team".
    other->focus(mailField);
    world.activate(other->pid());
    advance(0);
    ASSERT_EQ(switches, std::vector<std::string>{"Mail"});
    EXPECT_EQ(monitor->lastFocusedBundleID, "com.example.Mail");
    EXPECT_EQ(monitor->previousInputText, "Dear team");

    // Back to Notes and again to Mail: each activation snapshots, only real changes switch.
    world.activate(app->pid());
    advance(0);
    mailField->setText("Dear all");
    monitor->handleAppActivation();  // a re-activation of the same application
    // The list already holds Mail and Notes. Notes is still in front when the handler is called
    // again, so nothing is added and the size stays 2.
    EXPECT_EQ(switches.size(), 2u);
    gate->enabled.clear();
    monitor->handleAppActivation();
    EXPECT_EQ(monitor->previousInputText, "") << "every feature off: no snapshot";
}

TEST_F(Monitor, BrowserTabStateStaysWhenTheTitleCannotBeRead) {
    gate->browsers = {"com.example.Browser"};
    auto browser = world.addApplication({503, "com.example.Browser", "Browser", std::nullopt});
    auto bw = browser->addWindow(sim::SimElement::make("AXWindow"));
    auto page = bw->addChild(sim::SimElement::make("AXTextArea"));
    browser->focus(page);
    world.activate(browser->pid());
    // The state is set by hand while the window has no title. The first update must leave both
    // values alone, the second can read "Inbox" and allows the tab, and the third clears the host
    // because the last focused application is no browser.
    monitor->lastFocusedBundleID = "com.example.Browser";
    monitor->isBrowserTabAllowed = false;
    monitor->currentBrowserHost = "mail.example.com";
    monitor->updateBrowserTabAllowed();
    EXPECT_FALSE(monitor->isBrowserTabAllowed);
    EXPECT_EQ(monitor->currentBrowserHost, "mail.example.com");
    bw->setTitle("Inbox");
    monitor->updateBrowserTabAllowed();
    EXPECT_TRUE(monitor->isBrowserTabAllowed);
    monitor->lastFocusedBundleID = "com.example.Notes";
    monitor->updateBrowserTabAllowed();
    EXPECT_EQ(monitor->currentBrowserHost, std::nullopt);
}

TEST_F(Monitor, WithoutPermissionNothingIsInstalled) {
    world.setTrusted(false);
    monitor->start();
    EXPECT_FALSE(monitor->isInstalled());
    EXPECT_TRUE(logged("accessibility permission not granted — monitor will not start"));
    world.userType("a");
    advance(1);
    EXPECT_EQ(keystrokes, 0);
}

// The result holds changed or added lines of the new text: a, b, c turned into a, B, c gives "B".
// Removing the last line, or adding just a line break at the end, gives an empty string.
TEST(LineDiff, Table) {
    struct Case {
        const char* oldText;
        const char* newText;
        const char* diff;
    };
    const Case cases[] = {
        {"", "abc", "abc"},
        {"a\nb\nc", "a\nB\nc", "B"},
        {"a\nb\nc", "a\nb", ""},
        {"a\nb", "a\nb\n", ""},
        {"a\n\nc", "a\n\nc\nd", "d"},
        {"a\n\nc", "a\nx\nc", "x"},
        {"same", "same", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lineDiff(c.oldText, c.newText), c.diff) << c.oldText << " → " << c.newText;
}

}  // namespace

}  // namespace input_monitor_tests
