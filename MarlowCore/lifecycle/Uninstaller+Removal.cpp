// Removing other installed copies, and starting the remover that deletes the running bundle
// after the app has quit.
#include <signal.h>

#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::lifecycle::Uninstaller {

namespace fs = std::filesystem;

namespace {

const platform::Log& removalLog() {
    static const platform::Log log("uninstall");
    return log;
}

// State of one copy's removal, held by shared pointer because the posted and delayed callbacks
// still use it after removeInstalledCopy has returned. `targets` is filled before the first wait
// and does not change afterwards.
struct CopyRemovalRun {
    fs::path copy;
    CopyRemoval removal;
    std::function<void(bool)> completion;
    std::vector<std::int32_t> targets;
    platform::TaskHandle timer;
};
using CopyRemovalRunPtr = std::shared_ptr<CopyRemovalRun>;

void deleteCopy(const CopyRemovalRunPtr& run) {
    std::error_code ec;
    // remove_all counts a missing path as success, so absence is turned into an error here and
    // reported as false. symlink_status does not follow links: a dangling link still counts as
    // present, and the link itself is what gets removed.
    if (!fs::exists(fs::symlink_status(run->copy, ec))) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else fs::remove_all(run->copy, ec);
    if (ec) {
        removalLog().error("uninstall: could not remove %{public}s: %{public}s", run->copy.string(), ec.message());
        return run->completion(false);
    }
    removalLog().log("uninstall: removed installed copy %{public}s", run->copy.string());
    run->completion(true);
}

// Tests on the background runner but decides on the main one, so the timer, the deletion and the
// completion stay on main. The first test is immediate and up to `checksLeft` more follow, 0.25 s
// apart: starting from 40 that makes 41 tests over about 10 s, after which the copy is left in
// place.
void waitUntilFree(const CopyRemovalRunPtr& run, int checksLeft) {
    run->removal.background->post([run, checksLeft] {
        const bool busy = run->removal.anyProcessRunning(run->copy);
        run->removal.main->post([run, checksLeft, busy] {
            if (!busy) return deleteCopy(run);
            if (checksLeft == 0) {
                removalLog().error("uninstall: %{public}s is still running; leaving it in place", run->copy.filename().string());
                return run->completion(false);
            }
            run->timer = run->removal.main->postDelayed(copyRemovalPoll, [run, checksLeft] { waitUntilFree(run, checksLeft - 1); });
        });
    });
}

bool allTerminated(const CopyRemovalRunPtr& run) {
    for (auto pid : run->targets) {
        if (!run->removal.isTerminated(pid)) return false;
    }
    return true;
}

// Polls the targets every 0.25 s in up to two rounds. With quitChecks at 20 they have about 5 s to
// leave after the polite request; then the survivors are killed and a second round of 5 s starts
// with `forced` set. If that runs out as well, the process test in waitUntilFree still decides
// whether the copy may be deleted.
void waitForQuit(const CopyRemovalRunPtr& run, int checksLeft, bool forced) {
    if (allTerminated(run) || (checksLeft == 0 && forced)) return waitUntilFree(run, freeChecks);
    if (checksLeft == 0) {
        for (auto pid : run->targets) {
            if (!run->removal.isTerminated(pid)) run->removal.forceTerminate(pid);
        }
        return waitForQuit(run, quitChecks, true);
    }
    run->timer = run->removal.main->postDelayed(copyRemovalPoll,
                                                [run, checksLeft, forced] { waitForQuit(run, checksLeft - 1, forced); });
}

}  // namespace

CopyRemoval CopyRemoval::live(std::shared_ptr<platform::TaskRunner> main, std::shared_ptr<platform::TaskRunner> background) {
    CopyRemoval removal;
    removal.main = std::move(main);
    removal.background = std::move(background);
    removal.scopeID = InstallSupport::scopeID();
    removal.ownPid = platform::Process::currentPid();
    removal.runningApplications = [] {
        std::vector<Application> apps;
        for (const auto& app : platform::Process::runningApplications()) {
            apps.push_back({app.pid, app.bundleIdentifier, app.bundleURL});
        }
        return apps;
    };
    // SIGTERM can be handled, which lets the application quit in order; SIGKILL below cannot. If
    // the pid cannot be opened, no signal is sent and the polling goes on as usual.
    removal.terminate = [](std::int32_t pid) {
        if (auto pinned = platform::Process::Pinned::open(pid)) pinned->signal(SIGTERM);
    };
    removal.forceTerminate = [](std::int32_t pid) {
        if (auto pinned = platform::Process::Pinned::open(pid)) pinned->signal(SIGKILL);
    };
    removal.isTerminated = [](std::int32_t pid) { return !platform::Process::isAlive(pid); };
    removal.anyProcessRunning = [](const fs::path& copy) { return Supervisor::anyProcessRunning(copy); };
    return removal;
}

void removeInstalledCopy(const fs::path& copy, const CopyRemoval& removal, std::function<void(bool)> completion) {
    auto run = std::make_shared<CopyRemovalRun>();
    run->copy = copy;
    run->removal = removal;
    run->completion = std::move(completion);
    // Both sides of the comparison are standardized, so "/Applications/./Marlow.app/" and
    // "/Applications/Marlow.app" match. The resolution is lexical: a path that reaches the bundle
    // through a symbolic link counts as a different one.
    const std::string target = UninstallPlan::standardizedPath(copy);
    for (const auto& app : removal.runningApplications()) {
        // The running process must not end itself here, and an application with the same
        // identifier but another path belongs to a different copy and is left running.
        if (app.bundleID != removal.scopeID || app.pid == removal.ownPid || !app.bundleURL) continue;
        if (UninstallPlan::standardizedPath(*app.bundleURL) == target) run->targets.push_back(app.pid);
    }
    // Having no application to quit does not mean the copy is free, since other processes may run
    // from inside it; the process test is therefore made on this path too.
    if (run->targets.empty()) return waitUntilFree(run, freeChecks);
    for (auto pid : run->targets) removal.terminate(pid);
    waitForQuit(run, quitChecks, false);
}

RemoverStaging RemoverStaging::live() {
    RemoverStaging staging;
    staging.runningBundle = platform::Bundle::main().bundlePath();
    const auto arguments = platform::Process::arguments();
    // The name comes from the first argument when there is one, because spawnBundleRemoval looks
    // for that file name in the staged bundle's executable folder.
    staging.executableName = arguments.empty() ? platform::Process::executablePath().filename().string()
                                               : fs::path(arguments.front()).filename().string();
    // The remover takes its staging folder away only from this user's private temporary folder.
    staging.temporary = CrashWatchFiles::privateFolder().value_or(platform::Folders::privateTemporary());
    staging.pid = platform::Process::currentPid();
    return staging;
}

bool spawnBundleRemoval(const std::optional<fs::path>& bundle, const fs::path& prefs) {
    return spawnBundleRemoval(bundle, prefs, RemoverStaging::live());
}

// Starts the remover from a staged copy, because the bundle it has to delete cannot also be the
// one it runs from. An absent `bundle` does not prevent the spawn; the job then carries the pid
// and the preferences path. A true result means that the process has started, not that anything
// has been deleted yet.
bool spawnBundleRemoval(const std::optional<fs::path>& bundle, const fs::path& prefs, const RemoverStaging& staging) {
    Supervisor::UninstallJob job;
    job.pid = staging.pid;
    job.bundle = bundle;
    job.prefs = prefs;
    const auto arguments = Supervisor::arguments(job);
    std::vector<std::string> argv{"Marlow"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Passes the arguments through the parser before anything is copied, so a job that would not
    // be understood fails while there is still no folder to clean up. "Marlow" merely fills the
    // program name's place until the staged path is known.
    if (!Supervisor::parse(argv)) {
        removalLog().error("uninstall: refusing to spawn a remover this build's own argv would not parse");
        return false;
    }
    // The random part gives each attempt a folder of its own. The bundle keeps its file name
    // inside it.
    const fs::path folder = staging.temporary / (std::string(Supervisor::stagingPrefix) + platform::Crypto::randomUUID());
    const fs::path stagedBundle = folder / staging.runningBundle.filename();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Links inside the bundle are copied as links instead of being followed, which keeps the
    // bundle's internal structure.
    if (!ec) fs::copy(staging.runningBundle, stagedBundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        removalLog().error("uninstall: could not stage the remover: %{public}s", ec.message());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return false;
    }
    const fs::path executable = stagedBundle / "Contents/MacOS" / staging.executableName;
    argv.front() = executable.string();
    platform::Process::SpawnOptions options;
    // A session of its own detaches the remover from this process's session, as it has to go on
    // after the app has quit.
    options.newSession = true;
    auto pid = platform::Process::spawn(executable, argv, options);
    if (!pid) {
        removalLog().error("uninstall: the remover could not start: %{public}s", pid.error().message());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return false;
    }
    return true;
}

}  // namespace marlow::lifecycle::Uninstaller
