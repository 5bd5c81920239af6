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
