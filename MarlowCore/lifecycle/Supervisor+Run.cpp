// The three supervisor routines: relaunch, crash watch and uninstall remover.
#include <signal.h>

#include <algorithm>

#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/LivenessPolicy.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle::Supervisor {

namespace {

const platform::Log& supervisorLog() {
    static const platform::Log log("update");
    return log;
}

// Excludes this supervisor's own pid. instanceIsRunning also passes over the relaunch and
// crash-watch supervisors, so true means a copy of the app itself runs from this path.
bool appRuns(const std::filesystem::path& app, Host& host) {
    return instanceIsRunning(host.psSnapshot(), app.string(), {host.ownPid()});
}

constexpr std::int64_t attemptsWindowSeconds = 120;
// Together with the pause below, a crash report gets 30 x 0.5 = 15 seconds to turn up.
constexpr int reportChecks = 30;
constexpr double reportCheckPause = 0.5;
constexpr std::int64_t reportAgeSeconds = 30;
// A frozen app gets 6 x 0.5 = 3 seconds to leave after SIGTERM, then 25 x 0.2 = 5 seconds to
// vanish after SIGKILL.
constexpr int termGraceChecks = 6;
constexpr double termGracePause = 0.5;
constexpr int killChecks = 25;
constexpr double killPause = 0.2;
constexpr int prefsPasses = 60;

}  // namespace

void run(const Mode& mode, const Timings& timings) { run(mode, timings, Host::live()); }

void run(const Mode& mode, const Timings& timings, Host& host) {
    std::visit(
        [&](const auto& job) {
            using J = std::decay_t<decltype(job)>;
            // The last branch takes whatever is neither of the first two, so a new alternative in
            // Mode needs its own test here, or it is passed to runUninstall.
            if constexpr (std::is_same_v<J, RelaunchJob>) runRelaunch(job, timings, host);
            else if constexpr (std::is_same_v<J, CrashJob>) runCrashWatch(job, timings, host);
            else runUninstall(job, timings, host);
        },
        mode);
}

// ---------------------------------------------------------------------------------------------
// Relaunch

void runRelaunch(const RelaunchJob& job, const Timings& timings, Host& host) {
    // 1. The old copies exit.
    for (auto pid : job.pids) {
        // Zero and negative numbers name process groups to kill(), not one process, so they are
        // skipped. The poll budget is per pid: with 10 polls of 0.5 seconds, three stuck copies
        // take up to 15 seconds. Running out of polls is no error; the next step looks again.
        if (pid <= 0 || timings.exitPolls == 0) continue;
        for (std::int64_t sleeps = 0; sleeps < timings.exitPolls && host.isAlive(pid); ++sleeps) host.sleep(timings.exitPoll);
    }
    // 2. No copy is left.
    for (std::int64_t i = 0; i < timings.exitPolls; ++i) {
        // Searches by path instead of pid, which also finds copies the job did not list. If one
        // outlasts the budget, step 3 sees it running and launches nothing.
        if (!appRuns(job.app, host)) break;
        host.sleep(timings.exitPoll);
    }
    // 3. The app comes up.
    for (std::int64_t i = 0; i < timings.relaunchAttempts; ++i) {
        // Checked before each launch, so a copy that is already up, or that came up during the
        // last pause, is not opened a second time.
        if (appRuns(job.app, host)) break;
        host.launch(job.launcher, {job.app.string()});
        host.sleep(timings.relaunchRetry);
    }
    // 4. A build under probation confirms itself by taking its rollback copy away.
    if (!job.payload) return;
    // A wait count of 0, 1 or less still gives the build one full poll before it is judged.
    const std::int64_t polls = job.waits < 2 ? 1 : job.waits;
    for (std::int64_t used = 0;;) {
        if (!CrashWatchFiles::isDirectory(*job.payload)) return;
        host.sleep(timings.supervisePoll);
        // With polls at 3 the loop sleeps three times, looking for the payload before each sleep;
        // the third sleep leads on to the final decision below.
        if (++used < polls) continue;
        // Rollback needs both signs: the payload folder is still there and no copy runs. A build
        // that is running but has not confirmed itself is left alone.
        if (CrashWatchFiles::isDirectory(*job.payload) && !appRuns(job.app, host)) {
            supervisorLog().log("supervisor: build %ld never confirmed and nothing is running; rolling back", job.build);
            host.launch(job.launcher, RollbackRunner::rollbackArguments(*job.payload, job.app, job.build));
        }
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Crash watch

std::vector<std::int64_t> pruneAttempts(const std::vector<std::string>& lines, std::int64_t now, std::int64_t window) {
    std::vector<std::int64_t> kept;
    // Lines that are not numbers are dropped. The bound is exclusive: with now 1000 and window
    // 120, 881 stays and 880 goes. The wider type keeps the subtraction from overflowing on
    // extreme values.
    for (const auto& line : lines)
        if (auto t = platform::Text::decimalInt64(line); t && __int128(*t) > __int128(now) - window) kept.push_back(*t);
    return kept;
}

// The list includes the death being handled, so the fourth death inside the window is the first to
// count as a storm.
bool isStorm(const std::vector<std::int64_t>& attempts) { return attempts.size() > 3; }

// Takes the absence of a crash report as the sign of a deliberate kill. Only a full run of checks
// that each find nothing gives true; no reports folder, no bundle identifier or an unreadable
// folder gives false, and the death is then handled as a crash.
bool wasDeliberatelyKilled(const CrashJob& job, Host& host) {
    if (!job.reports) return false;
    auto id = host.bundleIdentifier();
    if (!id || id->empty()) return false;
    // Fixed before the polling starts, so the cut-off does not move forward while the checks go
    // on.
    const std::int64_t since = host.wallSeconds() - reportAgeSeconds;
    // One set serves all checks, so what the host records in it during one check is still there
    // for the next.
    std::set<std::string> seen;
    for (int check = 0; check < reportChecks; ++check) {
        auto found = host.hasCrashReport(*job.reports, job.pid, *id, since, seen);
        if (!found || *found) return false;
        host.sleep(reportCheckPause);
    }
    return true;
}

// Returns true only after the frozen app has died and a launch has been requested; the caller then
// ends its watch. Each false means "keep watching", whether the app is healthy, locked out or
// would not die.
bool hangKillIfFrozen(const CrashJob& job, std::int64_t watchedForSeconds, const WatchedProcess& app, Host& host,
                      bool& loggedLockout) {
    if (!job.beat || !job.hangRecord || job.pid <= 0) return false;
    const std::int64_t nowUptime = host.uptimeMilliseconds();
    std::optional<Beat> beat;
    // A beat file that cannot be read leaves the beat empty, and the verdict is still asked, with
    // the watched time to go by.
    if (auto bytes = CrashWatchFiles::read(*job.beat)) beat = LivenessPolicy::decode(*bytes, job.pid);
    if (LivenessPolicy::verdict(beat, nowUptime, watchedForSeconds, false, LivenessPolicy::frozenAfterSeconds,
                                LivenessPolicy::settleSeconds) != LivenessPolicy::Verdict::frozen)
        return false;

    std::optional<std::int64_t> last;
    // The record holds the time of the last hang restart and is a file because each restart ends
    // this supervisor's watch; the lockout has to outlive it.
    if (auto text = CrashWatchFiles::read(*job.hangRecord)) last = CrashWatchFiles::hangRecordTime(*text);
    if (!LivenessPolicy::mayRestart(last, host.wallSeconds(), LivenessPolicy::restartLockoutSeconds)) {
        if (!loggedLockout) {
            loggedLockout = true;
            supervisorLog().error("watchdog: app is frozen again inside the lockout — leaving it alone");
        }
        return false;
    }
    supervisorLog().error("watchdog: app is not responding; restarting it once");
    // SIGTERM comes first to let the app shut down by itself; SIGKILL, which a process cannot
    // catch or ignore, follows only if it is still there after the grace period.
    app.signal(SIGTERM);
    for (int i = 0; i < termGraceChecks && app.isAlive(); ++i) host.sleep(termGracePause);
    if (app.isAlive()) {
        app.signal(SIGKILL);
        for (int i = 0; i < killChecks && app.isAlive(); ++i) host.sleep(killPause);
    }
    // Launching now would put a second copy beside the stuck one. The hang record is not written
    // either, so a later poll may try again.
    if (app.isAlive()) {
        supervisorLog().error("watchdog: the frozen app did not die; leaving it running and still watching");
        return false;
    }
    (void)CrashWatchFiles::replace(*job.hangRecord, std::to_string(host.wallSeconds()));
    // Deleted before the launch, so the old process's beat is not left behind and a beat written
    // by the new one is not deleted by mistake.
    CrashWatchFiles::remove(*job.beat);
    host.launch(job.launcher, {job.app.string()});
    return true;
}

void runCrashWatch(const CrashJob& job, const Timings& timings, Host& host) {
    // Two clocks are read: wall time measures the app's lifetime and dates its death, while uptime
    // measures how long it was watched, so machine sleep does not count towards a hang.
    const std::int64_t started = host.wallSeconds();
    const std::int64_t startUptime = host.uptimeMilliseconds();
    // The app is pinned now: should its identifier be reused once it has gone, the newcomer is
    // neither judged nor signalled.
    if (auto app = job.pid > 0 ? host.watch(job.pid) : nullptr) {
        bool loggedLockout = false;
        while (app->isAlive()) {
            const std::int64_t watched = std::max<std::int64_t>(0, host.uptimeMilliseconds() - startUptime) / 1000;
            // The restart has already been done here, so this exit skips the clean flag and the
            // death count below.
            if (hangKillIfFrozen(job, watched, *app, host, loggedLockout)) return;
            host.sleep(timings.crashPoll);
        }
    }
    // Taken before the search for a crash report, which can last 15 seconds and would otherwise
    // make the app's lifetime look longer.
    const std::int64_t now = host.wallSeconds();

    if (CrashWatchFiles::exists(job.cleanFlag)) {
        // The flag is good for one exit. Left in place, it would make the next crash look like a
        // clean quit.
        CrashWatchFiles::remove(job.cleanFlag);
        return;
    }
    if (wasDeliberatelyKilled(job, host)) {
        supervisorLog().log("watchdog: no crash report for the dead pid — treating this as a deliberate quit");
        return;
    }
    // This death goes first, followed by the earlier ones still inside the window, and the list is
    // written back for the next watcher before any decision to relaunch.
    std::vector<std::int64_t> attempts{now};
    const auto earlier = pruneAttempts(CrashWatchFiles::lines(CrashWatchFiles::read(job.attempts).value_or("")), now,
                                       attemptsWindowSeconds);
    attempts.insert(attempts.end(), earlier.begin(), earlier.end());
    (void)CrashWatchFiles::replace(job.attempts, CrashWatchFiles::attemptsText(attempts));

    if (!isStorm(attempts)) {
        // With a minimum lifetime of 10, an app that died after 4 seconds is not reopened, unless
        // a payload exists: then it is relaunched, so repeated deaths can add up to a storm and
        // trigger the rollback below.
        if (now - started < job.minimumLifetime && !job.payload) return;
        host.launch(job.launcher, {job.app.string()});
        return;
    }
    supervisorLog().error("watchdog: %ld deaths in two minutes; giving up on this build", std::int64_t(attempts.size()));
    if (job.payload && CrashWatchFiles::isDirectory(*job.payload))
        host.launch(job.launcher, RollbackRunner::rollbackArguments(*job.payload, job.app, job.build));
}

// ---------------------------------------------------------------------------------------------
// Uninstall remover

bool isOurs(const std::filesystem::path& bundle) {
    // Decides whether the bundle may be deleted, so each failure, from an unreadable file to a
    // missing identifier, answers no.
    auto bytes = CrashWatchFiles::read(bundle / "Contents/Info.plist");
    if (!bytes) return false;
    auto info = platform::PropertyList::parse(*bytes);
    const auto* dictionary = info ? info->dictionaryValue() : nullptr;
    if (!dictionary) return false;
    auto it = dictionary->find("CFBundleIdentifier");
    if (it == dictionary->end() || !it->second.stringValue()) return false;
    return isOurBundleID(std::string_view(*it->second.stringValue()));
}

void removeBundle(const std::filesystem::path& bundle, const Timings& timings, Host& host) {
    // Takes a new process snapshot on each call; a stored one would never show the processes
    // leaving.
    auto busy = [&] { return anyProcessRunning(host.psSnapshot(), bundle, host.ownPid()); };
    for (std::int64_t i = 0; i < timings.exitPolls && busy(); ++i) host.sleep(timings.exitPoll);
    // The loop above ends either when the bundle is idle or when the polls run out, so the state
    // is asked once more.
    if (busy()) {
        supervisorLog().error("uninstall: something is still running from %{public}s; leaving the bundle in place",
                              bundle.filename().string());
        return;
    }
    if (!isOurs(bundle)) {
        supervisorLog().error("uninstall: %{public}s is not a Marlow bundle; refusing", bundle.filename().string());
        return;
    }
    // The error_code form reports a failed removal instead of throwing, so the uninstall still
    // goes on to the preferences and its own folder.
    std::error_code ec;
    std::filesystem::remove_all(bundle, ec);
    if (ec) supervisorLog().error("uninstall: could not remove the bundle: %{public}s", ec.message());
    else supervisorLog().log("uninstall: removed %{public}s", bundle.string());
}

// Deletes the file repeatedly, because a process may write it back after the first removal.
void removePrefs(const std::filesystem::path& file, const Timings& timings, Host& host) {
    for (int pass = 1; pass <= prefsPasses; ++pass) {
        if (auto text = CrashWatchFiles::read(file)) {
            auto values = platform::PropertyJSON::decode(*text);
            // A non-empty dictionary ends the job and keeps the file, on the first pass too. An
            // empty dictionary or text that does not decode is removed.
            if (values && values->dictionaryValue() && !values->dictionaryValue()->empty()) {
                supervisorLog().log("uninstall: %{public}s has been rewritten with settings; leaving it alone",
                                    file.filename().string());
                return;
            }
        }
        CrashWatchFiles::remove(file);
        // The last pass checks the result instead of sleeping, so 60 passes make 59 pauses.
        if (pass == prefsPasses) {
            if (CrashWatchFiles::exists(file))
                supervisorLog().error("uninstall: %{public}s keeps being rewritten", file.filename().string());
            return;
        }
        host.sleep(timings.prefsPoll);
    }
}

void removeSelfIfDetached(Host& host) {
    std::error_code ec;
    // The executable path has its symbolic links resolved, so the temporary folder must be
    // resolved too, or the text comparison below would miss.
    const auto folder = std::filesystem::canonical(host.temporaryFolder(), ec);
    if (ec) return;
    const auto executable = host.executablePath();
    if (executable.empty()) return;
    const std::string t = folder.string();
    std::filesystem::path current = executable;
    // Climbs to the ancestor directly inside the temporary folder: with /t as that folder,
    // /t/marlow-uninstall-1/a/b ends at /t/marlow-uninstall-1. From anywhere else it stops near
    // the root, and the next test returns without deleting.
    while (current.parent_path().string() != t && std::distance(current.begin(), current.end()) >= 2 &&
           current.parent_path() != current)
        current = current.parent_path();
    if (current.parent_path().string() != t) return;
    if (current.filename().string().starts_with(stagingPrefix)) std::filesystem::remove_all(current, ec);
}

void runUninstall(const UninstallJob& job, const Timings& timings, Host& host) {
    for (std::int64_t i = 0; i < timings.exitPolls; ++i) {
        if (job.pid <= 0 || !host.isAlive(job.pid)) break;
        host.sleep(timings.exitPoll);
    }
    // If the app outlives the wait, its bundle and preferences are kept, but the remover still
    // clears its own staging folder.
    if (job.pid > 0 && host.isAlive(job.pid)) {
        supervisorLog().error("uninstall: pid %{public}d is still alive; leaving the bundle in place", job.pid);
        removeSelfIfDetached(host);
        return;
    }
    if (job.bundle) removeBundle(*job.bundle, timings, host);
    if (job.prefs) removePrefs(*job.prefs, timings, host);
    // Comes last because it can delete the folder this very program runs from.
    removeSelfIfDetached(host);
}

}  // namespace marlow::lifecycle::Supervisor
