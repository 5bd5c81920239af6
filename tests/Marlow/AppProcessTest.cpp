#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <thread>

#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/linux/CodeSignature.hpp"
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

// Two copies in different homes (a copy under test beside the user's own) never make each other
// stand down.
TEST(AppProcessHomes, CopiesInDifferentHomesRunSideBySide) {
    testsupport::TempDir homeA;
    testsupport::TempDir homeB;
    testsupport::TempDir logs;
    auto first = startCopy(homeA.path(), logs / "a.txt");
    ASSERT_TRUE(first);
    ASSERT_TRUE(outputShows(logs / "a.txt", "app: launched"));
    auto second = startCopy(homeB.path(), logs / "b.txt");
    ASSERT_TRUE(second);
    const bool bothRun = outputShows(logs / "b.txt", "app: launched");
    for (pid_t pid : {*first, *second}) {
        ::kill(pid, SIGTERM);
        auto status = platform::Process::waitForExit(pid);
        EXPECT_TRUE(status && *status == 0);
    }
    EXPECT_TRUE(bothRun) << platform::Files::read(logs / "b.txt").value_or("");
    EXPECT_EQ(platform::Files::read(logs / "b.txt").value_or("").find("another Marlow is already running"), std::string::npos);
}

// The built app is signed by the key its build trusts, as a development run signs its own: a copy
// of the bundle that keeps its signature is one of ours, an unsigned or a modified one is not, and
// a second copy hands its URL only to a signed incumbent.
std::filesystem::path builtBundle() {
    return std::filesystem::path(MARLOW_APP_EXECUTABLE).parent_path().parent_path().parent_path();
}

// Copies of the built bundle beside it (on its file system), whose files are links to the built
// ones, so nothing is ever written through them; removed with the object.
struct BundleCopies {
    std::filesystem::path folder =
        builtBundle().parent_path() / ("app-copies-" + std::to_string(::getpid()) + "-" + std::to_string(++made()));
    ~BundleCopies() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static int& made() {
        static int n = 0;
        return n;
    }
    std::filesystem::path make(const std::string& variant) const {
        namespace fs = std::filesystem;
        const auto copy = folder / variant / "Marlow.app";
        fs::create_directories(copy.parent_path());
        fs::copy(builtBundle(), copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        if (variant == "unsigned") {
            fs::remove_all(copy / "Contents/_CodeSignature");
        } else if (variant == "modified") {
            EXPECT_TRUE(platform::Files::writeAtomically(copy / "Contents/Resources/added.txt", "added after signing\n"));
        }
        return copy;
    }
};

TEST(AppProcessSigning, TheBuiltAppIsSignedAndOnlyIntactCopiesMayReceiveURLs) {
    using marlow::lifecycle::SingleInstance::Instance;
    ASSERT_FALSE(platform::CodeSignature::pinnedKeys().empty());
    ASSERT_TRUE(platform::CodeSignature::check(builtBundle()))
        << platform::CodeSignature::check(builtBundle()).error();
    BundleCopies copies;
    struct Case {
        const char* variant;
        bool trusted;
    };
    for (const auto& c : {Case{"intact", true}, Case{"unsigned", false}, Case{"modified", false}}) {
        SCOPED_TRACE(c.variant);
        const auto copy = copies.make(c.variant);
        const Instance incumbent{1, "com.marlow.Marlow", std::nullopt, copy};
        EXPECT_EQ(marlow::lifecycle::SingleInstance::mayHandOverURLs(incumbent, builtBundle()), c.trusted);
    }
}

TEST(AppProcessSigning, ASecondCopyHandsItsURLOnlyToASignedIncumbent) {
    struct Case {
        const char* variant;
        bool handedOver;
    };
    for (const auto& c : {Case{"intact", true}, Case{"unsigned", false}, Case{"modified", false}}) {
        SCOPED_TRACE(c.variant);
        testsupport::TempDir home;
        testsupport::TempDir logs;
        BundleCopies copies;
        const auto copy = copies.make(c.variant);
        // The incumbent runs from the copy, the second copy from the built (signed) bundle.
        platform::Process::SpawnOptions options;
        options.outputFile = logs / "first.txt";
        options.environment["MARLOW_HOME"] = home.path().string();
        const std::string executable = (copy / "Contents/MacOS/Marlow").string();
        auto first = platform::Process::spawn(executable, {executable}, options);
        ASSERT_TRUE(first);
        ASSERT_TRUE(outputShows(logs / "first.txt", "app: launched"));
        auto second = startCopy(home.path(), logs / "second.txt", {"marlow://auth?code=c3&state=s3"});
        ASSERT_TRUE(second);
        auto status = platform::Process::waitForExit(*second);
        const bool received = c.handedOver && outputShows(logs / "first.txt", "auth callback ignored");
        ::kill(static_cast<pid_t>(*first), SIGTERM);
        auto firstStatus = platform::Process::waitForExit(*first);
        const std::string said = platform::Files::read(logs / "second.txt").value_or("");
        const std::string heard = platform::Files::read(logs / "first.txt").value_or("");
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << said;
        EXPECT_TRUE(firstStatus && *firstStatus == 0) << heard;
        EXPECT_NE(said.find("another Marlow is already running"), std::string::npos) << said;
        EXPECT_EQ(said.find("app: launched"), std::string::npos) << said;
        EXPECT_EQ(said.find("it is not signed as one of ours") != std::string::npos, !c.handedOver) << said;
        EXPECT_EQ(received, c.handedOver) << heard;
        if (!c.handedOver) {
            EXPECT_EQ(heard.find("auth callback"), std::string::npos) << heard;
        }
    }
}

// The first run on a machine without a desktop environment: the handler entry the development
// run registers is opened by the generic xdg-open of xdg-utils (no desktop environment variables,
// a display named but never opened), which starts a second copy with the sign-in return; that copy
// hands the URL to the running one without opening a window of its own.
TEST(AppProcessHomes, TheGenericOpenerDeliversASignInReturnThroughTheRegisteredEntry) {
    if (!std::filesystem::exists("/usr/bin/xdg-open") || !std::filesystem::exists("/usr/bin/xdg-mime"))
        GTEST_SKIP() << "xdg-utils is not installed (scripts/setup.sh installs it)";
    testsupport::TempDir root;
    const auto home = root / "home";
    const auto appHome = root / "marlow-home";
    const auto empty = root / "empty";
    for (const auto& folder : {home, appHome, empty}) std::filesystem::create_directories(folder);
    // Everything the opener and the handler read lives in the temporary home.
    std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "PATH=/usr/bin:/bin",
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_DIRS=" + empty.string(),
        "XDG_CONFIG_DIRS=" + empty.string(),
        "MARLOW_HOME=" + appHome.string(),
    };
    for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (auto value = platform::Process::environmentValue(sanitizer)) environment.push_back(std::string(sanitizer) + "=" + *value);
    auto clean = [&](std::vector<std::string> command) {
        std::vector<std::string> line{"/usr/bin/env", "-i"};
        line.insert(line.end(), environment.begin(), environment.end());
        line.insert(line.end(), command.begin(), command.end());
        return line;
    };
    ASSERT_EQ(platform::Process::run("/usr/bin/env", clean({"/bin/bash", std::string(MARLOW_SOURCE_DIR) + "/scripts/register-url-handler.sh",
                                                            MARLOW_APP_EXECUTABLE})),
              0);
    const auto entry = platform::Files::read(home / ".local/share/applications/marlow-dev.desktop").value_or("");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/marlow;"), std::string::npos) << entry;

    testsupport::TempDir logs;
    auto first = startCopy(appHome, logs / "first.txt", {"--headless"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(outputShows(logs / "first.txt", "app: launched"));

    platform::Process::SpawnOptions options;
    options.outputFile = logs / "opener.txt";
    environment.push_back("DISPLAY=:4242");
    auto opener = platform::Process::spawn("/usr/bin/env", clean({"/usr/bin/xdg-open", "marlow://auth?code=c7&state=s7"}), options);
    ASSERT_TRUE(opener);
    auto status = platform::Process::waitForExit(*opener);
    const bool received = outputShows(logs / "first.txt", "auth callback ignored: no live sign-in matches it");
    ::kill(*first, SIGTERM);
    (void)platform::Process::waitForExit(*first);
    const auto said = platform::Files::read(logs / "opener.txt").value_or("");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << said;
    EXPECT_TRUE(received) << platform::Files::read(logs / "first.txt").value_or("");
    EXPECT_NE(said.find("another Marlow is already running"), std::string::npos) << said;
    // The decision came before any window: the copy never tried the display.
    EXPECT_EQ(said.find("display"), std::string::npos) << said;
    EXPECT_EQ(said.find("simulated desktop"), std::string::npos) << said;
}

}  // namespace appprocesstest
