// The app's side of supervision: heartbeat, crash watchdog, relaunch, single instance and the
// login item.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/LaunchAtLogin.hpp"
#include "MarlowCore/lifecycle/LivenessPolicy.hpp"
#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace app_side_supervision_tests {
using namespace marlow::lifecycle;

namespace appsidetests {

// Holds what a Heartbeat for pid 4242 needs under test control: a private folder, a main runner
// that runs when told, and a clock value set by hand.
struct BeatFixture {
    testsupport::TempDir dir;
    // Tasks posted here wait until runUntilIdle is called, which lets a test imitate a blocked
    // main thread.
    std::shared_ptr<platform::MockTimeTaskRunner> main = std::make_shared<platform::MockTimeTaskRunner>();
    // Atomic, so that the callback may read it from whichever thread runs a cycle while the test
    // changes it.
    std::atomic<std::int64_t> uptime{10'000};
    // The clock callback captures this, so the fixture has to outlive the Heartbeat. Tests declare
    // the fixture first, and locals are destroyed in reverse order.
    std::shared_ptr<Heartbeat> make() {
        return Heartbeat::create(4242, main, Heartbeat::path(4242, dir.path()), [this] { return uptime.load(); });
    }
    // Reads the file back and decodes it for the same pid. A missing file is recorded as a failure
    // and then treated as empty, so the test goes on instead of throwing.
    std::optional<Beat> read() {
        auto bytes = platform::Files::read(Heartbeat::path(4242, dir.path()));
        EXPECT_TRUE(bytes);
        // A record is exactly 64 bytes. A longer file would mean that old content stayed behind
        // it.
        EXPECT_EQ(bytes.value_or("").size(), 64u);
        return LivenessPolicy::decode(bytes.value_or(""), 4242);
    }
};

}  // namespace appsidetests

using namespace appsidetests;

TEST(Heartbeat, FileIsPrivateEmptyUntilTheFirstCycleThenOneRecord) {
    BeatFixture f;
    EXPECT_EQ(Heartbeat::path(4242, f.dir.path()), f.dir / "marlow-beat-4242");
    // At 200 bytes the old file is longer than a record, so writing over it without cutting it
    // would leave "x" characters after the first 64.
    f.dir.write("marlow-beat-4242", std::string(200, 'x'));  // left by an earlier process: replaced
    auto beat = f.make();
    ASSERT_TRUE(beat);
    EXPECT_EQ(platform::Files::read(beat->file()).value(), "");
    // Owner read and write only, although the old file was created with other code and possibly
    // other rights.
    EXPECT_EQ(platform::Files::permissions(beat->file()), mode_t(0600));

    beat->tick();
    // The fields are the pid, the time of writing and the time of the last acknowledgement. The
    // first record has 10'000 twice although the main runner has not run yet, so a new heartbeat
    // does not look stalled.
    EXPECT_EQ(f.read(), (Beat{4242, 10'000, 10'000}));
    // The main runner is blocked: the writer advances, the acknowledgement does not.
    f.uptime = 80'000;
    beat->tick();
    // The gap of 70'000 between the two times is what tells a blocked main runner from a dead
    // process, whose record would stop changing altogether.
    EXPECT_EQ(f.read(), (Beat{4242, 80'000, 10'000}));
    f.main->runUntilIdle();  // both acknowledgements run now
    f.uptime = 82'000;
    beat->tick();
    // The acknowledgements ran while the uptime was 80'000, and the value reaches the file with
    // the next cycle at 82'000; running them does not write by itself.
    EXPECT_EQ(f.read(), (Beat{4242, 82'000, 80'000}));
}

TEST(Heartbeat, StopDeletesTheFileAndNothingWritesItAgain) {
    BeatFixture f;
    auto beat = f.make();
    ASSERT_TRUE(beat);
    beat->tick();
    beat->stop();
    EXPECT_FALSE(std::filesystem::exists(beat->file()));
    beat->tick();  // a cycle that was under way when stop ran
    // Runs the acknowledgements that were posted before the stop; they must not bring the file
    // back either.
    f.main->runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(beat->file()));
}

TEST(Heartbeat, NoHeartbeatWhenTheFileCannotBeOpened) {
    BeatFixture f;
    // Puts a folder with content where the file should be, so the path can neither be opened for
    // writing nor cleared with a simple delete.
    std::filesystem::create_directories(f.dir / "marlow-beat-4242" / "inside");
    EXPECT_EQ(f.make(), nullptr);
    // Here the parent folder does not exist; create returns null and does not make it.
    EXPECT_EQ(Heartbeat::create(1, f.main, f.dir / "missing/marlow-beat-1"), nullptr);
}

TEST(Heartbeat, SweepDeletesOnlyBeatFilesOfDeadProcesses) {
    testsupport::TempDir dir;
    // Of these names, two are the prefix followed by a positive number. An empty rest, 0, -5 and
    // "12x" are no pids, and the last two names lack the prefix.
    for (const char* name : {"marlow-beat-10", "marlow-beat-11", "marlow-beat-", "marlow-beat-0", "marlow-beat--5",
                             "marlow-beat-12x", "marlow-clean-10", "other"})
        dir.write(name, "");
    // Pid 11 counts as alive and the others as dead, so "marlow-beat-10" is the one file that may
    // go.
    Heartbeat::sweepOrphans(dir.path(), [](std::int32_t pid) { return pid == 11; });
    // A set makes the comparison independent of the order in which the folder is listed.
    std::set<std::string> left;
    const auto names = platform::Files::listDirectory(dir.path()).value();
    left.insert(names.begin(), names.end());
    EXPECT_EQ(left, (std::set<std::string>{"marlow-beat-11", "marlow-beat-", "marlow-beat-0", "marlow-beat--5",
                                           "marlow-beat-12x", "marlow-clean-10", "other"}));
    Heartbeat::sweepOrphans(dir / "missing", [](std::int32_t) { return false; });  // nothing to list: nothing happens
}

// The scope keeps installs with different bundle ids, such as the .dev variant, from sharing their
// counters and records.
TEST(CrashWatchdog, FileNamesUseTheInstallScope) {
    EXPECT_EQ(CrashWatchdog::attemptsFileName("com.marlow.Marlow"), "marlow-relaunch-attempts.com.marlow.Marlow");
    EXPECT_EQ(CrashWatchdog::hangRecordName("com.marlow.Marlow.dev"), "marlow-hang-restart.com.marlow.Marlow.dev");
    // An id with a slash would name a path in another folder, so it is replaced by the fixed
    // "no-bundle" scope, as is a missing id.
    EXPECT_EQ(CrashWatchdog::attemptsFileName("a/b"), "marlow-relaunch-attempts.com.marlow.Marlow.no-bundle");
    EXPECT_EQ(CrashWatchdog::hangRecordName(std::nullopt), "marlow-hang-restart.com.marlow.Marlow.no-bundle");
    // An empty payload path is turned into no payload, so later code needs a single test for
    // "nothing to roll back to".
    EXPECT_FALSE(CrashWatchdog::job(1, "/c", "/a", "/A/Marlow.app", "", 0, "/usr/bin/open", 20, {}, {}, {}).payload);
}

// Follows one setup through its changes: clean start, probation record without and with a rollback
// copy, and then the conditions under which no job is made. The setup is shared, so each step
// builds on the ones before.
TEST(CrashWatchdog, PrepareClearsStaleFilesSweepsAndBuildsTheJob) {
    testsupport::TempDir dir;
    auto defaults = platform::UserDefaults::inMemory();
    CrashWatchdog::Setup setup;
    setup.bundlePath = dir / "Applications/Marlow.app";
    setup.bundleID = "com.marlow.Marlow";
    setup.pid = 77;
    setup.folder = dir / "private";
    setup.reports = dir / "Library/Logs/DiagnosticReports";
    setup.defaults = defaults.get();
    // Pid 77 is this process and alive, 78 is dead. The sweep removes the beat file of 78, while
    // that of 77 must go as a leftover of an earlier process with the same pid.
    setup.isAlive = [](std::int32_t pid) { return pid == 77; };
    for (const char* name : {"marlow-clean-77", "marlow-beat-77", "marlow-beat-78"}) dir.write(std::string("private/") + name, "");

    std::optional<std::string> flag;
    auto job = CrashWatchdog::prepare(setup, flag);
    ASSERT_TRUE(job);
    // The path is handed back through the out parameter, but the empty folder checked next shows
    // that prepare does not create the file.
    EXPECT_EQ(flag, (dir / "private/marlow-clean-77").string());
    EXPECT_TRUE(platform::Files::listDirectory(setup.folder).value().empty());
    // The expected job comes from the same builder with the paths written out, so the test fixes
    // which file ends up in which place. The empty string stands for no payload and 0 for no
    // build.
    Supervisor::CrashJob expected = CrashWatchdog::job(
        77, *flag, (dir / "private/marlow-relaunch-attempts.com.marlow.Marlow").string(), setup.bundlePath.string(), "", 0,
        "/usr/bin/open", 20, (dir / "private/marlow-beat-77").string(),
        (dir / "private/marlow-hang-restart.com.marlow.Marlow").string(), setup.reports.string());
    EXPECT_EQ(*job, expected);
    // The command line carries an empty payload and reads back as the same job.
    auto arguments = Supervisor::arguments(*job);
    EXPECT_EQ(arguments[9], "--payload");
    // The empty value is passed as an argument of its own; leaving it out would shift what follows
    // and make the next switch look like the payload.
    EXPECT_EQ(arguments[10], "");
    // arguments leaves out the program name, but parse expects it first, as in a real command
    // line.
    arguments.insert(arguments.begin(), "/x/Marlow");
    EXPECT_EQ(Supervisor::parse(arguments), std::optional<Supervisor::Mode>(*job));

    // A probation record gives a payload only while the rollback copy exists.
    defaults->set(UpdateRollback::probationKey, platform::PropertyValue(platform::PropertyValue::Dictionary{{"build", 57}}));
    // The record names build 57, but there is no copy to return to yet, so the job carries no
    // payload.
    EXPECT_FALSE(CrashWatchdog::prepare(setup, flag)->payload);
    // The rollback copy is looked for as a hidden bundle beside the application itself.
    std::filesystem::create_directories(dir / "Applications/.Marlow-rollback.app");
    job = CrashWatchdog::prepare(setup, flag);
    EXPECT_EQ(job->payload, dir / "Applications/.Marlow-rollback.app");
    EXPECT_EQ(job->build, 57);

    // Set for this single check: no job is made for a watch build, whatever else the setup holds.
    setup.watchBuild = true;
    EXPECT_FALSE(CrashWatchdog::prepare(setup, flag));
    // Switched back so that the bundle path is the sole reason for refusing a job in the loop
    // below.
    setup.watchBuild = false;
    // Places from which the application should not be started again: a mounted volume, and the
    // temporary location macOS gives a translocated app.
    for (const char* path : {"/Volumes/Marlow/Marlow.app", "/private/var/folders/x/AppTranslocation/y/Marlow.app"}) {
        setup.bundlePath = path;
        EXPECT_FALSE(CrashWatchdog::prepare(setup, flag)) << path;
    }
}

// Crashes a child process for real, because a signal handler that writes a report and then lets
// the process die cannot be observed from within that process.
TEST(CrashReportWriter, ACrashLeavesAReportTheProbeAcceptsThenDiesOfItsSignal) {
    testsupport::TempDir dir;
    const auto reports = dir / "home/Library/Logs/DiagnosticReports";
    // Creates the home folder alone. The Library folders below it are missing, so the writer has
    // to make them.
    std::filesystem::create_directories(dir / "home");
    for (int signal : {SIGSEGV, SIGABRT}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Installed after the fork, so the handlers exist in the child and the test process
            // keeps its own. The _exit below is reached only if the signal does not kill the
            // child; it would show as a normal exit with code 3.
            CrashReportProbe::installWriter("com.marlow.Marlow", ::getpid(), reports.string());
            ::raise(signal);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Both checks matter to a supervisor: the child must end by a signal, and by the one
        // raised, not by an exit code chosen in the handler.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        // Starts empty for each signal, so a report noted in the first round cannot affect the
        // search in the second.
        std::set<std::string> seen;
        // The report has to fit the child's pid and bundle id and be no older than 30 seconds,
        // which leaves room for a slow machine.
        EXPECT_EQ(CrashReportProbe::hasReport(reports.string(), child, "com.marlow.Marlow",
                                              std::chrono::system_clock::now() - std::chrono::seconds(30), seen),
                  std::optional<bool>(true));
    }
    // The folder made by the writer is open to its owner alone.
    EXPECT_EQ(platform::Files::permissions(reports), mode_t(0700));
}

// ---------------------------------------------------------------------------------------------
// Relaunch

TEST(AppRelaunch, JobPollsFollowTheProbationPeriod) {
    // A period of 90 gives a deadline of 144, which is 1.6 times the period, and 144 gives 72
    // polls, one for every two seconds.
    EXPECT_DOUBLE_EQ(AppRelaunch::superviseDeadline(90), 144.0);
    EXPECT_EQ(AppRelaunch::defaultPolls(AppRelaunch::superviseDeadline(90)), 72);
    // A period of 5 gives 8 seconds and 4 polls.
    EXPECT_EQ(AppRelaunch::defaultPolls(AppRelaunch::superviseDeadline(5)), 4);
    // A period of 1 gives 1.6 seconds, less than one poll interval; the count still has to be 1,
    // or the supervisor would not look at all.
    EXPECT_EQ(AppRelaunch::defaultPolls(AppRelaunch::superviseDeadline(1)), 1);
    auto job = AppRelaunch::job("/A/Marlow.app", {1}, std::nullopt, 0, "/usr/bin/open", 0);
    EXPECT_EQ(job.waits, 0);  // a given count is stored unchanged
}

TEST(AppRelaunch, HandoffAsksOtherCopiesToQuitAndStartsTheSupervisorFromTheRightBundle) {
    std::vector<pid_t> terminated;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> spawned;
    // Each effect on the system goes through a callback, so the test records quits and launches
    // without touching real processes.
    AppRelaunch::System system;
    system.bundleIdentifier = [] { return std::optional<std::string>("com.marlow.Marlow"); };
    system.runningApplications = [] {
        return std::vector<platform::Process::RunningApplication>{
            {10, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}},
            {11, "com.marlow.Marlow.dev", std::nullopt, "/B/Marlow.app", {}},  // a variant: left alone
            {12, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}},
        };
    };
    // Our own pid is also in the list of running applications, so the code has to recognise it
    // there.
    system.ownPid = [] { return pid_t(12); };
    system.terminate = [&](pid_t pid) { terminated.push_back(pid); };
    // The folder "/anything" does not appear in the spawned path: the path is built from the
    // bundle and not from where this process runs.
    system.executablePath = [] { return std::filesystem::path("/anything/Marlow"); };
    system.probationPeriod = [] { return 90.0; };
    system.spawn = [&](const std::filesystem::path& exe, const std::vector<std::string>& args) -> std::expected<pid_t, std::error_code> {
        spawned.emplace_back(exe, args);
        return 99;
    };

    EXPECT_TRUE(AppRelaunch::spawnHandoff("/A/Marlow.app", "/A/.Marlow-rollback.app", 57, system));
    // Pid 11 belongs to another bundle id and 12 is this process, which is expected to leave on
    // its own.
    EXPECT_EQ(terminated, std::vector<pid_t>{10});
    ASSERT_EQ(spawned.size(), 1u);
    // With a rollback payload the supervisor runs from that copy, not from the bundle it watches.
    EXPECT_EQ(spawned[0].first, "/A/.Marlow-rollback.app/Contents/MacOS/Marlow");
    std::vector<std::string> args = spawned[0].second;
    auto mode = Supervisor::parse(args);
    ASSERT_TRUE(mode);
    // Own pid 12 is in the wait list although it was not asked to quit, since the new copy must
    // not start before this process is gone. The 72 polls follow from the probation period of 90.
    EXPECT_EQ(*mode, Supervisor::Mode(Supervisor::RelaunchJob{"/A/Marlow.app", {10, 12}, "/A/.Marlow-rollback.app", 72,
                                                              "/usr/bin/open", 57}));

    spawned.clear();
    EXPECT_TRUE(AppRelaunch::spawnHandoff("/A/Marlow.app", std::nullopt, 0, system));
    // Without a payload there is one bundle left to start from, the application itself.
    EXPECT_EQ(spawned[0].first, "/A/Marlow.app/Contents/MacOS/Marlow");
    EXPECT_FALSE(std::get<Supervisor::RelaunchJob>(*Supervisor::parse(spawned[0].second)).payload);

    platform::testkit::ScopedLogCapture logs;
    // Imitates a failing launch; the hand-off then returns false and logs the reason, so the
    // caller knows that no supervisor will take over.
    system.spawn = [](const std::filesystem::path&, const std::vector<std::string>&) -> std::expected<pid_t, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    EXPECT_FALSE(AppRelaunch::spawnHandoff("/A/Marlow.app", std::nullopt, 0, system));
    EXPECT_TRUE(logs.contains("relaunch helper could not be spawned: "));
}

// A hand-off asks only the copies of the app in this home to quit and waits only for them: the
// program's own supervisors (a relaunch supervisor watching a build on probation, a crash watch),
// launch probes and copies serving another home are spared.
TEST(AppRelaunch, HandoffSparesSupervisorsAndCopiesOfAnotherHome) {
    const std::string exe = "/A/Marlow.app/Contents/MacOS/Marlow";
    // One program with different roles. The supervisor lines are complete, since an incomplete one
    // would count as the app itself.
    const std::map<pid_t, std::vector<std::string>> commandLines = {
        {20, {exe}},
        {21, {exe, "--supervise-relaunch", "--app", "/A/Marlow.app", "--pids", "5", "--payload", "/A/.Marlow-rollback.app",
              "--waits", "72", "--launcher", "/usr/bin/open", "--build", "57"}},
        {22, {exe, "--supervise-crash", "--pid", "20", "--clean", "/tmp/c", "--attempts", "/tmp/a", "--app", "/A/Marlow.app",
              "--payload", "", "--launcher", "/usr/bin/open", "--minlife", "20", "--build", "0", "--beat", "", "--hangrecord",
              "", "--reports", ""}},
        {23, {exe, "--selftest"}},
        {24, {exe, "marlow://auth?code=c"}},  // a copy of the app, in another home
        {25, {exe}},                          // the same home written with a trailing "/"
        {26, {exe}},                          // unreadable home: counted
        {30, {exe}},                          // ourselves
    };
    // Homes are given apart from the command lines, so that pid 24 differs from the others by its
    // home and pid 26 by having none that can be read.
    const std::map<pid_t, std::optional<std::string>> homes = {{20, "/home/ada"},  {21, "/home/ada"}, {22, "/home/ada"},
                                                               {23, "/home/ada"},  {24, "/tmp/test-home"},
                                                               {25, "/home/ada/"}, {26, std::nullopt}, {30, "/home/ada"}};
    std::vector<pid_t> terminated;
    std::vector<std::vector<std::string>> spawned;
    AppRelaunch::System system;
    system.bundleIdentifier = [] { return std::optional<std::string>("com.marlow.Marlow"); };
    system.runningApplications = [&] {
        std::vector<platform::Process::RunningApplication> apps;
        // Bundle id and path are the same for all of them, so the code can tell them apart by
        // command line and home alone.
        for (const auto& [pid, line] : commandLines) apps.push_back({pid, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}});
        return apps;
    };
    // at() throws for a pid that is not in the table, so a question about an unexpected process
    // would not go unnoticed.
    system.peers.argumentsOf = [&](pid_t pid) { return std::optional(commandLines.at(pid)); };
    system.peers.homeOf = [&](pid_t pid) { return homes.at(pid); };
    system.peers.ownHome = [] { return std::string("/home/ada"); };
    system.ownPid = [] { return pid_t(30); };
    system.terminate = [&](pid_t pid) { terminated.push_back(pid); };
    system.executablePath = [] { return std::filesystem::path("/A/Marlow.app/Contents/MacOS/Marlow"); };
    system.probationPeriod = [] { return 90.0; };
    system.spawn = [&](const std::filesystem::path&, const std::vector<std::string>& args) -> std::expected<pid_t, std::error_code> {
        spawned.push_back(args);
        return 99;
    };
    ASSERT_TRUE(AppRelaunch::spawnHandoff("/A/Marlow.app", std::nullopt, 0, system));
    // Left out are 21 and 22 as supervisors, 23 as a probe, 24 for its home and 30 as ourselves.
    // An unreadable home counts as ours, because missing a running copy would be worse than asking
    // one too many.
    EXPECT_EQ(terminated, (std::vector<pid_t>{20, 25, 26}));
    ASSERT_EQ(spawned.size(), 1u);
    // The wait list is the list of copies asked to quit plus our own pid.
    EXPECT_EQ(std::get<Supervisor::RelaunchJob>(*Supervisor::parse(spawned[0])).pids, (std::vector<std::int32_t>{20, 25, 26, 30}));
}

// The supervisor is reaped when it ends: no zombie that the null signal would take for alive.
TEST(AppRelaunch, ASupervisorThatEndsLeavesNoZombie) {
    // A program that ends at once is enough here, since the test is about the time after the end.
    // The argument list includes the program name.
    auto started = AppRelaunch::System::live().spawn("/bin/true", {"/bin/true"});
    ASSERT_TRUE(started);
    bool gone = false;
    // Polls up to 1000 times with pauses of 10 milliseconds, about ten seconds at most, because
    // the end of a real process cannot be driven by a simulated clock.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = !platform::Process::isAlive(*started);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------------------------
// Single instance

TEST(SingleInstance, HomesCompareAsTheFoldersReadThem) {
    // A relative path counts as no home, the same as an empty value. Doubled slashes, "." parts
    // and a trailing slash are removed, but the root keeps its single slash.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"relative/home", ""}, {"/home/ada", "/home/ada"}, {"/home/ada/", "/home/ada"},
        {"/home//ada/./", "/home/ada"}, {"/", "/"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(SingleInstance::normalisedHome(value), expected) << value;
}

// A copy serving another home (a copy under test beside the user's own) is no incumbent.
TEST(SingleInstance, CopiesOfAnotherHomeAreNoIncumbents) {
    SingleInstance::System system;
    system.environment = [] { return std::map<std::string, std::string>{}; };
    system.runningApplications = [] {
        return std::vector<platform::Process::RunningApplication>{
            {10, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}},
            {11, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}},
            {12, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app", {}},
        };
    };
    // The three copies differ only in their home; pid 12 has a trailing slash, so it matches only
    // if both sides are normalised first.
    system.peers.homeOf = [](pid_t pid) -> std::optional<std::string> {
        if (pid == 10) return std::string();  // the user's own copy, no redirected home
        if (pid == 11) return std::string("/tmp/other-test");
        return std::string("/tmp/test-home/");
    };
    system.ownPid = [] { return pid_t(99); };
    system.ownBundleID = [] { return std::optional<std::string>(); };
    // No launch times are known, so age falls back to the pid; with our own at 99, the listed
    // copies all rank as older.
    system.launchDate = [](pid_t) { return std::optional<std::chrono::system_clock::time_point>(); };
    std::string ownHome = "/tmp/test-home";
    // Captured by reference, so that changing ownHome below switches the second half of the test
    // to the user's own home.
    system.peers.ownHome = [&] { return ownHome; };
    std::vector<std::int32_t> pids;
    for (const auto& instance : SingleInstance::liveIncumbents(system)) pids.push_back(instance.pid);
    EXPECT_EQ(pids, std::vector<std::int32_t>{12});
    ownHome = "";
    pids.clear();
    for (const auto& instance : SingleInstance::liveIncumbents(system)) pids.push_back(instance.pid);
    // An empty home matches an empty home: the normal copy sees pid 10 and ignores both redirected
    // ones.
    EXPECT_EQ(pids, std::vector<std::int32_t>{10});
}

// The other copy's signature as the code-signing check reads it.
TEST(SingleInstance, SignaturesAreReadWithTheCodeSigningCheck) {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    testsupport::TestKey otherKey;
    const auto unsigned_ = testsupport::makeBundle(dir / "u");
    // An unsigned bundle gives no signature at all, which is different from a signature that is
    // present but not intact.
    EXPECT_EQ(SingleInstance::signatureOf(unsigned_, key.trusted()), std::nullopt);

    const auto signed_ = testsupport::makeBundle(dir / "s");
    key.sign(signed_);
    auto signature = SingleInstance::signatureOf(signed_, key.trusted());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(signature->intact);
    // The id of the signing key takes the place of the team, so copies signed with one key share a
    // team.
    EXPECT_EQ(signature->team, key.pair.publicKey.id());
    // Signed by a key this build does not trust, or changed after signing: not intact.
    EXPECT_FALSE(SingleInstance::signatureOf(signed_, otherKey.trusted())->intact);
    // Changes a resource and not the executable, which shows that the check covers the content of
    // the bundle as well.
    ASSERT_TRUE(platform::Files::writeAtomically(signed_ / "Contents/Resources/readme.txt", "changed\n"));
    EXPECT_FALSE(SingleInstance::signatureOf(signed_, key.trusted())->intact);

    // Through the trust rule: two copies signed by the same key trust each other.
    const auto ours = testsupport::makeBundle(dir / "o");
    const auto theirs = testsupport::makeBundle(dir / "t");
    key.sign(ours);
    key.sign(theirs);
    SingleInstance::System system;
    system.signature = [&](const std::filesystem::path& bundle) { return SingleInstance::signatureOf(bundle, key.trusted()); };
    EXPECT_TRUE(SingleInstance::mayHandOverURLs({10, "com.marlow.Marlow", std::nullopt, theirs}, ours, system));
    // This bundle has the right key but was altered above, so the matching team does not help it.
    EXPECT_FALSE(SingleInstance::mayHandOverURLs({10, "com.marlow.Marlow", std::nullopt, signed_}, ours, system));
    // Signs the same bundle again with the other key. Its team changes, and key.trusted() does not
    // include that key, so trust is lost.
    otherKey.sign(theirs);
    EXPECT_FALSE(SingleInstance::mayHandOverURLs({10, "com.marlow.Marlow", std::nullopt, theirs}, ours, system));
}

namespace appsidetests {
using Instance = SingleInstance::Instance;
// Builds a time from seconds after the epoch; the cast is needed because the clock does not count
// in floating point.
std::chrono::system_clock::time_point at(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}
}  // namespace appsidetests

TEST(SingleInstance, IncumbentsAreTheOlderCopiesOfTheFamily) {
    // Started at 1000 with pid 50. An entry with an earlier time, or with the same time and a
    // lower pid, counts as older.
    const Instance self{50, "com.marlow.Marlow", at(1000), std::nullopt};
    const std::vector<Instance> among = {
        {50, "com.marlow.Marlow", at(1), std::nullopt},           // ourselves, even when listed older
        {0, "com.marlow.Marlow", at(1), std::nullopt},
        {-3, "com.marlow.Marlow", at(1), std::nullopt},
        {60, "com.other.App", at(1), std::nullopt},
        {61, "com.marlow.MarlowX", at(1), std::nullopt},
        {70, "com.marlow.Marlow.dev", at(900), std::nullopt},
        {71, "com.marlow.Marlow", at(0), std::nullopt},           // 1970: still a known time
        {72, "com.marlow.Marlow", at(1000), std::nullopt},        // same time, higher pid: younger
        {40, "com.marlow.Marlow", at(1000), std::nullopt},        // same time, lower pid: older
        {30, "com.marlow.Marlow", std::nullopt, std::nullopt},    // no time: younger than any known one
    };
    std::vector<std::int32_t> pids;
    for (const auto& i : SingleInstance::incumbents(among, self)) pids.push_back(i.pid);
    // Sorted from oldest to youngest by start times 0, 900 and 1000. Pid 30 is missing because an
    // unknown time ranks behind our known one.
    EXPECT_EQ(pids, (std::vector<std::int32_t>{71, 70, 40}));
    // The single incumbent is the first of that list, the oldest copy.
    EXPECT_EQ(SingleInstance::incumbent(among, self)->pid, 71);

    // Without a start time of our own, every copy with a known time is older. Pid 30 has no time
    // either and comes last, included because 30 is lower than 35.
    const Instance untimed{35, "com.marlow.Marlow", std::nullopt, std::nullopt};
    pids.clear();
    for (const auto& i : SingleInstance::incumbents(among, untimed)) pids.push_back(i.pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{71, 50, 70, 40, 72, 30}));
    // A process is not its own incumbent, even if the list gives it an earlier start than it knows
    // of itself.
    EXPECT_FALSE(SingleInstance::incumbent({{40, "com.marlow.Marlow", at(5), std::nullopt}},
                                           {40, "com.marlow.Marlow", at(9), std::nullopt}));
}

TEST(SingleInstance, FamilyAndSwitch) {
    EXPECT_TRUE(SingleInstance::isOurs("com.marlow.Marlow.dev"));
    // The variant must follow a dot, so a longer name with the same beginning is a different
    // application; the comparison also respects case.
    EXPECT_FALSE(SingleInstance::isOurs("com.marlow.MarlowX"));
    EXPECT_FALSE(SingleInstance::isOurs("com.marlow.marlow"));
    EXPECT_FALSE(SingleInstance::isOurs(""));
    EXPECT_TRUE(SingleInstance::allowsMultiple({{"MARLOW_ALLOW_MULTIPLE_INSTANCES", ""}}));
    // What counts is that the variable exists, not its value, so even "0" allows several copies.
    EXPECT_TRUE(SingleInstance::allowsMultiple({{"MARLOW_ALLOW_MULTIPLE_INSTANCES", "0"}}));
    EXPECT_FALSE(SingleInstance::allowsMultiple({}));
}

TEST(SingleInstance, WaitingForOlderCopiesOnTheirWayOut) {
    // A hand-driven clock: now moves when sleep is called, so the test takes no real time and can
    // count the waits exactly.
    double now = 0;
    std::vector<double> sleeps;
    std::map<std::int32_t, double> exitsAt;
    // Notes whether the running applications were looked up, which is checked at the end for the
    // case with the switch set.
    bool listed = false;
    SingleInstance::System system;
    system.environment = [] { return std::map<std::string, std::string>{}; };
    system.runningApplications = [&] {
        listed = true;
        return std::vector<platform::Process::RunningApplication>{
            {10, "com.marlow.Marlow", at(1), "/A/Marlow.app", {}},
            {11, "com.marlow.Marlow", at(2), "/A/Marlow.app", {}},
            {12, "com.marlow.Marlow", at(9), "/A/Marlow.app", {}},
        };
    };
    system.ownPid = [] { return pid_t(12); };
    system.ownBundleID = [] { return std::optional<std::string>(); };
    system.launchDate = [](pid_t) { return std::optional(at(9)); };
    // A pid without an entry in exitsAt does not exit; the others live until the clock reaches
    // their time.
    system.isAlive = [&](std::int32_t pid) { return !exitsAt.contains(pid) || now < exitsAt[pid]; };
    system.now = [&] { return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(now))); };
    system.sleep = [&](double s) {
        sleeps.push_back(s);
        now += s;
    };

    // Pid 10 leaves at 0.55 but 11 stays, so the wait uses its full 2 seconds, 20 sleeps of 0.1,
    // and then names the copy that is left.
    exitsAt = {{10, 0.55}};  // the oldest leaves, the younger stays
    EXPECT_EQ(SingleInstance::liveIncumbent(2.0, 0.1, system)->pid, 11);
    EXPECT_EQ(sleeps.size(), 20u);
    now = 0, sleeps.clear(), exitsAt = {{10, 0.3}, {11, 0.5}};
    EXPECT_FALSE(SingleInstance::liveIncumbent(2.0, 0.1, system));
    // The last copy leaves at 0.5, so the wait ends after five sleeps and does not use up the
    // remaining time.
    EXPECT_EQ(sleeps.size(), 5u);
    now = 0, sleeps.clear(), exitsAt = {};
    // A zero limit means one look without a sleep, and it reports the oldest copy.
    EXPECT_EQ(SingleInstance::liveIncumbent(0, 0.1, system)->pid, 10);
    EXPECT_TRUE(sleeps.empty());

    listed = false;
    system.environment = [] { return std::map<std::string, std::string>{{"MARLOW_ALLOW_MULTIPLE_INSTANCES", ""}}; };
    EXPECT_FALSE(SingleInstance::liveIncumbent(2.0, 0.1, system));
    // With the switch set the answer is known beforehand, so the applications are not even listed.
    EXPECT_FALSE(listed);
    EXPECT_TRUE(sleeps.empty());
}

TEST(SingleInstance, TrustForHandingOverURLs) {
    struct Case {
        std::optional<std::string> ours, theirs;
        bool intact, trusted;
    };
    // Trust needs an intact peer signature and equal teams, where two missing teams count as
    // equal. One missing team or two different ones are refused, and so is a damaged signature
    // with the right team.
    const Case cases[] = {
        {"T1", "T1", true, true}, {std::nullopt, std::nullopt, true, true}, {"T1", std::nullopt, true, false},
        {std::nullopt, "T1", true, false}, {"T1", "T2", true, false}, {"T1", "T1", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SingleInstance::peerIsTrusted(c.ours, c.theirs, c.intact), c.trusted);

    SingleInstance::System system;
    std::map<std::filesystem::path, SingleInstance::Signature> signatures;
    // The map plays the part of the disk: a bundle without an entry has no signature, and the
    // steps below add and remove entries to build each situation.
    system.signature = [&](const std::filesystem::path& p) -> std::optional<SingleInstance::Signature> {
        if (auto it = signatures.find(p); it != signatures.end()) return it->second;
        return std::nullopt;
    };
    const Instance incumbent{10, "com.marlow.Marlow", std::nullopt, "/A/Marlow.app"};
    // Without a bundle path there is nothing whose signature could be checked, so the answer is
    // no.
    EXPECT_FALSE(SingleInstance::mayHandOverURLs({10, "com.marlow.Marlow", std::nullopt, std::nullopt}, "/B/Marlow.app", system));
    // An unsigned incumbent gets nothing, also when this copy is unsigned too.
    EXPECT_FALSE(SingleInstance::mayHandOverURLs(incumbent, "/B/Marlow.app", system));
    // Signed copies follow the team rule; an unreadable own bundle trusts only a team-less peer.
    signatures["/A/Marlow.app"] = {true, "K1"};
    // The peer has a team but our own signature cannot be read, so the two cannot be shown to
    // belong together.
    EXPECT_FALSE(SingleInstance::mayHandOverURLs(incumbent, "/B/Marlow.app", system));
    signatures["/B/Marlow.app"] = {true, "K1"};
    EXPECT_TRUE(SingleInstance::mayHandOverURLs(incumbent, "/B/Marlow.app", system));
    // Equal teams are not enough once the peer's signature no longer fits its content.
    signatures["/A/Marlow.app"] = {false, "K1"};
    EXPECT_FALSE(SingleInstance::mayHandOverURLs(incumbent, "/B/Marlow.app", system));
    signatures["/A/Marlow.app"] = {true, std::nullopt};
    signatures.erase("/B/Marlow.app");
    EXPECT_TRUE(SingleInstance::mayHandOverURLs(incumbent, "/B/Marlow.app", system));
}

// ---------------------------------------------------------------------------------------------
// Launch at login

namespace appsidetests {

// Plays the system's login-item service: the tests set the starting status and the result of
// registering, then read from calls what was asked of it and in which order.
class FakeLoginItems final : public LaunchAtLogin::Service {
public:
    LaunchAtLogin::Status current = LaunchAtLogin::Status::notRegistered;
    // Separate from current, so that a test can let registration succeed and still need the user's
    // approval.
    LaunchAtLogin::Status afterRegister = LaunchAtLogin::Status::enabled;
    // When set, registering fails with this text and the status stays as it was.
    std::optional<std::string> failure;
    std::vector<std::string> calls;
    LaunchAtLogin::Status status() override { return current; }
    std::expected<void, std::string> registerItem() override {
        // The call is noted before the failure check, so a failed attempt can be seen in the list
        // too.
        calls.push_back("register");
        if (failure) return std::unexpected(*failure);
        current = afterRegister;
        return {};
    }
    std::expected<void, std::string> unregisterItem() override {
        calls.push_back("unregister");
        current = LaunchAtLogin::Status::notRegistered;
        return {};
    }
    void openSystemSettings() override { calls.push_back("open"); }
};

// Reads an Exec value back as the desktop-entry rules do: key-file escapes, then quoting.
std::vector<std::string> parseExec(const std::string& value) {
    // First pass: undoes the escapes of the key file. A backslash in a quoted argument is written
    // four times; this pass leaves two and the quoting pass below leaves one.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            // Letters outside the listed escapes stand for themselves, which also turns a doubled
            // backslash into one.
            unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
        } else {
            unescaped += value[i];
        }
    }
    // Second pass: splits at spaces outside quotes, so an argument with a space survives only if
    // it was quoted.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (unescaped[i] == '"') {
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                // Steps over a backslash, so that an escaped quote is taken as text and does not
                // end the argument.
                if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
                if (unescaped[i] == '%') {
                    // A single percent sign would start a field code that the launcher replaces.
                    // The marker is returned instead of the arguments, so the comparison with the
                    // expected path fails.
                    if (i + 1 >= unescaped.size() || unescaped[i + 1] != '%') return {"<field code>"};
                    ++i;
                }
                arg += unescaped[i];
            }
            // Skips the closing quote, at which the loop stopped.
            ++i;
        } else {
            for (; i < unescaped.size() && unescaped[i] != ' '; ++i) {
                if (unescaped[i] == '%') return {"<field code>"};
                arg += unescaped[i];
            }
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace appsidetests

TEST(LaunchAtLogin, OptInAndRegistration) {
    auto defaults = platform::UserDefaults::inMemory();
    FakeLoginItems items;
    // With nothing stored the user counts as opted in; a value that is no Boolean is treated in
    // the same way.
    EXPECT_TRUE(LaunchAtLogin::optIn(*defaults));
    defaults->set(LaunchAtLogin::optInKey, "no");
    EXPECT_TRUE(LaunchAtLogin::optIn(*defaults));  // not a Boolean

    EXPECT_EQ(LaunchAtLogin::setEnabled(false, items, *defaults), LaunchAtLogin::State::off);
    EXPECT_TRUE(items.calls.empty());  // nothing registered: nothing to undo
    // The choice is stored even though no call to the service was needed.
    EXPECT_FALSE(LaunchAtLogin::optIn(*defaults));

    items.current = LaunchAtLogin::Status::requiresApproval;
    EXPECT_EQ(LaunchAtLogin::setEnabled(false, items, *defaults), LaunchAtLogin::State::off);
    // An item still waiting for approval is already registered, so switching off has to remove it.
    EXPECT_EQ(items.calls, std::vector<std::string>{"unregister"});

    items.afterRegister = LaunchAtLogin::Status::requiresApproval;
    // Registering worked but the user has yet to approve it, so the result is its own state and
    // not simply "on".
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, items, *defaults), LaunchAtLogin::State::needsApproval);

    platform::testkit::ScopedLogCapture logs;
    // The step before left the item waiting for approval; resetting it makes the next call start
    // from an unregistered item.
    items.current = LaunchAtLogin::Status::notRegistered;
    items.failure = "Permission denied";
    EXPECT_EQ(LaunchAtLogin::setEnabled(true, items, *defaults), LaunchAtLogin::State::off);
    EXPECT_TRUE(logs.contains("launch at login register failed: Permission denied"));
    // A failed registration does not withdraw the user's wish, so a later start can try again.
    EXPECT_TRUE(LaunchAtLogin::optIn(*defaults));
}

TEST(LaunchAtLogin, GuardsOfApplyingTheOptIn) {
    // The first three cases fail for one reason each: a mounted volume, a translocated path, and a
    // watch build at a proper path. The fourth has none of these and passes.
    EXPECT_FALSE(LaunchAtLogin::canRegister("/Volumes/Marlow/Marlow.app", false));
    EXPECT_FALSE(LaunchAtLogin::canRegister("/private/var/AppTranslocation/x/Marlow.app", false));
    EXPECT_FALSE(LaunchAtLogin::canRegister("/Applications/Marlow.app", true));
    EXPECT_TRUE(LaunchAtLogin::canRegister("/Applications/Marlow.app", false));
    // Pairs that break exactly one guard each, so neither can hide that the other is missing.
    for (auto [path, watch] : {std::pair{"/Volumes/M/Marlow.app", false}, std::pair{"/Applications/Marlow.app", true}}) {
        auto defaults = platform::UserDefaults::inMemory();
        FakeLoginItems items;
        platform::testkit::ScopedLogCapture logs;
        LaunchAtLogin::applyOptIn(items, *defaults, path, watch);
        EXPECT_TRUE(items.calls.empty());
        // A refused start leaves no trace in the settings, calls or log, so a copy run from a disk
        // image does not decide anything for the installed one.
        EXPECT_TRUE(defaults->persistentValues().empty());
        EXPECT_TRUE(logs.sink().messages().empty());
    }
    auto defaults = platform::UserDefaults::inMemory();
    FakeLoginItems items;
    LaunchAtLogin::applyOptIn(items, *defaults, "/Applications/Marlow.app", false);
    // The settings are empty here, so it is the default opt-in that leads to the registration.
    EXPECT_EQ(items.calls, std::vector<std::string>{"register"});
    EXPECT_EQ(LaunchAtLogin::state(LaunchAtLogin::Status::notFound), LaunchAtLogin::State::off);
}

TEST(LaunchAtLogin, AutostartEntryRunsExactlyTheExecutable) {
    // The paths hold characters with a meaning in an Exec line: spaces, quotes, backticks, dollar
    // signs, backslashes, percent signs and a line break. Written and read back, each must come
    // out as one unchanged argument.
    for (const std::string path : {"/opt/Marlow.app/Contents/MacOS/Marlow", "/home/a b/Mar\"low/x`y$z\\%u%%.app/M arlow",
                                   "/tmp/new\nline/%f"}) {
        EXPECT_EQ(parseExec(LaunchAtLogin::desktopExec({path})), std::vector<std::string>{path}) << path;
    }
    testsupport::TempDir dir;
    LaunchAtLogin::AutostartService service(dir / "autostart", "com.marlow.Marlow", "/home/a b/Marlow");
    EXPECT_EQ(service.status(), LaunchAtLogin::Status::notRegistered);
    ASSERT_TRUE(service.registerItem());
    EXPECT_EQ(service.file(), dir / "autostart/com.marlow.Marlow.desktop");
    EXPECT_EQ(service.status(), LaunchAtLogin::Status::enabled);
    const auto text = platform::Files::read(service.file()).value();
    EXPECT_NE(text.find("Exec=\"/home/a b/Marlow\"\n"), std::string::npos);
    // Hidden=true in an autostart entry means that it is to be ignored, so the status has to
    // follow the content and not just the presence of the file.
    platform::Files::writeAtomically(service.file(), text + "Hidden=true\n");
    EXPECT_EQ(service.status(), LaunchAtLogin::Status::notRegistered);
    // Unregistering still deletes the file, although its status already reads as not registered.
    ASSERT_TRUE(service.unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(service.file()));

    // A folder that cannot be written: the failure is logged with its description.
    std::filesystem::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    // The superuser may write in spite of the 0500 mode set above, so the failure could not be
    // provoked there and the checks are skipped. The mode is reset afterwards so that the
    // temporary folder can be removed.
    if (::geteuid() != 0) {
        LaunchAtLogin::AutostartService locked(dir / "locked", "com.marlow.Marlow", "/x/Marlow");
        auto defaults = platform::UserDefaults::inMemory();
        platform::testkit::ScopedLogCapture logs;
        // The service cannot create its file, so the switch reports off and the reason goes to the
        // log.
        EXPECT_EQ(LaunchAtLogin::setEnabled(true, locked, *defaults), LaunchAtLogin::State::off);
        EXPECT_TRUE(logs.contains("launch at login register failed: ")) << testing::PrintToString(logs.sink().messages());
    }
    ::chmod((dir / "locked").c_str(), 0700);
}

TEST(SingleInstance, SupervisorsAndProbesOfTheSameExecutableAreNoCopies) {
    SingleInstance::System system;
    system.environment = [] { return std::map<std::string, std::string>{}; };
    system.runningApplications = [] {
        return std::vector<platform::Process::RunningApplication>{
            {10, "com.marlow.Marlow", at(1), "/A/Marlow.app", {}},
            {11, "com.marlow.Marlow", at(2), "/A/Marlow.app", {}},
            {12, "com.marlow.Marlow", at(3), "/A/Marlow.app", {}},
            {13, "com.marlow.Marlow", at(4), "/A/Marlow.app", {}},
        };
    };
    const std::string exe = "/A/Marlow.app/Contents/MacOS/Marlow";
    // Gives each pid another command line: 10 is a probe, 11 a rollback run, 12 a normal copy
    // opened with a link, and 13 cannot be read.
    system.peers.argumentsOf = [&](pid_t pid) -> std::optional<std::vector<std::string>> {
        switch (pid) {
            case 10: return std::vector<std::string>{exe, "--selftest"};
            case 11: return std::vector<std::string>{exe, "--rollback", "/A/Marlow.app", "--failed-build", "57"};
            case 12: return std::vector<std::string>{exe, "marlow://auth?code=c"};  // a copy of the app
            default: return std::nullopt;
        }
    };
    system.ownPid = [] { return pid_t(99); };
    system.ownBundleID = [] { return std::optional<std::string>(); };
    // Our own start is later than the four listed ones, so age excludes none of them and the
    // command line alone decides.
    system.launchDate = [](pid_t) { return std::optional(at(9)); };
    std::vector<std::int32_t> pids;
    for (const auto& instance : SingleInstance::liveIncumbents(system)) pids.push_back(instance.pid);
    // A malformed supervisor line would run as the app, so only a well-formed one is left out.
    EXPECT_TRUE(SingleInstance::playsAnotherRole({exe, "--selftest"}));
    EXPECT_FALSE(SingleInstance::playsAnotherRole({exe}));
    // The line names a supervisor role but lacks the other switches, so it counts as the app and
    // would be treated as a running copy.
    EXPECT_FALSE(SingleInstance::playsAnotherRole({exe, "--supervise-crash", "--pid", "5"}));
    // With 10 and 11 left out, 12 is the oldest copy that remains and therefore comes first.
    EXPECT_EQ(pids.front(), 12);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 10) + std::count(pids.begin(), pids.end(), 11), 0);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 13), 1);  // unreadable: counted
}

}  // namespace app_side_supervision_tests
