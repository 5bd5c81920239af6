/*
 * Checks the installed desktop, the simulated one used in its place and the helpers that tests
 * build on them. Desktop::install sets what Desktop::current returns, and installing nullptr
 * brings back the headless desktop. A test changes the simulated world, for example by adding an
 * application or focusing an element, and reads the effect through the workspace and accessibility
 * services of the same desktop. TestEnvironment installs such a desktop for one scope and puts the
 * earlier state back at its end. Delays run on a mock runner's virtual time, so a wait of seconds
 * need not take real ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/TestFuture.hpp"

namespace desktop_tests {
using namespace platform;
using platform::sim::SimDesktop;
using platform::sim::SimElement;

TEST(Desktop, HeadlessUntilOneIsInstalledAndAgainAfterRemoval) {
    auto before = Desktop::current();
    // Without an installed desktop there is still an object to call: its services answer with
    // nothing or false, so callers need no null check on current().
    EXPECT_FALSE(before->workspace().frontmostApplication());
    EXPECT_FALSE(before->accessibility().isProcessTrusted(false));
    EXPECT_FALSE(before->workspace().open(*URL::parse("https://example.com/")));

    auto sim = SimDesktop::make();
    Desktop::install(sim);
    EXPECT_EQ(Desktop::current().get(), sim.get());
    EXPECT_TRUE(Desktop::current()->accessibility().isProcessTrusted(false));
    Desktop::install(nullptr);
    EXPECT_NE(Desktop::current().get(), sim.get());
    EXPECT_FALSE(Desktop::current()->accessibility().isProcessTrusted(false));
}

TEST(Desktop, AccessibilityPointerKeepsItsDesktopAliveAcrossAReinstall) {
    // A weak pointer observes the desktop's lifetime without prolonging it.
    std::weak_ptr<SimDesktop> weak;
    std::shared_ptr<AccessibilityAPI> api;
    {
        auto sim = SimDesktop::make();
        weak = sim;
        sim->world().addApplication({77, "com.example.A", "A", std::nullopt});
        Desktop::install(sim);
        // Has to be fetched while the simulated desktop is installed. After install(nullptr) and
        // the end of this block, this pointer is what still keeps that desktop alive.
        api = Accessibility::api();
        Desktop::install(nullptr);
    }
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(api->applicationElement(77));
    api.reset();
    // Releasing the pointer ends the desktop, so nothing else, such as a leftover installed
    // reference, was holding it.
    EXPECT_TRUE(weak.expired());
}

TEST(Desktop, ServicesShareOneWorld) {
    testkit::TestEnvironment env;
    auto& world = env.world();
    auto app = world.addApplication({501, "com.example.Notes", "Notes", std::nullopt});
    auto window = app->addWindow(SimElement::make("AXWindow"));
    auto field = window->addChild(SimElement::make("AXTextArea"));
    // The focus is set on the simulated element, while the check below asks the system-wide
    // accessibility element for it, so both views must reach the same field.
    app->focus(field);
    world.activate(501);

    auto desktop = Desktop::current();
    ASSERT_EQ(desktop.get(), &env.desktop());
    auto front = desktop->workspace().frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleIdentifier, "com.example.Notes");
    auto focused = desktop->accessibility().copyAttributeValue(desktop->accessibility().systemWideElement(),
                                                               AXAttribute::focusedUIElement);
    ASSERT_TRUE(focused);
    // Clients see handles, not simulated elements; world.handle gives the one for this field, and
    // the two compare by value.
    EXPECT_EQ(*focused->get<AXElement>(), world.handle(field));
    EXPECT_EQ(desktop->workspace().runningApplications().size(), 1u);
}

TEST(Desktop, WorkspaceAnnouncesActivationsAndRecordsOpenedURLs) {
    // Declared before the desktop because the opener captures it by reference and must not outlive
    // it.
    std::vector<std::string> opened;
    auto sim = SimDesktop::make({.urlOpener = [&](const URL& url) {
        opened.push_back(url.string());
        return true;
    }});
    auto& world = sim->world();
    world.addApplication({10, "com.example.One", "One", std::nullopt});
    world.addApplication({11, "com.example.Two", "Two", std::nullopt});

    std::vector<std::int64_t> activations;
    auto token = sim->workspace().notificationCenter().addObserver(
        Workspace::didActivateApplicationNotification, [&](const Notification& n) {
            activations.push_back(*n.userInfo.at("processIdentifier").integerValue());
        });
    EXPECT_TRUE(sim->workspace().activate(10));
    EXPECT_TRUE(sim->workspace().activate(10));  // already frontmost: no second announcement
    EXPECT_TRUE(sim->workspace().activate(11));
    // No application has process identifier 99: the call fails, announces nothing and leaves 11
    // frontmost.
    EXPECT_FALSE(sim->workspace().activate(99));
    EXPECT_EQ(activations, (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(sim->workspace().frontmostApplication()->processIdentifier, 11);

    EXPECT_TRUE(sim->workspace().open(*URL::parse("https://example.com/login?state=x")));
    EXPECT_EQ(world.openedURLs(), (std::vector<std::string>{"https://example.com/login?state=x"}));
    // An opened URL is both recorded by the world and passed to the opener, with its query intact.
    EXPECT_EQ(opened, world.openedURLs());
}

TEST(Desktop, AccessibilityNotificationsReachObserversUntilTheObservationEnds) {
    auto sim = SimDesktop::make();
    auto& world = sim->world();
    auto app = world.addApplication({20, "com.example.Editor", "Editor", std::nullopt});
    auto window = app->addWindow(SimElement::make("AXWindow"));
    auto field = window->addChild(SimElement::make("AXTextField"));
    auto& ax = sim->accessibility();

    // Both observations append to this one list, so it also shows the order in which notifications
    // arrive.
    std::vector<std::pair<AXElement, std::string>> seen;
    auto record = [&](const AXElement& e, std::string_view name) { seen.emplace_back(e, std::string(name)); };
    auto focus = ax.observe(20, AXNotification::focusedUIElementChanged, record);
    auto value = ax.observe(20, AXNotification::valueChanged, record);
    ASSERT_TRUE(focus && value);
    // Observing an unknown process gives an empty result at once instead of an observation that
    // stays silent.
    EXPECT_FALSE(ax.observe(999, AXNotification::valueChanged, record));  // no such application

    app->focus(field);
    field->setText("hello");
    // Sets the value the way an accessibility client would. It is announced like setText on the
    // element, which makes three entries: one focus change and two value changes.
    EXPECT_EQ(ax.setAttributeValue(world.handle(field), AXAttribute::value, AXValue("typed")), AXError::success);
    const AXElement handle = world.handle(field);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(handle, std::string("AXFocusedUIElementChanged")));
    EXPECT_EQ(seen[1], std::make_pair(handle, std::string("AXValueChanged")));
    EXPECT_EQ(seen[2], std::make_pair(handle, std::string("AXValueChanged")));

    // Dropping the returned object is what ends an observation. The count therefore stays at three
    // after the next change of text.
    value.reset();
    field->setText("again");
    EXPECT_EQ(seen.size(), 3u);
}

TEST(TestEnvironment, GivesATemporaryHomeAndPutsEverythingBack) {
    const char* outer = std::getenv("MARLOW_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // is changed. An unset variable is treated as an empty one.
    const std::string outerHome = outer ? outer : "";
    auto outerDesktop = Desktop::current();
    std::filesystem::path home;
    {
        testkit::TestEnvironment env;
        home = env.home();
        EXPECT_TRUE(std::filesystem::is_directory(home));
        EXPECT_EQ(std::string(std::getenv("MARLOW_HOME")), home.string());
        EXPECT_EQ(Desktop::current().get(), &env.desktop());
        const auto start = env.clock().monotonicNow();
        // Moves the mock clock by exactly 2.5 seconds without sleeping, which is why the
        // difference can be compared so strictly.
        env.runner().fastForwardBy(Seconds(2.5));
        EXPECT_DOUBLE_EQ(Seconds(env.clock().monotonicNow() - start).count(), 2.5);
    }
    // The block has ended, so the environment's destructor has removed its home and restored the
    // variable and the desktop.
    EXPECT_FALSE(std::filesystem::exists(home));
    // The null check is needed because a std::string must not be built from a null pointer.
    EXPECT_EQ(std::string(std::getenv("MARLOW_HOME") ? std::getenv("MARLOW_HOME") : ""), outerHome);
    EXPECT_EQ(Desktop::current().get(), outerDesktop.get());
}

TEST(TestFuture, RunsVirtualTimeUntilTheCallbackArrives) {
    MockTimeTaskRunner runner;
    testkit::TestFuture<int> future;
    auto done = future.callback();
    auto handle = runner.postDelayed(Seconds(5), [done] { done(42); });
    const auto start = runner.clock().monotonicNow();
    // Runs the posted task by advancing virtual time, and stops when the value arrives: exactly 5
    // seconds pass, no more.
    EXPECT_EQ(future.get(runner), 42);
    EXPECT_DOUBLE_EQ(Seconds(runner.clock().monotonicNow() - start).count(), 5.0);

    // Never delivered: absent once the limit of virtual time has passed.
    testkit::TestFuture<int> never;
    EXPECT_FALSE(never.get(runner, Seconds(10)));
}

TEST(TestFuture, WaitsForAWorkerThread) {
    testkit::TestFuture<std::string> future;
    // The callback is moved into the thread's own closure. No runner is involved here, so wait()
    // blocks until the other thread delivers.
    std::thread worker([done = future.callback()] { done("from worker"); });
    EXPECT_EQ(future.wait(), "from worker");
    // A std::thread that is still joinable when destroyed ends the program, so it is joined even
    // though the value has already arrived.
    worker.join();
}

TEST(Desktop, HardwareModelIsThisMachinesUnlessTheSimulatedWorldSetsOne) {
    const std::string machine = LinuxDesktop::hardwareModel();
    // Read once: the same answer every time.
    EXPECT_EQ(LinuxDesktop::hardwareModel(), machine);
    EXPECT_EQ(Desktop::headless()->hardwareModel(), machine);

    auto sim = SimDesktop::make();
    // Until the world sets a model, the simulated desktop reports the real machine's.
    EXPECT_EQ(sim->hardwareModel(), machine);
    sim->world().setHardwareModel("VirtualMac2,1");
    EXPECT_EQ(sim->hardwareModel(), "VirtualMac2,1");
    EXPECT_EQ(sim->world().hardwareModel(), "VirtualMac2,1");
    // An empty string is a set value like any other and is reported as such; std::nullopt is what
    // removes the setting and brings the machine's model back.
    sim->world().setHardwareModel("");
    EXPECT_EQ(sim->hardwareModel(), "");
    sim->world().setHardwareModel(std::nullopt);
    EXPECT_EQ(sim->hardwareModel(), machine);
}

}  // namespace desktop_tests
