// Supervision with real processes: the helper program beats, blocks, crashes or quits, and the
// built app's crash-watch supervisor relaunches a crashed app. Waits are bounded polls.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/LivenessPolicy.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "tests/support/TestSupport.hpp"

namespace supervision_process_test {
using namespace marlow::lifecycle;

namespace supervisionprocesstests {

// Polls `condition` every 50 ms for at most `seconds`.
template <class F>
bool eventually(double seconds, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::optional<Beat> readBeat(const std::filesystem::path& file, pid_t pid) {
    auto bytes = platform::Files::read(file);
    if (!bytes) return std::nullopt;
    return LivenessPolicy::decode(*bytes, pid);
}

// Stops a process the test started, whatever state it is in.
struct Child {
    pid_t pid = 0;
    ~Child() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) (void)platform::Process::waitForExit(pid);
    }
};

std::vector<pid_t> appProcesses(const std::string& bundle) {
    std::vector<pid_t> out;
    for (const auto& app : platform::Process::runningApplications())
        if (app.bundleURL == std::filesystem::path(bundle)) {
            auto args = platform::Files::read("/proc/" + std::to_string(app.pid) + "/cmdline").value_or("");
            if (args.find("--supervise-") == std::string::npos) out.push_back(app.pid);
        }
    return out;
}

// Whether the process runs in `home`: copies other tests start from the same bundle have homes of
// their own.
bool runsIn(pid_t pid, const std::filesystem::path& home) {
    const auto environment = platform::Files::read("/proc/" + std::to_string(pid) + "/environ").value_or("");
    const std::string entry = "MARLOW_HOME=" + home.string();
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        if (environment.compare(start, end - start, entry) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Crash-watch supervisors of the process, found by their command lines.
bool isWatched(pid_t pid) {
    const std::string needle = std::string("--supervise-crash") + '\0' + "--pid" + '\0' + std::to_string(pid) + '\0';
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto cmdline = platform::Files::read(entry.path() / "cmdline");
        if (cmdline && cmdline->find(needle) != std::string::npos) return true;
    }
    return false;
}

// Gone, or a zombie nobody has reaped yet.
bool hasExited(pid_t pid) {
    if (!platform::Process::isAlive(pid)) return true;
    auto stat = platform::Files::read("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace supervisionprocesstests

using namespace supervisionprocesstests;

TEST(SupervisionProcess, HeartbeatOfALiveAndOfABlockedMainThread) {
    testsupport::TempDir dir;
    for (const char* mode : {"beat", "block"}) {
        SCOPED_TRACE(mode);
        Child child;
        auto pid = platform::Process::spawn(MARLOW_SUPERVISION_HELPER, {MARLOW_SUPERVISION_HELPER, mode, dir.path().string()});
        ASSERT_TRUE(pid);
        child.pid = *pid;
        const auto file = Heartbeat::path(*pid, dir.path());
        std::optional<Beat> first;
        ASSERT_TRUE(eventually(10, [&] { return (first = readBeat(file, *pid)).has_value(); }));
        EXPECT_EQ(platform::Files::permissions(file), mode_t(0600));
        std::optional<Beat> later;
        ASSERT_TRUE(eventually(10, [&] {
            later = readBeat(file, *pid);
            return later && later->writerUptime >= first->writerUptime + 3900;  // two more cycles
        }));
        if (std::string(mode) == "beat") {
            EXPECT_GT(later->mainAckUptime, first->mainAckUptime);
        }
        else EXPECT_EQ(later->mainAckUptime, first->mainAckUptime);
    }
}

TEST(SupervisionProcess, ACrashLeavesAReportAndACleanQuitItsFlag) {
    testsupport::TempDir dir;
    const auto reports = dir / "Library/Logs/DiagnosticReports";
    const auto began = std::chrono::system_clock::now() - std::chrono::seconds(30);
    auto crashed = platform::Process::spawn(MARLOW_SUPERVISION_HELPER, {MARLOW_SUPERVISION_HELPER, "crash", reports.string()});
    ASSERT_TRUE(crashed);
    EXPECT_EQ(platform::Process::waitForExit(*crashed), 128 + SIGSEGV);
    EXPECT_EQ(CrashReportProbe::hasReport(reports.string(), *crashed, "com.marlow.Marlow", began), std::optional<bool>(true));

    const auto flag = dir / "marlow-clean-1";
    EXPECT_EQ(platform::Process::run(MARLOW_SUPERVISION_HELPER, {MARLOW_SUPERVISION_HELPER, "quit", flag.string()}), 0);
    EXPECT_TRUE(std::filesystem::exists(flag));
}

// A stack overflow leaves the handler no stack of its own: the report is written from the
// alternate stack. The sanitizers get out of the way in this child (no SIGSEGV handler and no
// alternate stack of theirs), so that the report and the signal are the writer's alone and the
// test fails when the writer runs on the overflowed stack.
TEST(SupervisionProcess, AStackOverflowLeavesAReport) {
    testsupport::TempDir dir;
    const auto reports = dir / "Library/Logs/DiagnosticReports";
    const auto began = std::chrono::system_clock::now() - std::chrono::seconds(30);
    platform::Process::SpawnOptions options;
    options.environment["ASAN_OPTIONS"] = "handle_segv=0:use_sigaltstack=0:detect_leaks=0";
    options.environment["UBSAN_OPTIONS"] = "handle_segv=0:use_sigaltstack=0";
    auto overflowed =
        platform::Process::spawn(MARLOW_SUPERVISION_HELPER, {MARLOW_SUPERVISION_HELPER, "overflow", reports.string()}, options);
    ASSERT_TRUE(overflowed);
    EXPECT_EQ(platform::Process::waitForExit(*overflowed), 128 + SIGSEGV);
    EXPECT_EQ(CrashReportProbe::hasReport(reports.string(), *overflowed, "com.marlow.Marlow", began), std::optional<bool>(true));
}

TEST(SupervisionProcess, TheAppsCrashWatchRelaunchesItAfterACrash) {
    testsupport::TempDir home;
    const std::string bundle = MARLOW_APP_BUNDLE_PATH;
    platform::Process::SpawnOptions options;
    options.environment["MARLOW_HOME"] = home.path().string();
    options.environment["MARLOW_ALLOW_MULTIPLE_INSTANCES"] = "1";  // copies from other tests may run
    Child app;
    auto pid = platform::Process::spawn(MARLOW_APP_EXECUTABLE, {MARLOW_APP_EXECUTABLE}, options);
    ASSERT_TRUE(pid);
    app.pid = *pid;
    // The app is up once its beat file holds a record.
    const auto beat = home / ("tmp/marlow-private/marlow-beat-" + std::to_string(*pid));
    ASSERT_TRUE(eventually(30, [&] { return readBeat(beat, *pid).has_value(); }));

    // A second watcher of the same app with no minimum lifetime (the app's own does not relaunch
    // a crash in its first 20 s), started from the built bundle the way the app starts its own.
    Supervisor::CrashJob job;
    job.pid = *pid;
    job.cleanFlag = (home / "tmp/marlow-private" / CrashWatchdog::cleanFlagName(*pid)).string();
    job.attempts = (home / "tmp/marlow-private/attempts-of-this-test").string();
    job.app = bundle;
    job.minimumLifetime = 0;
    job.reports = (home / "Library/Logs/DiagnosticReports").string();
    std::vector<std::string> argv{MARLOW_APP_EXECUTABLE};
    const auto arguments = Supervisor::arguments(job);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child supervisor;
    auto watcher = platform::Process::spawn(MARLOW_APP_EXECUTABLE, argv, options);
    ASSERT_TRUE(watcher);
    supervisor.pid = *watcher;

    const auto before = appProcesses(bundle);
    ASSERT_EQ(::kill(*pid, SIGSEGV), 0);
    EXPECT_EQ(platform::Process::waitForExit(*pid), 128 + SIGSEGV);
    app.pid = 0;
    // The watcher finds the report, counts the crash and opens the bundle again.
    EXPECT_EQ(platform::Process::waitForExit(*watcher), 0);
    supervisor.pid = 0;
    EXPECT_EQ(platform::Files::read(job.attempts).value_or("").find('\n'), std::string::npos);
    // The app's own watcher lets the young crash go; once it has, every new copy is a relaunch.
    EXPECT_TRUE(eventually(30, [&] { return !isWatched(*pid); }));
    std::vector<pid_t> relaunched;
    EXPECT_TRUE(eventually(30, [&] {
        relaunched.clear();
        for (auto p : appProcesses(bundle))
            if (std::find(before.begin(), before.end(), p) == before.end() && p != *pid && runsIn(p, home.path()))
                relaunched.push_back(p);
        return !relaunched.empty();
    }));
    // The relaunched copy runs in the same home; it is quit cleanly, and its own watcher lets it go
    // before the home is removed.
    for (auto p : relaunched) {
        const auto relaunchedBeat = home / ("tmp/marlow-private/marlow-beat-" + std::to_string(p));
        EXPECT_TRUE(eventually(30, [&] { return readBeat(relaunchedBeat, p).has_value(); }));
        ::kill(p, SIGTERM);
        EXPECT_TRUE(eventually(30, [&] { return hasExited(p); }));
        EXPECT_TRUE(eventually(30, [&] { return !isWatched(p); }));
    }
}

}  // namespace supervision_process_test
