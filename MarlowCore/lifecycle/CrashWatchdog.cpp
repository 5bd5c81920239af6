/*
 * Starts a second process that watches this one, and tells it apart from a crash when the app
 * quits cleanly. install() gathers the facts in a Setup, prepare() clears leftovers and turns them
 * into a job, and the job's arguments are passed to a new run of the same executable. The path of
 * the clean-quit flag is the one piece of state kept here. markCleanShutdown() and
 * withdrawCleanShutdown() create and remove that file, and do nothing until install() has stored
 * the path.
 */
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"

#include <mutex>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle::CrashWatchdog {

namespace {
// Guards the path below. Readers copy it under the lock and touch the file system after releasing
// it.
std::mutex gFlagMutex;
std::optional<std::string> gCleanExitFlagPath;
}  // namespace

std::string cleanFlagName(std::int32_t pid) { return "marlow-clean-" + std::to_string(pid); }

// Keyed by bundle identifier and not by pid, unlike the clean flag, so the log carries over from
// one launch to the next.
std::string attemptsFileName(const std::optional<std::string>& bundleID) {
    return "marlow-relaunch-attempts." + InstallSupport::scopeID(bundleID);
}

std::string hangRecordName(const std::optional<std::string>& bundleID) {
    return "marlow-hang-restart." + InstallSupport::scopeID(bundleID);
}

Supervisor::CrashJob job(std::int32_t pid, const std::string& cleanFlag, const std::string& attempts,
                         const std::string& app, const std::string& payload, std::int64_t build,
                         const std::string& launcher, std::int64_t minimumLifetime, std::optional<std::string> beat,
                         std::optional<std::string> hangRecord, std::optional<std::string> reports) {
    Supervisor::CrashJob job;
    job.pid = pid;
    job.cleanFlag = cleanFlag;
    job.attempts = attempts;
    job.app = std::filesystem::path(app);
    // An empty string stands for "no payload" and leaves the job's field as it was constructed.
    if (!payload.empty()) job.payload = std::filesystem::path(payload);
    job.build = build;
    job.launcher = launcher;
    job.minimumLifetime = minimumLifetime;
    job.beat = std::move(beat);
    job.hangRecord = std::move(hangRecord);
    job.reports = std::move(reports);
    return job;
}

// Both refusals come before any file is touched and leave `cleanFlag` unset. Past them a job is
// always returned. Must run before the supervisor is spawned, because it deletes the flag and beat
// files that the job names.
std::optional<Supervisor::CrashJob> prepare(const Setup& setup, std::optional<std::string>& cleanFlag) {
    if (setup.watchBuild) return std::nullopt;
    if (InstallSupport::transientBundleLocation(setup.bundlePath.string())) return std::nullopt;
    const auto flag = (setup.folder / cleanFlagName(setup.pid)).string();
    cleanFlag = flag;
    // A flag left by an earlier process with the same pid must not excuse a crash of this one.
    CrashWatchFiles::remove(flag);
    const auto attempts = (setup.folder / attemptsFileName(setup.bundleID)).string();

    std::string payload;
    std::int64_t build = 0;
    if (setup.defaults) {
        UpdateRollback rollback(setup.bundlePath, *setup.defaults);
        // Payload and build are set together or not at all: a build on probation whose payload is
        // gone leaves an empty payload and build 0, the same as having no defaults.
        if (auto probation = rollback.probationBuild(); probation && rollback.payloadExists()) {
            payload = rollback.payloadURL().string();
            build = *probation;
        }
    }
    const auto beat = Heartbeat::path(setup.pid, setup.folder).string();
    // The beat path depends on the pid too, so a reused pid could otherwise start out with an
    // earlier process's beat.
    CrashWatchFiles::remove(beat);
    Heartbeat::sweepOrphans(setup.folder, setup.isAlive);
    const auto hang = (setup.folder / hangRecordName(setup.bundleID)).string();
    return job(setup.pid, flag, attempts, setup.bundlePath.string(), payload, build, Supervisor::trustedLauncher,
               minimumLifetimeSeconds, beat, hang, setup.reports.string());
}

void install() {
    const auto& bundle = platform::Bundle::main();
    const auto pid = platform::Process::currentPid();
    // Comes before the early returns below, so a crash leaves a report even when the app runs
    // unwatched.
    CrashReportProbe::installWriter(bundle.identifier().value_or(""), pid);

    Setup setup;
    setup.watchBuild = platform::Process::environmentValue("MARLOW_WATCH").has_value();
    // prepare() tests this as well; returning here also avoids creating the private folder.
    if (setup.watchBuild) return;
    auto folder = CrashWatchFiles::privateFolder();
    if (!folder) return;  // no safe place for the shared files: the app runs unwatched
    setup.bundlePath = bundle.bundlePath();
    setup.bundleID = bundle.identifier();
    setup.pid = pid;
    setup.folder = *folder;
    setup.reports = CrashReportProbe::defaultDirectory();
    setup.defaults = &platform::UserDefaults::standard();
    setup.isAlive = [](std::int32_t p) { return platform::Process::isAlive(p); };
    std::optional<std::string> flag;
    auto crashJob = prepare(setup, flag);
    if (!crashJob) return;
    {
        // Stored before the spawn, so a clean quit can already leave its flag while the supervisor
        // is starting.
        std::lock_guard lock(gFlagMutex);
        gCleanExitFlagPath = flag;
    }
    // The supervisor is this very executable (never argv[0], which the caller chose).
    const auto executable = platform::Process::executablePath();
    std::vector<std::string> argv{executable.string()};
    const auto arguments = Supervisor::arguments(*crashJob);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::Process::SpawnOptions options;
    // A session of its own detaches the supervisor from the app's terminal and process group, so
    // signals sent to those do not end it along with the app.
    options.newSession = true;
    // The child is reaped once it ends, so it does not linger as a zombie. If the spawn fails, the
    // app carries on without a supervisor.
    if (auto started = platform::Process::spawn(executable, argv, options)) platform::Process::reapWhenDone(*started);
}

void markCleanShutdown() {
    std::optional<std::string> flag;
    {
        std::lock_guard lock(gFlagMutex);
        flag = gCleanExitFlagPath;
    }
    if (flag) (void)CrashWatchFiles::touch(*flag);
}

// Undoes markCleanShutdown(), for a quit that does not go through; a flag left in place would
// excuse a later crash. Harmless when no flag was made, as the result of the unlink is ignored.
void withdrawCleanShutdown() {
    std::optional<std::string> flag;
    {
        std::lock_guard lock(gFlagMutex);
        flag = gCleanExitFlagPath;
    }
    if (flag) CrashWatchFiles::remove(*flag);
}

}  // namespace marlow::lifecycle::CrashWatchdog
