#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Process.hpp"

namespace marlow::lifecycle {

// The app's side of two hand-overs: to a relaunch supervisor that brings the app back up (and
// watches a build under probation), and to the rollback runner at start.
namespace AppRelaunch {

// How long a relaunch supervisor watches a build under probation: 1.6 × the probation period.
double superviseDeadline();
double superviseDeadline(double probationPeriod);
// Polls of 2 s that fill the deadline: half of it, truncated, at least 1.
std::int64_t defaultPolls(double deadline);

Supervisor::RelaunchJob job(const std::filesystem::path& dest, const std::vector<std::int32_t>& pids,
                            const std::optional<std::filesystem::path>& payload, std::int64_t provingBuild,
                            const std::string& launcher, std::optional<std::int64_t> polls);

// What the hand-off reads and does; live() is the machine.
struct System {
    std::function<std::optional<std::string>()> bundleIdentifier;
    std::function<std::vector<platform::Process::RunningApplication>()> runningApplications;
    // Which of them are copies of the app in this home (supervisors and probes are spared).
    SingleInstance::Peers peers;
    std::function<pid_t()> ownPid;
    // A polite quit request.
    std::function<void(pid_t)> terminate;
    std::function<std::filesystem::path()> executablePath;
    std::function<double()> probationPeriod;
    // Starts the supervisor and reaps it when it ends (this process does not wait for it).
    std::function<std::expected<pid_t, std::error_code>(const std::filesystem::path&, const std::vector<std::string>&)> spawn;
    static System live();
};

// Asks the other copies of the app with this bundle identifier in this home to quit and starts a relaunch supervisor for
// `to` from the payload's bundle (when given) or the target's; true when it started.
bool spawnHandoff(const std::filesystem::path& to, const std::optional<std::filesystem::path>& supervising,
                  std::int64_t provingBuild);
bool spawnHandoff(const std::filesystem::path& to, const std::optional<std::filesystem::path>& supervising,
                  std::int64_t provingBuild, const System& system);

// Starts the rollback runner; true when its launcher started and exited with status 0.
bool launchRollback(const std::filesystem::path& payload, const std::filesystem::path& restoring, std::int64_t build);

}  // namespace AppRelaunch

}  // namespace marlow::lifecycle
