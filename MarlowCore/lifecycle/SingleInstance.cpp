/*
 * Decides whether an older copy of the app is already serving the user, and whether URLs may pass
 * between two copies. liveIncumbents filters the running applications by bundle identifier, role
 * and home, then ranks them by age against this process; liveIncumbent polls that list until the
 * copies have gone or the wait runs out. mayHandOverURLs and mayTakeKeptURLs both rest on
 * peerIsTrusted, fed by signatureOf. Readings of the machine come through System and Peers, whose
 * live() functions supply the real ones, so the rules themselves work on plain values.
 */
#include "MarlowCore/lifecycle/SingleInstance.hpp"

#include <algorithm>
#include <thread>
#include <tuple>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"

namespace marlow::lifecycle::SingleInstance {

namespace {
// Smaller is older: a known launch time first, then the time, then the process identifier.
std::tuple<int, double, std::int32_t> rankingKey(const Instance& instance) {
    const double seconds =
        instance.startedAt ? std::chrono::duration<double>(instance.startedAt->time_since_epoch()).count() : 0.0;
    // Tuples compare from left to right. Pid 9 started at 100 s gives {0, 100, 9}, pid 12 started
    // at 100 s gives {0, 100, 12}, and pid 3 with no known start gives {1, 0, 3}; they rank in
    // that order, the low pid of the last one notwithstanding.
    return {instance.startedAt ? 0 : 1, seconds, instance.pid};
}
}  // namespace

bool allowsMultiple(const std::map<std::string, std::string>& environment) {
    // Only the key's presence counts; a value such as "0" allows multiple copies just the same.
    return environment.contains(allowMultipleEnvKey);
}

bool isOurs(std::string_view bundleID) { return Supervisor::isOurBundleID(bundleID); }

std::vector<Instance> incumbents(const std::vector<Instance>& among, const Instance& selfInstance) {
    // The pid as last part of the key means two different processes never tie, so of two copies
    // that read the same launch times exactly one sees the other as older. If this process has no
    // known start, each copy with a known one ranks before it.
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
    // The order of the input is kept, so with a list from incumbents the result is the oldest copy
    // that still runs.
    for (const auto& instance : instances)
        if (isRunning(instance.pid)) return instance;
    return std::nullopt;
}

bool playsAnotherRole(const std::vector<std::string>& arguments) {
    return LaunchProbe::isProbe(arguments) || Supervisor::parse(arguments).has_value() ||
           RollbackRunner::rollbackTarget(arguments).has_value();
}

std::string normalisedHome(std::string_view value) {
    if (value.empty() || value.front() != '/') return {};
    // Purely textual: "/a/b/../c//" becomes "/a/c/" and then "/a/c". Links are not resolved and
    // the path need not exist. The loop below stops at one character so that "/" survives.
    std::string text = std::filesystem::path(value).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isAppCopyInScope(pid_t pid, const Peers& peers) {
    // Only a successful reading can rule a process out; an unset reader or an empty result leaves
    // it in scope.
    if (peers.argumentsOf) {
        if (auto arguments = peers.argumentsOf(pid); arguments && playsAnotherRole(*arguments)) return false;
    }
    if (peers.homeOf && peers.ownHome) {
        // Both sides are normalised, so "/h/" and "/h" are the same home, and an unset home equals
        // a relative one because both become empty.
        if (auto home = peers.homeOf(pid); home && normalisedHome(*home) != normalisedHome(peers.ownHome())) return false;
    }
    return true;
}

namespace {
// The NUL-separated items of a /proc file; none when it cannot be read.
std::optional<std::vector<std::string>> procItems(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::vector<std::string> items;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            items.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next item
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Keeps a last item that has no closing NUL. Empty items between two NULs are kept by the
    // loop, so argument positions do not shift.
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}
}  // namespace

Peers Peers::live() {
    Peers p;
    p.argumentsOf = [](pid_t pid) { return procItems(pid, "cmdline"); };
    p.homeOf = [](pid_t pid) -> std::optional<std::string> {
        auto environment = procItems(pid, "environ");
        if (!environment) return std::nullopt;
        for (const auto& entry : *environment)
            if (entry.starts_with("MARLOW_HOME=")) return entry.substr(std::string_view("MARLOW_HOME=").size());
        // An environment that was read but lacks the variable gives empty text, not none: it is
        // then compared with our own home, whereas none would skip the comparison.
        return std::string();
    };
    p.ownHome = [] { return platform::Process::environmentValue("MARLOW_HOME").value_or(""); };
    return p;
}

bool peerIsTrusted(const std::optional<std::string>& ourTeam, const std::optional<std::string>& theirTeam,
                   bool theirSignatureIsIntact) {
    if (!theirSignatureIsIntact) return false;
    // With one team missing the answer is no; with both missing it is yes. Only two present teams
    // go on to be compared.
    if (!ourTeam || !theirTeam) return !ourTeam && !theirTeam;
    return *ourTeam == *theirTeam;
}

namespace {
// The key id a bundle's signature manifest names, read without verifying anything.
std::optional<std::string> claimedTeam(const std::filesystem::path& bundle) {
    auto bytes = platform::Files::read(bundle / platform::CodeSignature::manifestPath);
    if (!bytes) return std::nullopt;
    // Parsing is told not to throw: malformed text yields a discarded value, which is not an
    // object and so ends in none on the next line.
    const auto manifest = nlohmann::json::parse(*bytes, nullptr, false);
    if (!manifest.is_object()) return std::nullopt;
    const auto keyID = manifest.find("keyID");
    if (keyID == manifest.end() || !keyID->is_string()) return std::nullopt;
    return keyID->get<std::string>();
}
}  // namespace

std::optional<Signature> signatureOf(const std::filesystem::path& bundle, std::span<const platform::CodeSignature::PublicKey> trusted) {
    std::error_code ec;
    // Either file alone makes the bundle count as signed, so one that has lost the other goes to
    // the check below instead of passing for unsigned.
    const bool hasSignatureFiles = std::filesystem::exists(bundle / platform::CodeSignature::manifestPath, ec) ||
                                   std::filesystem::exists(bundle / platform::CodeSignature::signaturePath, ec);
    if (!hasSignatureFiles) return std::nullopt;
    auto identity = platform::CodeSignature::check(bundle, trusted);
    // The claimed team matters only for our own bundle; peerIsTrusted refuses the judged side on
    // the false flag before it looks at teams.
    if (!identity) return Signature{false, claimedTeam(bundle)};
    return Signature{true, identity->keyID};
}

bool mayTakeKeptURLs(const std::optional<std::string>& keeperTeam, const std::optional<Signature>& own) {
    // The keeper stands in the place of our team and this copy in that of the peer, so an unsigned
    // or changed copy takes nothing.
    return own && peerIsTrusted(keeperTeam, own->team, own->intact);
}

System System::live() {
    System s;
    s.environment = [] {
        std::map<std::string, std::string> env;
        if (auto v = platform::Process::environmentValue(allowMultipleEnvKey)) env[allowMultipleEnvKey] = *v;
        return env;
    };
    s.runningApplications = [] { return platform::Process::runningApplications(); };
    s.peers = Peers::live();
    s.ownPid = [] { return platform::Process::currentPid(); };
    s.ownBundleID = [] { return platform::Bundle::main().identifier(); };
    s.launchDate = [](pid_t pid) { return platform::Process::launchDate(pid); };
    s.isAlive = [](std::int32_t pid) { return platform::Process::isAlive(pid); };
    // The steady clock keeps the length of the wait independent of changes to the wall clock.
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    s.signature = [](const std::filesystem::path& bundle) { return signatureOf(bundle, platform::CodeSignature::pinnedKeys()); };
    return s;
}

std::vector<Instance> liveIncumbents() { return liveIncumbents(System::live()); }

std::vector<Instance> liveIncumbents(const System& system) {
    if (allowsMultiple(system.environment())) return {};
    std::vector<Instance> copies;
    for (const auto& app : system.runningApplications()) {
        // The identifier is tested first, so that the arguments and environment are read only for
        // processes of the family.
        if (app.bundleIdentifier.empty() || !isOurs(app.bundleIdentifier)) continue;
        // A supervisor or probe started from the same executable is no copy of the app (a crash
        // watch still finishing must not make a relaunched app stand down), nor is a copy serving
        // another home.
        if (!isAppCopyInScope(app.pid, system.peers)) continue;
        copies.push_back(Instance{app.pid, app.bundleIdentifier, app.launchDate, app.bundleURL});
    }
    const pid_t own = system.ownPid();
    // This process may also be in the list; incumbents drops it by pid. The identifier given here
    // does not affect the ranking, which uses only start time and pid.
    const Instance self{own, system.ownBundleID().value_or(bundleIDPrefix), system.launchDate(own), std::nullopt};
    return incumbents(copies, self);
}

std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery) {
    return liveIncumbent(waitingUpTo, pollEvery, System::live());
}

std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery, const System& system) {
    // The list is taken once: a copy that starts during the wait would be newer and need not be
    // waited for.
    const auto candidates = liveIncumbents(system);
    if (candidates.empty()) return std::nullopt;
    const auto deadline = system.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(waitingUpTo));
    for (;;) {
        // Liveness is tested before the deadline, so a wait of 0 still makes one check and never
        // sleeps. With a wait of 2 and a poll of 0.5, checks fall at about 0, 0.5, 1, 1.5 and 2
        // seconds; a copy alive at the last one is returned.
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
    // An unsigned or modified copy proves nothing by its bundle and gets nothing. This copy's own
    // bundle is not judged: a changed copy of ours still hands its URLs to a valid one.
    auto theirs = system.signature(*to.bundleURL);
    if (!theirs) return false;
    auto ours = system.signature(ourBundle);
    // If our bundle is unsigned we count as having no team, and a peer that has one is refused.
    return peerIsTrusted(ours ? ours->team : std::nullopt, theirs->team, theirs->intact);
}

}  // namespace marlow::lifecycle::SingleInstance
