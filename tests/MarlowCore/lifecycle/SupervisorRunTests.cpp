// The supervisor routines on a fake machine in virtual time: processes, snapshots, launches and
// sleeps are the fake's; files are real, in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/LivenessPolicy.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/LogCapture.hpp"
#include "tests/support/TestSupport.hpp"

namespace supervisor_run_tests {
using namespace marlow::lifecycle;

namespace supervisorruntests {

// A process as the fake machine keeps it. The generation tells two processes apart that had the
// same identifier one after the other, and deathAt is an absolute virtual time, while the values
// in diesAfter are delays counted from the signal.
struct FakeProcess {
    bool alive = true;
    int generation = 0;
    // What the process does when signalled: the virtual time at which it dies (none: it survives).
    std::map<int, std::optional<double>> diesAfter;
    // Empty means the process lives until a test or a signal sets a time; settle() turns a time
    // that has been reached into alive = false.
    std::optional<double> deathAt;
};

class FakeHost;

// A handle bound to one process, not to a number: it remembers the generation seen when the watch
// began, so a newcomer under the same pid reads as dead and receives no signal. It refers to the
// host and must not outlive it.
class FakeWatched final : public Supervisor::WatchedProcess {
public:
    FakeWatched(FakeHost& host, std::int32_t pid, int generation) : host_(host), pid_(pid), generation_(generation) {}
    bool isAlive() const override;
    void signal(int signal) const override;

private:
    FakeHost& host_;
    std::int32_t pid_;
    int generation_;
};

// The machine the supervisor routines see. Time moves only in sleep(), so a run takes no real
// waiting and each moment can be computed exactly. Tests script it through the public members
// before the run and read launches, signals and sleeps afterwards.
class FakeHost final : public Supervisor::Host {
public:
    double now = 0;  // virtual seconds since the start
    std::int64_t wallBase = 1'000'000;
    // Uptime is in milliseconds and the wall clock in seconds, from unrelated bases, so a routine
    // that mixed up the two clocks would miss the expected numbers by far.
    std::int64_t uptimeBase = 5'000'000;
    // Merely naming an entry, as in host.table[55], creates a live process of generation 0 that
    // has no planned death.
    std::map<std::int32_t, FakeProcess> table;
    std::set<std::int32_t> othersProcesses;  // alive, but kill(0) answers EPERM
    // Decides only what the default psSnapshot() lists. A launch does not change it, so a test has
    // to say itself from when the app is up.
    std::function<bool(double)> appRunsAt = [](double) { return false; };
    std::function<void(FakeHost&)> onSleep = [](FakeHost&) {};
    // Answers false by default, meaning no report was found. A crash watch that has a reports
    // folder then takes an unclean death for a deliberate quit.
    std::function<std::optional<bool>(const std::string&, std::int32_t, std::int64_t, std::set<std::string>&)> report =
        [](const std::string&, std::int32_t, std::int64_t, std::set<std::string>&) { return std::optional<bool>(false); };
    std::vector<std::pair<double, std::vector<std::string>>> launches;
    std::vector<std::pair<std::int32_t, int>> signals;
    // One entry for each pause, so its size counts the polls a routine waited through, and total()
    // gives the virtual time spent.
    std::vector<double> sleeps;
    std::filesystem::path executable;
    std::filesystem::path temporary;

    // Applies the planned deaths that are due. The small tolerance is needed because now is a sum
    // of doubles and may fall a hair short of the planned moment, which would delay a death by a
    // whole poll.
    void settle() {
        for (auto& [pid, p] : table)
            if (p.alive && p.deathAt && now >= *p.deathAt - 1e-9) p.alive = false;
    }
    bool isAlive(std::int32_t pid) override {
        settle();
        // Checked before the table: such a process counts as alive although it cannot be
        // signalled, and no planned death can end it.
        if (othersProcesses.contains(pid)) return true;
        auto it = table.find(pid);
        return it != table.end() && it->second.alive;
    }
    // Gives null for a process that is already gone. Otherwise the handle takes the generation of
    // this moment, which is what later exposes a reuse of the pid.
    std::unique_ptr<Supervisor::WatchedProcess> watch(std::int32_t pid) override {
        if (!isAlive(pid)) return nullptr;
        return std::make_unique<FakeWatched>(*this, pid, table[pid].generation);
    }
    // When set, it replaces the default listing altogether, including the supervisor's own line.
    std::function<std::string()> snapshot;
    std::string psSnapshot() override {
        if (snapshot) return snapshot();
        std::string out = "    1 /sbin/init\n";
        if (appRunsAt(now)) out += "  500 /Applications/Marlow.app/Contents/MacOS/Marlow\n";
        // The supervisor itself runs from the app's executable and is listed at all times. A
        // routine that did not leave out ownPid(), 900, would take itself for the running app and
        // would not launch anything.
        out += "  900 /Applications/Marlow.app/Contents/MacOS/Marlow --supervise-relaunch --app /Applications/Marlow.app\n";
        return out;
    }
    std::int32_t ownPid() override { return 900; }
    // Only records the command with its virtual time; nothing starts. The launcher goes in front,
    // so an entry compares directly with a full command line such as kOpenApp.
    void launch(const std::string& launcher, const std::vector<std::string>& arguments) override {
        std::vector<std::string> all{launcher};
        all.insert(all.end(), arguments.begin(), arguments.end());
        launches.emplace_back(now, all);
    }
    // The order matters to the tests: the pause is recorded first, then time moves, then due
    // deaths take effect, and only then does onSleep run. A hook therefore sees a count that
    // includes the current pause, and finds a process that died during it already dead.
    void sleep(double seconds) override {
        ASSERT_LT(sleeps.size(), 100'000u) << "the routine does not end";
        sleeps.push_back(seconds);
        now += seconds;
        settle();
        onSleep(*this);
    }
    // Rounds to the nearest millisecond, while wallSeconds() cuts to whole seconds after a tiny
    // nudge, so a sum such as 8.9999999999 still reads as 9.
    std::int64_t uptimeMilliseconds() override { return uptimeBase + std::int64_t(now * 1000 + 0.5); }
    std::int64_t wallSeconds() override { return wallBase + std::int64_t(now + 1e-9); }
    std::optional<std::string> bundleIdentifier() override { return "com.marlow.Marlow"; }
    // Passes everything but the bundle identifier to the script; a test that needs the identifier
    // supplies its own.
    std::optional<bool> hasCrashReport(const std::string& folder, std::int32_t pid, const std::string&,
                                       std::int64_t newerThan, std::set<std::string>& seen) override {
        return report(folder, pid, newerThan, seen);
    }
    std::filesystem::path executablePath() override { return executable; }
    std::filesystem::path temporaryFolder() override { return temporary; }

    double total() const {
        double t = 0;
        for (double s : sleeps) t += s;
        return t;
    }
};

// Compares the generation as well as the pid. FakeHost::isAlive() looks at the number alone and
// would say yes for a newcomer.
bool FakeWatched::isAlive() const {
    host_.settle();
    auto it = host_.table.find(pid_);
    return it != host_.table.end() && it->second.generation == generation_ && it->second.alive;
}

void FakeWatched::signal(int signal) const {
    auto it = host_.table.find(pid_);
    if (it == host_.table.end() || it->second.generation != generation_ || !it->second.alive) return;
    // Recorded only after the checks above, so signals lists what reached the watched process,
    // including signals it then ignored.
    host_.signals.emplace_back(pid_, signal);
    // A signal without an entry, or with an empty one, leaves the process alive. One that kills
    // may bring a planned death forward but not put it off: with a death planned at 141.5 s, a
    // signal at 120 s with a delay of 1 s moves it to 121 s.
    if (auto d = it->second.diesAfter.find(signal); d != it->second.diesAfter.end() && d->second)
        if (!it->second.deathAt || *it->second.deathAt > host_.now + *d->second) it->second.deathAt = host_.now + *d->second;
}

const std::vector<std::string> kOpenApp{"/usr/bin/open", "/Applications/Marlow.app"};

// Filled by position, so the order of the fields matters. The tests rest on these values: 0.25 s
// between exit polls, 0.5 s between looks for a crash report, 2.5 s after a launch, 2 s between
// probation checks, 3 s between polls of a live app, then 40 exit polls and 12 launch attempts.
Supervisor::Timings timings() { return {0.25, 0.5, 2.5, 2.0, 3.0, 40, 12}; }

// Takes the arguments from RollbackRunner itself, so the tests check when a rollback is started
// and for which payload and build, not how its arguments are spelled.
std::vector<std::string> rollbackLaunch(const std::filesystem::path& payload, std::int64_t build) {
    std::vector<std::string> out{"/usr/bin/open"};
    auto args = RollbackRunner::rollbackArguments(payload, "/Applications/Marlow.app", build);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// Drops the times, for tests that care only about which commands ran and in what order.
std::vector<std::vector<std::string>> launched(const FakeHost& host) {
    std::vector<std::vector<std::string>> out;
    for (const auto& [t, args] : host.launches) out.push_back(args);
    return out;
}

}  // namespace supervisorruntests

using namespace supervisorruntests;

// ---------------------------------------------------------------------------------------------
// Relaunch supervisor

TEST(RelaunchSupervisor, WaitsForOldCopiesThenLaunchesUntilTheAppRuns) {
    FakeHost host;
    host.table[55].deathAt = 1.0;       // quits after four pauses
    host.othersProcesses.insert(66);    // another user's process never quits: 40 pauses
    // 13.5 s is the end of the pause after the launch at 11 s. The look before the launch finds
    // nothing, the one after it finds the app, and so there is exactly one launch.
    host.appRunsAt = [](double t) { return t >= 10.0 + 1.0 + 2.5; };  // up after the first launch
    // The pids are waited for in turn, each with its own 40 polls: 55 costs 4 pauses (1 s) and 66
    // all 40 (10 s), which puts the launch at 11 s. The identifiers 0 and -3 name no process to
    // wait for and cost nothing.
    Supervisor::RelaunchJob job{"/Applications/Marlow.app", {0, -3, 55, 66}, std::nullopt, 72, "/usr/bin/open", 0};
    Supervisor::runRelaunch(job, timings(), host);
    ASSERT_EQ(host.launches.size(), 1u);
    EXPECT_DOUBLE_EQ(host.launches[0].first, 11.0);
    EXPECT_EQ(host.launches[0].second, kOpenApp);
    EXPECT_DOUBLE_EQ(host.total(), 11.0 + 2.5);  // no watch without a payload
}

TEST(RelaunchSupervisor, CountsOfZeroSkipTheirPhases) {
    FakeHost host;
    host.table[55];  // alive throughout
    host.appRunsAt = [](double) { return true; };
    auto t = timings();
    // Without exit polls the live process 55 is not waited for at all. The app is already in the
    // listing, so the launch phase ends before its first launch as well.
    t.exitPolls = 0;
    Supervisor::runRelaunch({"/Applications/Marlow.app", {55}, std::nullopt, 72, "/usr/bin/open", 0}, t, host);
    EXPECT_TRUE(host.sleeps.empty());
    EXPECT_TRUE(host.launches.empty());  // someone else already started it

    FakeHost never;
    t = timings();
    t.relaunchAttempts = 0;
    Supervisor::runRelaunch({"/Applications/Marlow.app", {}, std::nullopt, 72, "/usr/bin/open", 0}, t, never);
    EXPECT_TRUE(never.launches.empty());

    FakeHost down;  // the app never comes up: every attempt launches
    // No copy to wait for and an app that stays down: the attempts run out after 12 launches, so
    // the loop ends even when nothing helps.
    Supervisor::runRelaunch({"/Applications/Marlow.app", {}, std::nullopt, 72, "/usr/bin/open", 0}, timings(), down);
    EXPECT_EQ(down.launches.size(), 12u);
}

// With a rollback copy at hand, the supervisor keeps checking after the launch. It rolls back only
// if the copy is still there at the end of the watch and nothing is running; a copy that vanishes
// ends the watch without a rollback.
TEST(RelaunchSupervisor, WatchOfABuildUnderProbation) {
    testsupport::TempDir dir;
    const auto payload = dir / ".Marlow-rollback.app";
    struct Case {
        std::int64_t waits;
        bool appRunsAtEnd;
        std::optional<double> payloadGoneAt;
        bool payloadIsFile;
        double watched;
        bool rollback;
    };
    // The watch lasts waits times 2 s, so 72 gives 144 s, but even 0 waits leave one check and 2
    // s. A payload that is a plain file instead of a bundle folder means no watch and no rollback.
    const Case cases[] = {
        {0, false, std::nullopt, false, 2.0, true},
        {1, false, std::nullopt, false, 2.0, true},
        {72, false, std::nullopt, false, 144.0, true},
        {72, true, std::nullopt, false, 144.0, false},
        {72, false, 20.0, false, 18.0, false},  // gone at the check after 20.5 s
        {72, false, std::nullopt, true, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waits);
        // Each case starts clean, since the previous one may have left a folder where this one
        // needs a file.
        std::filesystem::remove_all(payload);
        if (c.payloadIsFile) dir.write(payload.filename().string(), "x");
        else std::filesystem::create_directories(payload);
        FakeHost host;
        // Down at time 0, so that the launch happens, and up at 2.5 s, so that the launch phase
        // ends. Unless the case keeps the app running, it is gone from 3 s on and the first check
        // at 4.5 s already misses it.
        host.appRunsAt = [&](double t) { return t > 0 && (c.appRunsAtEnd || t < 3); };
        // Checks fall at 2.5 s plus multiples of 2 s. The first one at or after 20 s is at 20.5 s,
        // which makes 18 s of watching.
        if (c.payloadGoneAt) host.onSleep = [&](FakeHost& h) {
            if (h.now >= *c.payloadGoneAt) std::filesystem::remove_all(payload);
        };
        platform::testkit::ScopedLogCapture logs;
        auto t = timings();
        // A single attempt fixes the launch phase at one pause of 2.5 s, which is taken off the
        // total below.
        t.relaunchAttempts = 1;
        Supervisor::runRelaunch({"/Applications/Marlow.app", {}, payload, c.waits, "/usr/bin/open", 57}, t, host);
        const double launchPhase = 2.5;
        EXPECT_DOUBLE_EQ(host.total() - launchPhase, c.watched);
        std::vector<std::vector<std::string>> expected{kOpenApp};
        if (c.rollback) expected.push_back(rollbackLaunch(payload, 57));
        EXPECT_EQ(launched(host), expected);
        EXPECT_EQ(logs.contains("supervisor: build 57 never confirmed and nothing is running; rolling back"), c.rollback);
    }
}

// ---------------------------------------------------------------------------------------------
// Crash-watch supervisor

namespace supervisorruntests {

// One app, pid 100, under crash watch, with all of the job's files in a temporary folder. By
// default there is no rollback copy, deaths under 20 s count as young, and a crash needs a report;
// tests change these fields before run().
struct CrashFixture {
    testsupport::TempDir dir;
    FakeHost host;
    Supervisor::CrashJob job;
    platform::testkit::ScopedLogCapture logs;

    CrashFixture() {
        job.pid = 100;
        job.cleanFlag = (dir / "marlow-clean-100").string();
        job.attempts = (dir / "marlow-relaunch-attempts.com.marlow.Marlow").string();
        job.app = "/Applications/Marlow.app";
        job.minimumLifetime = 20;
        job.build = 57;
        job.beat = (dir / "marlow-beat-100").string();
        job.hangRecord = (dir / "marlow-hang-restart.com.marlow.Marlow").string();
        job.reports = (dir / "reports").string();
        // Creates the live process. Without this entry the watch would find nothing to follow and
        // go straight to the death handling.
        host.table[100];
    }
    // Takes an absolute virtual time. The watch notices the death only at its next 3 s poll, so a
    // death at 5 s is handled at 6 s.
    void diesAt(double t) { host.table[100].deathAt = t; }
    std::string attempts() { return platform::Files::read(job.attempts).value_or("<none>"); }
    // Writes the heartbeat as the app would: when the writer last ran and when the last
    // acknowledgement came, both in uptime milliseconds. No test renews it during the run, so it
    // ages as virtual time passes.
    void beat(std::int64_t writerUptime, std::int64_t ackUptime) {
        auto record = LivenessPolicy::encode({100, writerUptime, ackUptime});
        ASSERT_TRUE(CrashWatchFiles::replace(*job.beat, *record));
    }
    // Turns virtual seconds into the uptime used in beat records: 30 s becomes 5,030,000 ms.
    std::int64_t uptimeAt(double t) const { return host.uptimeBase + std::int64_t(t * 1000); }
    // Counts messages, not occurrences, to show that a warning was given once and not at every
    // poll.
    std::size_t messageCount(const std::string& text) {
        std::size_t n = 0;
        for (const auto& m : logs.sink().messages()) n += m.find(text) != std::string::npos;
        return n;
    }
    void run() { Supervisor::runCrashWatch(job, timings(), host); }
};

}  // namespace supervisorruntests

TEST(CrashWatch, OrderlyQuitTakesTheFlagAndEnds) {
    CrashFixture f;
    f.diesAt(9.0);
    // The flag exists from the start, yet the watch still runs for the full 9 s: it is looked at
    // only once the process has died.
    CrashWatchFiles::touch(f.job.cleanFlag);
    f.run();
    EXPECT_FALSE(CrashWatchFiles::exists(f.job.cleanFlag));
    EXPECT_TRUE(f.host.launches.empty());
    EXPECT_TRUE(f.logs.sink().messages().empty());
    EXPECT_DOUBLE_EQ(f.host.total(), 9.0);  // polls of 3 s while alive
}

TEST(CrashWatch, DeathWithoutACrashReportIsADeliberateQuit) {
    CrashFixture f;
    f.diesAt(30.0);
    std::vector<std::int64_t> asked;
    f.host.report = [&](const std::string&, std::int32_t pid, std::int64_t since, std::set<std::string>&) {
        EXPECT_EQ(pid, 100);
        asked.push_back(since);
        return std::optional<bool>(false);
    };
    f.run();
    // The report may appear late, so the watch asks 30 times at 0.5 s intervals before it gives
    // up. That is the 15 s added to the 30 s of life in the total below.
    EXPECT_EQ(asked.size(), 30u);
    EXPECT_EQ(asked.front(), f.host.wallBase + 30 - 30);  // reports up to 30 s older than the wait count
    EXPECT_TRUE(f.logs.contains("watchdog: no crash report for the dead pid — treating this as a deliberate quit"));
    EXPECT_TRUE(f.host.launches.empty());
    // A deliberate quit must not be counted as a crash, or a few of them would add up to a storm.
    EXPECT_EQ(f.attempts(), "<none>");
    EXPECT_DOUBLE_EQ(f.host.total(), 30.0 + 15.0);
}

TEST(CrashWatch, CrashReportAgeDecidesThroughTheProbe) {
    // Reports written 20 s and 40 s before the wait began: only the younger one counts.
    for (int age : {20, 40}) {
        SCOPED_TRACE(age);
        CrashFixture f;
        // The probe compares real file times, so here the fake wall clock has to start at the real
        // time.
        f.host.wallBase = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        f.diesAt(30.0);
        const auto report = f.dir.write("reports/Marlow-100.ips",
                                        "{\"bundleID\":\"com.marlow.Marlow\",\"bug_type\":\"309\"}\n{\"pid\":100,\"exception\":{\"signal\":11}}\n");
        // The wait begins at 30 s, and reports count from 30 s before that, which is the start of
        // the run. Age 20 puts the file 10 s after the start, so it counts; age 40 puts it 10 s
        // before, so it does not.
        const auto written = std::chrono::system_clock::now() + std::chrono::seconds(30 - age);
        // File times may use another epoch than the system clock, so the distance from now is
        // carried over instead of the time itself.
        std::filesystem::last_write_time(report, std::filesystem::file_time_type::clock::now() +
                                                     (written - std::chrono::system_clock::now()));
        // Here the real probe answers in place of the script, with the folder, time limit and set
        // of seen files that the supervisor passes.
        f.host.report = [](const std::string& folder, std::int32_t pid, std::int64_t since, std::set<std::string>& seen) {
            return CrashReportProbe::hasReport(folder, pid, "com.marlow.Marlow",
                                               platform::WallTime(std::chrono::seconds(since)), seen);
        };
        f.run();
        // A death at 30 s is past the minimum lifetime of 20 s, so a recognised crash is
        // relaunched even without a rollback copy.
        EXPECT_EQ(f.host.launches.size(), age == 20 ? 1u : 0u);
    }
}

TEST(CrashWatch, YoungDeathsAreRelaunchedOnlyWithARollbackCopy) {
    struct Case {
        double deathAt;
        bool payload;
        bool relaunched;
    };
    // Five seconds is below the minimum lifetime of 20, twenty-five is above it. A young death is
    // relaunched only if a rollback copy exists to fall back on should the crashes go on.
    for (const auto& c : {Case{5.0, false, false}, Case{25.0, false, true}, Case{5.0, true, true}}) {
        SCOPED_TRACE(c.deathAt);
        CrashFixture f;
        f.job.reports.reset();  // every unclean death counts as a crash
        if (c.payload) {
            f.job.payload = f.dir / ".Marlow-rollback.app";
            std::filesystem::create_directories(*f.job.payload);
        }
        f.diesAt(c.deathAt);
        f.run();
        // The death is recorded even when no relaunch follows. A death at 5 s is noticed at 6 s
        // and leaves 1000006, without a line break.
        EXPECT_EQ(f.attempts(), std::to_string(f.host.wallSeconds()));
        EXPECT_EQ(launched(f.host), c.relaunched ? std::vector<std::vector<std::string>>{kOpenApp}
                                                 : std::vector<std::vector<std::string>>{});
    }
}

TEST(CrashWatch, TheFourthCrashInTwoMinutesIsAStorm) {
    struct Case {
        std::vector<std::int64_t> earlierAgo;
        bool payload;
        bool storm;
    };
    // This death counts too: three earlier ones inside the window make four and a storm, while two
    // make three and a normal relaunch. In a storm the rollback copy is started if there is one,
    // and otherwise nothing at all.
    const Case cases[] = {
        {{10, 20, 30}, true, true},
        {{10, 20, 30}, false, true},
        {{10, 20, 120}, true, false},  // an entry exactly 120 s old has left the window
        {{10, 20}, true, false},
    };
    for (const auto& c : cases) {
        CrashFixture f;
        f.job.reports.reset();
        f.diesAt(30.0);
        // The death at 30 s falls exactly on a poll, so the recorded time is the time of death
        // itself and the ages below are exact.
        const std::int64_t now = f.host.wallBase + 30;
        std::vector<std::string> lines;
        for (auto ago : c.earlierAgo) lines.push_back(std::to_string(now - ago));
        lines.insert(lines.begin() + 1, {"12 34", "99\r", "abc", ""});  // unreadable lines never count
        ASSERT_TRUE(CrashWatchFiles::replace(f.job.attempts, platform::Text::joined(lines, "\n")));
        if (c.payload) {
            f.job.payload = f.dir / ".Marlow-rollback.app";
            std::filesystem::create_directories(*f.job.payload);
        }
        f.run();
        // The rewritten file holds the new death first, then the earlier ones still in the window.
        // Expired and unreadable lines are gone.
        std::vector<std::int64_t> expected{now};
        for (auto ago : c.earlierAgo)
            if (ago < 120) expected.push_back(now - ago);
        EXPECT_EQ(f.attempts(), CrashWatchFiles::attemptsText(expected));
        EXPECT_EQ(f.logs.contains("watchdog: 4 deaths in two minutes; giving up on this build"), c.storm);
        std::vector<std::vector<std::string>> launches;
        if (!c.storm) launches.push_back(kOpenApp);
        else if (c.payload) launches.push_back(rollbackLaunch(*f.job.payload, 57));
        EXPECT_EQ(launched(f.host), launches);
    }
}

TEST(CrashWatch, AppFrozenAfterSettlingIsRestartedOnce) {
    CrashFixture f;
    f.beat(f.uptimeAt(30), f.uptimeAt(29));  // the beat stopped 30 s into the watch
    f.host.table[100].diesAfter[SIGTERM] = 1.0;
    // The clean flag is absent, a reports folder is set and no report exists, yet the app is
    // relaunched: a death the watch caused itself does not go through the crash decision.
    f.run();
    // Polls at 0, 3, ..., 117 judge nothing; the poll at 120 s kills.
    ASSERT_EQ(f.host.signals, (std::vector<std::pair<std::int32_t, int>>{{100, SIGTERM}}));
    EXPECT_TRUE(f.logs.contains("watchdog: app is not responding; restarting it once"));
    ASSERT_EQ(f.host.launches.size(), 1u);
    EXPECT_DOUBLE_EQ(f.host.launches[0].first, 121.0);
    EXPECT_EQ(f.host.launches[0].second, kOpenApp);
    // The record carries the time at which the app was gone, 121 s, not that of the signal. It
    // starts the lockout that keeps a second hang from being restarted too.
    EXPECT_EQ(platform::Files::read(*f.job.hangRecord).value_or(""), std::to_string(f.host.wallBase + 121));
    // The old beat has to go, or the stale record would outlive the process it described.
    EXPECT_FALSE(CrashWatchFiles::exists(*f.job.beat));
    EXPECT_EQ(f.attempts(), "<none>");  // a hang restart is no crash
}

TEST(CrashWatch, FrozenInsideTheLockoutIsLeftAloneWithOneMessage) {
    CrashFixture f;
    f.beat(f.uptimeAt(0), f.uptimeAt(0));
    // Ten minutes before the start. When the frozen app is first judged at 120 s the record is 720
    // s old, and at the last poll before the death it is 897 s old, still inside the lockout. The
    // line break at the end does no harm.
    ASSERT_TRUE(CrashWatchFiles::replace(*f.job.hangRecord, std::to_string(f.host.wallBase - 600) + "\n"));
    f.diesAt(300.0);
    CrashWatchFiles::touch(f.job.cleanFlag);
    f.run();
    EXPECT_TRUE(f.host.signals.empty());
    // The app reads as frozen at each poll from 120 s to 297 s, 60 in all, but only the first one
    // may log.
    EXPECT_EQ(f.messageCount("watchdog: app is frozen again inside the lockout — leaving it alone"), 1u);
    EXPECT_TRUE(f.host.launches.empty());
}

TEST(CrashWatch, KillEscalationAndAnAppThatWillNotDie) {
    {
        CrashFixture f;  // SIGTERM ignored, SIGKILL works
        f.beat(f.uptimeAt(0), f.uptimeAt(0));
        // Only SIGKILL has an entry, so SIGTERM is recorded and ignored. The watch has to send the
        // gentle signal first and the hard one only after that fails.
        f.host.table[100].diesAfter[SIGKILL] = 0.1;
        f.run();
        EXPECT_EQ(f.host.signals, (std::vector<std::pair<std::int32_t, int>>{{100, SIGTERM}, {100, SIGKILL}}));
        EXPECT_EQ(launched(f.host), std::vector<std::vector<std::string>>{kOpenApp});
    }
    {
        CrashFixture f;  // survives both: no record, tried again at the next poll
        f.beat(f.uptimeAt(0), f.uptimeAt(0));
        f.diesAt(141.5);  // after two rounds of SIGTERM and SIGKILL, during a pause
        CrashWatchFiles::touch(f.job.cleanFlag);
        f.run();
        EXPECT_GE(f.messageCount("watchdog: the frozen app did not die; leaving it running and still watching"), 2u);
        // The record is written only once the app is really gone. Written earlier, it would start
        // the lockout and stop the second round that the message count proves.
        EXPECT_FALSE(CrashWatchFiles::exists(*f.job.hangRecord));
        EXPECT_TRUE(f.host.launches.empty());
    }
}

TEST(CrashWatch, APidReusedByAnotherProcessIsNeverSignalled) {
    CrashFixture f;
    f.beat(f.uptimeAt(0), f.uptimeAt(0));  // would read as frozen after 120 s
    f.diesAt(6.0);
    // The hook runs after settle(), so the pid changes hands within the very pause in which the
    // app dies and the watch gets no look at an empty slot. Only the generation can tell it that
    // the app is gone.
    f.host.onSleep = [](FakeHost& h) {
        // The app is gone; a newcomer takes its identifier and lives on.
        if (!h.table[100].alive) h.table[100] = FakeProcess{true, 1, {}, std::nullopt};
    };
    f.job.reports.reset();
    // Lets a death at 6 s be relaunched without a rollback copy, so that the launch below shows
    // the death was noticed.
    f.job.minimumLifetime = 0;
    f.run();
    EXPECT_TRUE(f.host.signals.empty());
    EXPECT_DOUBLE_EQ(f.host.total(), 6.0);
    EXPECT_EQ(launched(f.host), std::vector<std::vector<std::string>>{kOpenApp});  // the crash is handled
}

TEST(CrashWatch, PidZeroGoesStraightToTheDeathHandling) {
    CrashFixture f;
    // No process can be followed under pid 0, so the watch starts with the death, without a single
    // pause. With no minimum lifetime and no reports folder it counts as a crash and is
    // relaunched.
    f.job.pid = 0;
    f.job.reports.reset();
    f.job.minimumLifetime = 0;
    f.run();
    EXPECT_TRUE(f.host.sleeps.empty());
    EXPECT_EQ(launched(f.host), std::vector<std::vector<std::string>>{kOpenApp});
}

// ---------------------------------------------------------------------------------------------
// Uninstall remover

namespace supervisorruntests {
// Builds the least the remover looks at: an Info.plist and an executable. Without an id the plist
// is valid but names no identifier.
std::filesystem::path makeBundle(const testsupport::TempDir& dir, const std::string& name, std::optional<std::string> id) {
    platform::PropertyValue::Dictionary info;
    if (id) info["CFBundleIdentifier"] = *id;
    dir.write(name + "/Contents/Info.plist", platform::PropertyList::toXML(platform::PropertyValue(info)));
    dir.write(name + "/Contents/MacOS/Marlow", "#!");
    return dir / name;
}
}  // namespace supervisorruntests

TEST(UninstallRemover, RemovesOnlyOurBundleOnceNothingRunsFromIt) {
    testsupport::TempDir dir;
    struct Case {
        std::optional<std::string> id;
        bool busy;
        bool removed;
        const char* message;
    };
    // The identifier with a .dev suffix still counts as ours, while a foreign one or none at all
    // is refused without waiting. A busy bundle is looked at for all 40 polls and then left alone.
    const Case cases[] = {
        {"com.marlow.Marlow.dev", false, true, "uninstall: removed "},
        {"com.other.App", false, false, "is not a Marlow bundle; refusing"},
        {std::nullopt, false, false, "is not a Marlow bundle; refusing"},
        {"com.marlow.Marlow", true, false, "uninstall: something is still running from Marlow.app; leaving the bundle in place"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the first one deletes it and the others need another
        // identifier.
        const auto bundle = makeBundle(dir, "Marlow.app", c.id);
        FakeHost host;
        // Something runs from the bundle throughout, or nothing does.
        host.snapshot = [&] { return c.busy ? "  77 " + bundle.string() + "/Contents/MacOS/Marlow\n" : std::string(); };
        platform::testkit::ScopedLogCapture logs;
        Supervisor::runUninstall({4242, bundle, std::nullopt}, timings(), host);
        EXPECT_EQ(host.sleeps.size(), c.busy ? 40u : 0u);  // the app itself had already gone
        EXPECT_EQ(std::filesystem::exists(bundle), !c.removed);
        EXPECT_TRUE(logs.contains(c.message)) << c.message;
    }
}

TEST(UninstallRemover, PreferencesFileIsRemovedForSixtyPassesUnlessRewrittenWithSettings) {
    testsupport::TempDir dir;
    const auto prefs = dir / "com.marlow.Marlow.json";
    struct Case {
        std::function<void(FakeHost&)> onSleep;
        std::size_t sleeps;
        bool left;
        const char* message;
    };
    // Sixty passes have 59 pauses between them, and they all run even though no file exists at the
    // start. An empty rewrite at the third pause is just removed again, but one with a setting
    // stops the routine there, after 3 pauses, and the file stays.
    const Case cases[] = {
        {[](FakeHost&) {}, 59, false, nullptr},
        {[&](FakeHost& h) { if (h.sleeps.size() == 3) platform::Files::writeAtomically(prefs, "{}"); }, 59, false, nullptr},
        {[&](FakeHost& h) { if (h.sleeps.size() == 3) platform::Files::writeAtomically(prefs, "{\"a\":1}"); }, 3, true,
         "uninstall: com.marlow.Marlow.json has been rewritten with settings; leaving it alone"},
        // A file that cannot be taken away (here a folder in its place) is reported after the last pass.
        {[&](FakeHost& h) { if (h.sleeps.size() == 1) std::filesystem::create_directories(prefs / "x"); }, 59, true,
         "uninstall: com.marlow.Marlow.json keeps being rewritten"},
    };
    for (const auto& c : cases) {
        // Earlier cases leave a file or a folder here, which would change how the next one begins.
        std::filesystem::remove_all(prefs);
        FakeHost host;
        host.onSleep = c.onSleep;
        platform::testkit::ScopedLogCapture logs;
        Supervisor::removePrefs(prefs, timings(), host);
        EXPECT_EQ(host.sleeps.size(), c.sleeps);
        EXPECT_EQ(std::filesystem::exists(prefs), c.left);
        if (c.message) {
            EXPECT_TRUE(logs.contains(c.message)) << c.message;
        }
        else EXPECT_TRUE(logs.sink().messages().empty());
    }
}

TEST(UninstallRemover, StagingFolderGoesOnlyWhenTheRemoverRunsFromOne) {
    testsupport::TempDir dir;
    const auto t = dir / "tmp";
    std::filesystem::create_directories(t);
    std::filesystem::create_directory_symlink(t, dir / "tmp-link");
    struct Case {
        std::string folder;
        bool removed;
    };
    // Lying in the temporary folder is not enough: only the folder with the marlow-uninstall- name
    // goes, and it goes whole, not just the bundle in it.
    for (const auto& c : {Case{"marlow-uninstall-X", true}, Case{"other", false}}) {
        const auto staged = makeBundle(dir, "tmp/" + c.folder + "/Marlow.app", "com.marlow.Marlow");
        FakeHost host;
        host.temporary = dir / "tmp-link";  // reached through a link: both sides are resolved
        host.executable = std::filesystem::canonical(staged / "Contents/MacOS/Marlow");
        // Pid 1 is not in the fake table, so the app counts as gone, and with neither bundle nor
        // preferences to remove only the clean-up of the remover's own copy is left.
        Supervisor::runUninstall({1, std::nullopt, std::nullopt}, timings(), host);
        EXPECT_EQ(std::filesystem::exists(t / c.folder), !c.removed) << c.folder;
    }
    FakeHost installed;
    installed.temporary = t;
    installed.executable = makeBundle(dir, "Applications/Marlow.app", "com.marlow.Marlow") / "Contents/MacOS/Marlow";
    // An executable outside the temporary folder is an installed app, and deleting it would remove
    // the program itself.
    Supervisor::removeSelfIfDetached(installed);
    EXPECT_TRUE(std::filesystem::exists(installed.executable));
}

TEST(UninstallRemover, AnAppThatOutlivesTheWaitKeepsEverything) {
    testsupport::TempDir dir;
    const auto bundle = makeBundle(dir, "Marlow.app", "com.marlow.Marlow");
    const auto prefs = dir.write("com.marlow.Marlow.json", "{}");
    FakeHost host;
    // Alive throughout, so the wait uses up its 40 polls. The preferences hold only "{}" and would
    // otherwise be removed, which shows that the remover stops before touching anything.
    host.table[4242];
    platform::testkit::ScopedLogCapture logs;
    Supervisor::runUninstall({4242, bundle, prefs}, timings(), host);
    EXPECT_EQ(host.sleeps.size(), 40u);
    EXPECT_TRUE(std::filesystem::exists(bundle));
    EXPECT_TRUE(std::filesystem::exists(prefs));
    EXPECT_TRUE(logs.contains("uninstall: pid 4242 is still alive; leaving the bundle in place"));
}

}  // namespace supervisor_run_tests
