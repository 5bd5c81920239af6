#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Process.hpp"
#include "platform/linux/CodeSignature.hpp"

namespace marlow::lifecycle {

// Which copy of the app serves the user: the oldest running copy of the program family is the
// incumbent; a newer copy waits briefly for older ones on their way out, then hands its URLs to
// the incumbent (when that one is trustworthy) and quits.
namespace SingleInstance {

inline constexpr const char* bundleIDPrefix = "com.marlow.Marlow";
inline constexpr const char* allowMultipleEnvKey = "MARLOW_ALLOW_MULTIPLE_INSTANCES";

struct Instance {
    std::int32_t pid = 0;
    std::string bundleID;
    std::optional<std::chrono::system_clock::time_point> startedAt;
    std::optional<std::filesystem::path> bundleURL;
    bool operator==(const Instance&) const = default;
};

bool allowsMultiple(const std::map<std::string, std::string>& environment);
bool isOurs(std::string_view bundleID);
// The family's copies older than `selfInstance`, oldest first.
std::vector<Instance> incumbents(const std::vector<Instance>& among, const Instance& selfInstance);
std::optional<Instance> incumbent(const std::vector<Instance>& among, const Instance& selfInstance);
// The first instance, in order, for which the predicate holds.
std::optional<Instance> stillRunning(const std::vector<Instance>& instances, const std::function<bool(std::int32_t)>& isRunning);
// Intact signature, and equal teams or neither has one.
bool peerIsTrusted(const std::optional<std::string>& ourTeam, const std::optional<std::string>& theirTeam,
                   bool theirSignatureIsIntact);

// Whether a process started with these arguments is a launch probe, a supervisor or the rollback
// runner rather than a copy of the app (the same executable plays all of them).
bool playsAnotherRole(const std::vector<std::string>& arguments);

// What tells the running processes of the program apart: the command line each was started with
// and the home ("MARLOW_HOME") it serves. A reading that fails gives none, and the process then
// counts as a copy of the app in this home. Unset readers are not consulted.
struct Peers {
    std::function<std::optional<std::vector<std::string>>(pid_t)> argumentsOf;
    // The process's "MARLOW_HOME" as it started; the empty text when it has none.
    std::function<std::optional<std::string>(pid_t)> homeOf;
    std::function<std::string()> ownHome;
    static Peers live();
};
// The one rule, for the single-instance claim and for the relaunch hand-off alike, of which
// processes of the program are copies of the app that concern this one: no probe, supervisor or
// rollback runner, and serving the same home (a copy under test and the user's own copy never
// make each other stand down).
bool isAppCopyInScope(pid_t pid, const Peers& peers);
// A home as the folders read it: a path with its trailing "/" removed, or the empty text when it
// is unset, empty or relative (then ignored).
std::string normalisedHome(std::string_view value);

// A bundle's code signature as far as the hand-over needs it; none for an unsigned bundle.
struct Signature {
    bool intact = false;
    std::optional<std::string> team;  // the signing key's identifier
    bool operator==(const Signature&) const = default;
};

// A bundle's signature as the code-signing check reads it under the given keys: none without
// signature files, not intact when they do not verify. The team is the signing key's id, also for a
// bundle that is not intact (the id its signature names): a copy's own team counts whether or not
// its own bundle is intact, and only the other copy is judged.
std::optional<Signature> signatureOf(const std::filesystem::path& bundle, std::span<const platform::CodeSignature::PublicKey> trusted);
// Whether this copy, whose own bundle has the signature `own`, may take URLs that a copy of team
// `keeperTeam` kept for the next one: the same test as a hand-over, with this copy as the one judged.
bool mayTakeKeptURLs(const std::optional<std::string>& keeperTeam, const std::optional<Signature>& own);

// What the operations read of the machine; live() is the machine.
struct System {
    std::function<std::map<std::string, std::string>()> environment;  // only the keys that matter
    std::function<std::vector<platform::Process::RunningApplication>()> runningApplications;
    Peers peers;
    std::function<pid_t()> ownPid;
    std::function<std::optional<std::string>()> ownBundleID;
    std::function<std::optional<std::chrono::system_clock::time_point>(pid_t)> launchDate;
    std::function<bool(std::int32_t)> isAlive;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(double)> sleep;
    std::function<std::optional<Signature>(const std::filesystem::path&)> signature;
    static System live();
};

std::vector<Instance> liveIncumbents();
std::vector<Instance> liveIncumbents(const System& system);
// The first incumbent still alive when the wait has run out; none when all have gone.
std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery);
std::optional<Instance> liveIncumbent(double waitingUpTo, double pollEvery, const System& system);
bool mayHandOverURLs(const Instance& to, const std::filesystem::path& ourBundle);
bool mayHandOverURLs(const Instance& to, const std::filesystem::path& ourBundle, const System& system);

}  // namespace SingleInstance

}  // namespace marlow::lifecycle
