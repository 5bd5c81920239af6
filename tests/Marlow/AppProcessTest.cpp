#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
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

TEST(AppProcess, AppRunsUntilSigtermAndExitsZeroWritingOnlyItsRegistration) {
    testsupport::TempDir home;
    testsupport::TempDir logs;
    platform::Process::SpawnOptions options;
    options.outputFile = logs / "out.txt";
    options.environment["MARLOW_HOME"] = home.path().string();
    auto pid = platform::Process::spawn(MARLOW_APP_EXECUTABLE, {MARLOW_APP_EXECUTABLE}, options);
    ASSERT_TRUE(pid);
    // Wait (bounded, a minute: a loaded machine launches slowly) for the run loop to be up before
    // signalling; this polls a real process.
    bool launched = false;
    for (int i = 0; i < 1200 && !launched; ++i) {
        launched = platform::Files::read(logs / "out.txt").value_or("").find("app: launched") != std::string::npos;
        if (!launched) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(launched);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    auto status = platform::Process::waitForExit(*pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The beat file went with the heartbeat, and the crash watch takes the clean-quit flag as it
    // lets the app go: what stays is the bundle's entry in the application registry, made at launch
    // as the system registers a launched app, and empty folders (bounded wait for the watch's next
    // poll).
    const auto registry = home / "Library/Application Support/marlow-registered-apps.json";
    auto files = [&] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (!entry.is_directory() && entry.path() != registry) out.push_back(entry.path().string());
        return out;
    };
    for (int i = 0; i < 1200 && !files().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(files(), std::vector<std::string>{});
    const auto bundle = std::filesystem::path(MARLOW_APP_EXECUTABLE).parent_path().parent_path().parent_path();
    EXPECT_NE(platform::Files::read(registry).value_or("").find(bundle.lexically_normal().string()), std::string::npos);
}

namespace appprocesstest {

// One copy of the built app in `home`, its output in `output`.
std::optional<pid_t> startCopy(const std::filesystem::path& home, const std::filesystem::path& output,
                               std::vector<std::string> extraArguments = {},
                               std::map<std::string, std::optional<std::string>> environment = {}) {
    platform::Process::SpawnOptions options;
    options.outputFile = output;
    options.environment = std::move(environment);
    options.environment["MARLOW_HOME"] = home.string();
    std::vector<std::string> arguments{MARLOW_APP_EXECUTABLE};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    auto pid = platform::Process::spawn(MARLOW_APP_EXECUTABLE, arguments, options);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Polls a real process's output (bounded, a minute) for a line.
bool outputShows(const std::filesystem::path& output, const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
        if (platform::Files::read(output).value_or("").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class TwoCopies : public ::testing::Test {
protected:
    void SetUp() override {
        auto pid = startCopy(home.path(), logs / "first.txt");
        ASSERT_TRUE(pid);
        first = *pid;
        ASSERT_TRUE(outputShows(logs / "first.txt", "app: launched"));
    }
    void TearDown() override {
        if (first > 0) {
            ::kill(first, SIGTERM);
            auto status = platform::Process::waitForExit(first);
            EXPECT_TRUE(status && *status == 0);
        }
    }
    std::string output(const std::string& name) { return platform::Files::read(logs / name).value_or(""); }

    testsupport::TempDir home;
    testsupport::TempDir logs;
    pid_t first = 0;
};

TEST_F(TwoCopies, ASecondCopyHandsItsAppURLToTheFirstAndExitsZeroWithoutTerminating) {
    auto second = startCopy(home.path(), logs / "second.txt", {"marlow://auth?code=c1&state=s1", "https://example.com/"});
    ASSERT_TRUE(second);
    auto status = platform::Process::waitForExit(*second);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    const std::string said = output("second.txt");
    EXPECT_NE(said.find("another Marlow is already running"), std::string::npos) << said;
    EXPECT_EQ(said.find("app: terminating"), std::string::npos) << said;
    EXPECT_EQ(said.find("app: launched"), std::string::npos) << said;
    // The first copy handled it as its own: no sign-in of its own matches the callback.
    EXPECT_TRUE(outputShows(logs / "first.txt", "auth callback ignored: no live sign-in matches it")) << output("first.txt");
}

TEST_F(TwoCopies, ASecondCopyWithoutURLsExitsZeroAtOnce) {
    auto second = startCopy(home.path(), logs / "second.txt");
    ASSERT_TRUE(second);
    auto status = platform::Process::waitForExit(*second);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(output("second.txt").find("app: launched"), std::string::npos);
}

TEST_F(TwoCopies, MultipleInstancesAllowedLetsTheSecondCopyRun) {
    auto second = startCopy(home.path(), logs / "second.txt", {}, {{"MARLOW_ALLOW_MULTIPLE_INSTANCES", ""}});
    ASSERT_TRUE(second);
    EXPECT_TRUE(outputShows(logs / "second.txt", "app: launched"));
    ::kill(*second, SIGTERM);
    auto status = platform::Process::waitForExit(*second);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

}  // namespace appprocesstest
