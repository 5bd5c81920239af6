// The trust test of the single-instance hand-over on real processes of the built, signed app and of
// copies of its bundle that are unsigned or changed after signing: URLs kept for the next copy
// reach only a copy that proves the keeper's team, and a changed copy of ours still hands its URL
// to a valid running copy. Waits are bounded polls of the processes' output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/linux/CodeSignature.hpp"
#include "tests/support/TestSupport.hpp"

namespace kepturlprocesstest {

namespace fs = std::filesystem;

fs::path builtBundle() { return fs::path(MARLOW_APP_EXECUTABLE).parent_path().parent_path().parent_path(); }

// Copies of the built bundle beside it whose files are links to the built ones (nothing is written
// through them); "unsigned" without its signature, "modified" with a file added after signing.
struct VariantBundles {
    fs::path folder = builtBundle().parent_path() / ("kept-url-copies-" + std::to_string(::getpid()) + "-" + std::to_string(++made()));
    ~VariantBundles() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    static int& made() {
        static int n = 0;
        return n;
    }
    fs::path make(const std::string& variant) const {
        const auto copy = folder / variant / "Marlow.app";
        fs::create_directories(copy.parent_path());
        fs::copy(builtBundle(), copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        if (variant == "unsigned") fs::remove_all(copy / "Contents/_CodeSignature");
        if (variant == "modified")
            EXPECT_TRUE(platform::Files::writeAtomically(copy / "Contents/Resources/added.txt", "added after signing\n"));
        return copy;
    }
};

// A copy of the app started from `bundle` in `home`, its output in `output`.
std::optional<pid_t> start(const fs::path& bundle, const fs::path& home, const fs::path& output, std::vector<std::string> urls = {}) {
    platform::Process::SpawnOptions options;
    options.outputFile = output;
    options.environment["MARLOW_HOME"] = home.string();
    const std::string executable = (bundle / "Contents/MacOS/Marlow").string();
    std::vector<std::string> arguments{executable};
    arguments.insert(arguments.end(), urls.begin(), urls.end());
    auto pid = platform::Process::spawn(executable, arguments, options);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

std::string read(const fs::path& output) { return platform::Files::read(output).value_or(""); }

// Polls a real process's output (bounded, a minute: a loaded machine launches slowly).
bool shows(const fs::path& output, const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
        if (read(output).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool quits(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto status = platform::Process::waitForExit(pid);
    return status && *status == 0;
}

// The run-time folder of a copy whose home is redirected.
fs::path privateFolder(const fs::path& home) { return home / "tmp/marlow-private"; }

constexpr const char* kSignInReturn = "marlow://auth?code=kept7&state=s7";
constexpr const char* kHeard = "auth callback ignored: no live sign-in matches it";

// What a self-install leaves for the installed copy, kept the way it keeps it: under the built
// app's signing team.
void keepASignInReturn(const fs::path& home) {
    ASSERT_FALSE(platform::CodeSignature::pinnedKeys().empty());
    ASSERT_TRUE(marlow::lifecycle::URLHandOver::keepForNextCopy(privateFolder(home), {kSignInReturn},
                                                                platform::CodeSignature::pinnedKeys().front().id()));
}

}  // namespace kepturlprocesstest

namespace kept_urlprocess_test {
using namespace kepturlprocesstest;

// An unsigned or a modified copy started next leaves the kept sign-in return where it is; the
// signed app started after it takes it.
TEST(KeptURLProcess, AnUntrustedCopyLeavesKeptURLsForTheSignedCopyStartedAfterIt) {
    ASSERT_TRUE(platform::CodeSignature::check(builtBundle())) << platform::CodeSignature::check(builtBundle()).error();
    for (const char* variant : {"unsigned", "modified"}) {
        SCOPED_TRACE(variant);
        testsupport::TempDir home;
        testsupport::TempDir logs;
        VariantBundles copies;
        const auto copy = copies.make(variant);
        keepASignInReturn(home.path());
        const auto kept = marlow::lifecycle::URLHandOver::keptPath(privateFolder(home.path()),
                                                                   platform::CodeSignature::pinnedKeys().front().id());
        ASSERT_TRUE(fs::exists(kept));

        auto untrusted = start(copy, home.path(), logs / "untrusted.txt");
        ASSERT_TRUE(untrusted);
        const bool launched = shows(logs / "untrusted.txt", "app: launched");
        EXPECT_TRUE(quits(*untrusted)) << read(logs / "untrusted.txt");
        ASSERT_TRUE(launched) << read(logs / "untrusted.txt");
        const std::string said = read(logs / "untrusted.txt");
        EXPECT_NE(said.find("not taking the kept URLs: this copy is not signed as one of ours"), std::string::npos) << said;
        EXPECT_EQ(said.find("auth callback"), std::string::npos) << said;
        EXPECT_TRUE(fs::exists(kept));

        auto trusted = start(builtBundle(), home.path(), logs / "trusted.txt");
        ASSERT_TRUE(trusted);
        const bool heard = shows(logs / "trusted.txt", kHeard);
        EXPECT_TRUE(quits(*trusted)) << read(logs / "trusted.txt");
        EXPECT_TRUE(heard) << read(logs / "trusted.txt");
        EXPECT_EQ(read(logs / "trusted.txt").find("not taking the kept URLs"), std::string::npos);
        EXPECT_FALSE(fs::exists(kept));
    }
}

// Only the running copy is judged: a copy of ours changed after signing still knows its team and
// hands its URL to the signed incumbent; an unsigned one has no team and hands nothing.
TEST(KeptURLProcess, AModifiedCopyHandsItsURLToASignedIncumbent) {
    struct Case {
        const char* variant;
        bool handedOver;
    };
    for (const auto& c : {Case{"modified", true}, Case{"unsigned", false}}) {
        SCOPED_TRACE(c.variant);
        testsupport::TempDir home;
        testsupport::TempDir logs;
        VariantBundles copies;
        const auto copy = copies.make(c.variant);
        auto first = start(builtBundle(), home.path(), logs / "first.txt");
        ASSERT_TRUE(first);
        ASSERT_TRUE(shows(logs / "first.txt", "app: launched")) << read(logs / "first.txt");
        auto second = start(copy, home.path(), logs / "second.txt", {kSignInReturn});
        ASSERT_TRUE(second);
        auto status = platform::Process::waitForExit(*second);
        const bool received = c.handedOver && shows(logs / "first.txt", kHeard);
        EXPECT_TRUE(quits(*first)) << read(logs / "first.txt");
        const std::string said = read(logs / "second.txt");
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << said;
        EXPECT_NE(said.find("another Marlow is already running"), std::string::npos) << said;
        EXPECT_EQ(said.find("it is not signed as one of ours") != std::string::npos, !c.handedOver) << said;
        EXPECT_EQ(received, c.handedOver) << read(logs / "first.txt");
        if (!c.handedOver) EXPECT_EQ(read(logs / "first.txt").find("auth callback"), std::string::npos);
    }
}

}  // namespace kept_urlprocess_test
