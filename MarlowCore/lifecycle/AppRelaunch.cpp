/*
 * Hands the running app over to a helper process that outlives it, either a relaunch supervisor or
 * the rollback runner. For a relaunch it first asks the other copies in scope to quit and collects
 * their pids, then packs pids, target, payload and poll count into a job whose arguments start the
 * supervisor. The caller is expected to quit once the hand-off returns true, because its own pid
 * is among those waited for. Everything that touches the machine goes through System, so a caller
 * can substitute its own functions.
 */
#include "MarlowCore/lifecycle/AppRelaunch.hpp"

#include <signal.h>

#include <cmath>

#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle::AppRelaunch {

namespace {
const platform::Log& relaunchLog() {
    static const platform::Log log("update");
    return log;
}
}  // namespace

double superviseDeadline(double probationPeriod) { return 1.6 * probationPeriod; }

double superviseDeadline() { return superviseDeadline(UpdateRollback::probationPeriod()); }

// A deadline of 96 s gives 48 polls and 97 s also gives 48, while anything under 2 s gives 1.
std::int64_t defaultPolls(double deadline) {
    const double half = std::trunc(deadline / 2.0);
    // Written as a negation so that NaN, which fails every comparison, also ends up as one poll.
    if (!(half >= 1)) return 1;
    // Converting a double beyond the int64 range is undefined, so huge or infinite deadlines are
    // capped at 9.0e18, just under the limit of about 9.22e18.
    return half > 9.0e18 ? std::int64_t(9'000'000'000'000'000'000) : std::int64_t(half);
}

Supervisor::RelaunchJob job(const std::filesystem::path& dest, const std::vector<std::int32_t>& pids,
                            const std::optional<std::filesystem::path>& payload, std::int64_t provingBuild,
                            const std::string& launcher, std::optional<std::int64_t> polls) {
    Supervisor::RelaunchJob job;
    job.app = dest;
    job.pids = pids;
    job.payload = payload;
    job.waits = polls ? *polls : defaultPolls(superviseDeadline());
    job.launcher = launcher;
    job.build = provingBuild;
    return job;
}

System System::live() {
    System s;
    s.bundleIdentifier = [] { return platform::Bundle::main().identifier(); };
    s.runningApplications = [] { return platform::Process::runningApplications(); };
    s.peers = SingleInstance::Peers::live();
    s.ownPid = [] { return platform::Process::currentPid(); };
    s.terminate = [](pid_t pid) { ::kill(pid, SIGTERM); };
    s.executablePath = [] { return platform::Process::executablePath(); };
    s.probationPeriod = [] { return UpdateRollback::probationPeriod(); };
    s.spawn = [](const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
        platform::Process::SpawnOptions options;
        // The supervisor has to survive this app's exit, so it gets a session of its own instead
        // of sharing this one.
        options.newSession = true;
        auto started = platform::Process::spawn(executable, arguments, options);
        if (started) platform::Process::reapWhenDone(*started);
        return started;
    };
    return s;
}

bool spawnHandoff(const std::filesystem::path& to, const std::optional<std::filesystem::path>& supervising,
                  std::int64_t provingBuild) {
    return spawnHandoff(to, supervising, provingBuild, System::live());
}

bool spawnHandoff(const std::filesystem::path& to, const std::optional<std::filesystem::path>& supervising,
                  std::int64_t provingBuild, const System& system) {
    const std::string identifier = system.bundleIdentifier().value_or("");
    const pid_t own = system.ownPid();
    std::vector<std::int32_t> pids;
    for (const auto& app : system.runningApplications()) {
        if (app.bundleIdentifier != identifier) continue;
        // Our own supervisors (a relaunch supervisor watching a build on probation, the crash
        // watch) and copies serving another home are neither asked to quit nor waited for.
        if (app.pid != own && !SingleInstance::isAppCopyInScope(app.pid, system.peers)) continue;
        // This copy quits right after the call; the supervisor waits for it too.
        if (app.pid != own) system.terminate(app.pid);
        pids.push_back(app.pid);
    }
    // The poll count is worked out here from system.probationPeriod(); leaving it empty would make
    // job() ask UpdateRollback directly and bypass the given System.
    const auto relaunch = job(to, pids, supervising, provingBuild, Supervisor::trustedLauncher,
                              defaultPolls(superviseDeadline(system.probationPeriod())));
    // The supervisor runs the executable of the bundle that last worked: the payload when a new
    // build is proving itself. It is named after our own executable file, never after argv[0].
    const auto& from = supervising ? *supervising : to;
    const auto executable = from / "Contents/MacOS" / system.executablePath().filename();
    // The executable's own path goes first because argv[0] is by convention the program name; the
    // supervisor's real arguments follow it.
    std::vector<std::string> argv{executable.string()};
    const auto arguments = Supervisor::arguments(relaunch);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto started = system.spawn(executable, argv);
    if (!started) {
        relaunchLog().error("relaunch helper could not be spawned: %{public}s", started.error().message());
        return false;
    }
    return true;
}

bool launchRollback(const std::filesystem::path& payload, const std::filesystem::path& restoring, std::int64_t build) {
    // This waits for the launcher to exit, since its exit status is part of the answer;
    // spawnHandoff only reports that the child started.
    auto status = platform::Process::launch(Supervisor::trustedLauncher,
                                            RollbackRunner::rollbackArguments(payload, restoring, build));
    return status && *status == 0;
}

}  // namespace marlow::lifecycle::AppRelaunch
