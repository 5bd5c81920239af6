#include "MarlowCore/lifecycle/SingleInstance.hpp"

#include <algorithm>
#include <thread>
#include <tuple>

#include <fstream>
#include <iterator>

#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Bundle.hpp"

namespace marlow::lifecycle::SingleInstance {

namespace {
// Smaller is older: a known launch time first, then the time, then the process identifier.
std::tuple<int, double, std::int32_t> rankingKey(const Instance& instance) {
    const double seconds =
        instance.startedAt ? std::chrono::duration<double>(instance.startedAt->time_since_epoch()).count() : 0.0;
    return {instance.startedAt ? 0 : 1, seconds, instance.pid};
}
}  // namespace

bool allowsMultiple(const std::map<std::string, std::string>& environment) {
    return environment.contains(allowMultipleEnvKey);
}

bool isOurs(std::string_view bundleID) { return Supervisor::isOurBundleID(bundleID); }

std::vector<Instance> incumbents(const std::vector<Instance>& among, const Instance& selfInstance) {
    const auto own = rankingKey(selfInstance);
    std::vector<Instance> kept;
    for (const auto& instance : among)
        if (instance.pid > 0 && instance.pid != selfInstance.pid && isOurs(instance.bundleID) && rankingKey(instance) < own)
            kept.push_back(instance);
    std::sort(kept.begin(), kept.end(), [](const Instance& a, const Instance& b) { return rankingKey(a) < rankingKey(b); });
    return kept;
}

std::optional<Instance> incumbent(const std::vector<Instance>& among, const Instance& selfInstance) {
    auto all = incumbents(among, selfInstance);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<Instance> stillRunning(const std::vector<Instance>& instances, const std::function<bool(std::int32_t)>& isRunning) {
    for (const auto& instance : instances)
        if (isRunning(instance.pid)) return instance;
    return std::nullopt;
}

bool playsAnotherRole(const std::vector<std::string>& arguments) {
    return LaunchProbe::isProbe(arguments) || Supervisor::parse(arguments).has_value() ||
           RollbackRunner::rollbackTarget(arguments).has_value();
}

bool peerIsTrusted(const std::optional<std::string>& ourTeam, const std::optional<std::string>& theirTeam,
                   bool theirSignatureIsIntact) {
    if (!theirSignatureIsIntact) return false;
    if (!ourTeam || !theirTeam) return !ourTeam && !theirTeam;
    return *ourTeam == *theirTeam;
}

System System::live() {
    System s;
    s.environment = [] {
        std::map<std::string, std::string> env;
        if (auto v = platform::Process::environmentValue(allowMultipleEnvKey)) env[allowMultipleEnvKey] = *v;
        return env;
    };
    s.runningApplications = [] { return platform::Process::runningApplications(); };
    s.argumentsOf = [](pid_t pid) -> std::optional<std::vector<std::string>> {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        if (!in) return std::nullopt;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::string current;
        for (char c : bytes) {
            if (c == '\0') {
                arguments.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) arguments.push_back(std::move(current));
        return arguments;
    };
    s.ownPid = [] { return platform::Process::currentPid(); };
    s.ownBundleID = [] { return platform::Bundle::main().identifier(); };
    s.launchDate = [](pid_t pid) { return platform::Process::launchDate(pid); };
    s.isAlive = [](std::int32_t pid) { return platform::Process::isAlive(pid); };
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    // A running copy carries no code signature of its own on this machine (the seal is the
    // bundle's, not the process's): copies are told apart by user and executable file below.
    s.signature = [](const std::filesystem::path&) -> std::optional<Signature> { return std::nullopt; };
    s.isOurUsersProcessOfOurExecutable = [](std::int32_t pid) {
        if (platform::Process::ownerOf(pid) != platform::Process::currentUser()) return false;
        auto theirs = platform::Process::executableOf(pid);
        const auto ours = platform::Process::executablePath();
        std::error_code ec;
        return theirs && !ours.empty() && std::filesystem::equivalent(*theirs, ours, ec) && !ec;
    };
    return s;
}

std::vector<Instance> liveIncumbents() { return liveIncumbents(System::live()); }

std::vector<Instance> liveIncumbents(const System& system) {
    if (allowsMultiple(system.environment())) return {};
    std::vector<Instance> copies;
    for (const auto& app : system.runningApplications()) {
        if (app.bundleIdentifier.empty() || !isOurs(app.bundleIdentifier)) continue;
        // A supervisor or probe started from the same executable is no copy of the app: a crash
        // watch still finishing must not make a relaunched app stand down.
        if (system.argumentsOf) {
            if (auto arguments = system.argumentsOf(app.pid); arguments && playsAnotherRole(*arguments)) continue;
        }
        copies.push_back(Instance{app.pid, app.bundleIdentifier, app.launchDate, app.bundleURL});
    }
    const pid_t own = system.ownPid();
    const Instance self{own, system.ownBundleID().value_or(bundleIDPrefix), system.launchDate(own), std::nullopt};
    return incumbents(copies, self);
}

std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery) {
    return liveIncumbent(waitingUpTo, pollEvery, System::live());
}

std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery, const System& system) {
    const auto candidates = liveIncumbents(system);
    if (candidates.empty()) return std::nullopt;
    const auto deadline = system.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(waitingUpTo));
    for (;;) {
        auto alive = stillRunning(candidates, [&](std::int32_t pid) { return pid >= 1 && system.isAlive(pid); });
        if (!alive) return std::nullopt;
        if (system.now() >= deadline) return alive;
        system.sleep(pollEvery);
    }
}

bool mayHandOverURLs(const Instance& to, const std::filesystem::path& ourBundle) {
    return mayHandOverURLs(to, ourBundle, System::live());
}

bool mayHandOverURLs(const Instance& to, const std::filesystem::path& ourBundle, const System& system) {
    if (!to.bundleURL) return false;
    auto theirs = system.signature(*to.bundleURL);
    if (!theirs) {
        // An unsigned copy proves nothing by its bundle: it gets URLs only when it is this user's
        // process running our very executable file.
        return system.isOurUsersProcessOfOurExecutable(to.pid);
    }
    auto ours = system.signature(ourBundle);
    return peerIsTrusted(ours ? ours->team : std::nullopt, theirs->team, theirs->intact);
}

}  // namespace marlow::lifecycle::SingleInstance
