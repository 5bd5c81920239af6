// The application's orderly end on SIGTERM leaves no thread behind that could touch the main
// queue while static objects are destroyed. Each case runs in a fresh process of its own, since
// it blocks the termination signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/Application.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class Delegate final : public platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override { ::kill(::getpid(), SIGTERM); }
};

}  // namespace

TEST(ApplicationShutdown, SigtermEndsRunWithTheSignalThreadJoinedAndDefaultsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    const auto file = dir / "domain.json";
    EXPECT_EXIT(
        {
            // As the app does: the signals are blocked before any other thread starts.
            auto& app = platform::Application::shared();
            app.installTerminationSignalHandling();
            auto defaults = platform::UserDefaults::atPath(file);
            defaults->set("started", true);  // starts the store's writer before counting
            defaults->synchronize();
            std::filesystem::remove(file);
            const std::size_t before = threadCount();  // the signal thread included
            app.setDelegate(std::make_shared<Delegate>());
            platform::MainQueue::shared()->post([defaults] { defaults->set("quit", "cleanly"); });
            app.run();
            app.setDelegate(nullptr);
            // The change is on disk and the signal thread is gone.
            const bool written = std::filesystem::exists(file);
            std::_Exit(written && threadCount() + 1 == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace applicationshutdowntest {

// Records the quit event the application hands over while the delegate decides.
class QuitRecorder final : public platform::ApplicationDelegate {
public:
    void applicationDidFinishLaunching() override { ::kill(::getpid(), SIGTERM); }
    platform::TerminateReply applicationShouldTerminate() override {
        event = platform::Application::shared().currentQuitEvent();
        return platform::TerminateReply::terminateNow;
    }
    std::optional<platform::QuitEvent> event;
};

TEST(ApplicationShutdown, SigtermArrivesAsTheQuitEventOfAShutDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& app = platform::Application::shared();
            app.installTerminationSignalHandling();
            auto recorder = std::make_shared<QuitRecorder>();
            app.setDelegate(recorder);
            app.run();
            app.setDelegate(nullptr);
            const bool shut = recorder->event == platform::QuitEvent::quitApplication(platform::fourCharCode("shut")) &&
                              !app.currentQuitEvent();
            std::_Exit(shut ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A delegate that keeps the app running, then lets it go.
class Refuser final : public platform::ApplicationDelegate {
public:
    platform::TerminateReply applicationShouldTerminate() override {
        return refuse ? platform::TerminateReply::terminateCancel : platform::TerminateReply::terminateNow;
    }
    void applicationWillTerminate() override { ++willTerminate; }
    bool refuse = true;
    int willTerminate = 0;
};

TEST(ApplicationObject, ACancelledQuitKeepsRunningAndTheWindowListDropsGoneWindows) {
    platform::Application app;
    int stops = 0;
    app.setStopRunLoop([&] { ++stops; });
    auto delegate = std::make_shared<Refuser>();
    app.setDelegate(delegate);
    app.terminate();
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(delegate->willTerminate, 0);
    EXPECT_FALSE(app.isTerminating());
    delegate->refuse = false;
    app.terminate();
    app.terminate();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(delegate->willTerminate, 1);

    struct Window final : platform::AppWindow {
        bool isVisible() const override { return true; }
        bool isTitled() const override { return true; }
        void performClose() override {}
    };
    auto a = std::make_shared<Window>();
    auto b = std::make_shared<Window>();
    app.addWindow(a);
    app.addWindow(b);
    EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<platform::AppWindow>>{b, a}));  // the latest first
    b.reset();
    EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<platform::AppWindow>>{a}));
    std::vector<platform::ActivationPolicy> changes;
    app.onActivationPolicyChange = [&](platform::ActivationPolicy p) { changes.push_back(p); };
    app.setActivationPolicy(platform::ActivationPolicy::accessory);
    app.setActivationPolicy(platform::ActivationPolicy::accessory);
    EXPECT_EQ(changes, std::vector<platform::ActivationPolicy>{platform::ActivationPolicy::accessory});
}

}  // namespace applicationshutdowntest
