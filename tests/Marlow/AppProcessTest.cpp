#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "tests/support/TestSupport.hpp"

// These run the built executable as a separate process, the way the updater and the user start it.

TEST(AppProcess, SelftestExitsAtOnceWithStatusZero) {
    auto status = platform::Process::run(MARLOW_APP_EXECUTABLE, {MARLOW_APP_EXECUTABLE, "--selftest"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(AppProcess, AppRunsUntilSigtermAndExitsZeroWritingNothing) {
    testsupport::TempDir home;
    testsupport::TempDir logs;
    platform::Process::SpawnOptions options;
    options.outputFile = logs / "out.txt";
    options.environment["MARLOW_HOME"] = home.path().string();
    auto pid = platform::Process::spawn(MARLOW_APP_EXECUTABLE, {MARLOW_APP_EXECUTABLE}, options);
    ASSERT_TRUE(pid);
    // Wait (bounded) for the run loop to be up before signalling; this polls a real process.
    bool launched = false;
    for (int i = 0; i < 200 && !launched; ++i) {
        launched = platform::Files::read(logs / "out.txt").value_or("").find("app: launched") != std::string::npos;
        if (!launched) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(launched);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    auto status = platform::Process::waitForExit(*pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The beat file went with the heartbeat, and the crash watch takes the clean-quit flag as it
    // lets the app go: what stays are empty folders (bounded wait for the watch's next poll).
    auto files = [&] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (!entry.is_directory()) out.push_back(entry.path().string());
        return out;
    };
    for (int i = 0; i < 200 && !files().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(files(), std::vector<std::string>{});
}
