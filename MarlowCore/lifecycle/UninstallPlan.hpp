#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "MarlowCore/InstallSupport.hpp"

namespace marlow::lifecycle {

// One thing an uninstall does; the plan orders them and the uninstaller performs them.
namespace UninstallStep {
struct DeleteAccount {
    std::string confirmEmail;
    bool operator==(const DeleteAccount&) const = default;
};
struct UnregisterBundles {
    std::vector<std::filesystem::path> bundles;
    bool operator==(const UnregisterBundles&) const = default;
};
struct ResetTCC {
    std::string bundleID;
    bool operator==(const ResetTCC&) const = default;
};
struct RemoveDefaultsDomain {
    std::string domain;
    bool operator==(const RemoveDefaultsDomain&) const = default;
};
struct RemovePaths {
    std::vector<std::filesystem::path> paths;
    bool operator==(const RemovePaths&) const = default;
};
struct RemoveInstalledCopies {
    std::vector<std::filesystem::path> copies;
    bool operator==(const RemoveInstalledCopies&) const = default;
};
struct ArmRemover {
    std::optional<std::filesystem::path> bundle;
    std::filesystem::path prefs;
    bool operator==(const ArmRemover&) const = default;
};
struct StandDownWatchdog {
    bool operator==(const StandDownWatchdog&) const = default;
};
struct UnregisterLoginItem {
    bool operator==(const UnregisterLoginItem&) const = default;
};
struct RevokeSession {
    bool operator==(const RevokeSession&) const = default;
};
struct ClearKeychain {
    bool operator==(const ClearKeychain&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
using Step = std::variant<DeleteAccount, UnregisterBundles, ResetTCC, RemoveDefaultsDomain, RemovePaths,
                          RemoveInstalledCopies, ArmRemover, StandDownWatchdog, UnregisterLoginItem, RevokeSession,
                          ClearKeychain, Quit>;
}  // namespace UninstallStep

// What removing the app consists of, decided from a snapshot of the machine without touching
// anything. Every decision about which files, copies and registrations go lives here.
namespace UninstallPlan {

inline constexpr const char* canonicalBundleID = "com.marlow.Marlow";
const std::set<std::string>& installedBundleIDs();

struct Environment {
    std::filesystem::path bundleURL;
    std::string bundleID;             // the install scope identifier of the running bundle
    std::filesystem::path appSupport;  // the app's folder "Marlow", shared by both channels
    std::filesystem::path library;     // the user's Library folder
    std::filesystem::path temp;        // where the crash watchdog keeps its files
    std::filesystem::path modelRoot;
    std::vector<std::string> siblingNames;
    std::vector<std::filesystem::path> installedCopies;
    std::vector<std::filesystem::path> otherInstalledChannels;
    // Where this platform keeps the per-app caches and the defaults files; under a redirected
    // home these are library + "Caches" and library + "Preferences".
    std::filesystem::path caches;
    std::filesystem::path preferences;
    bool operator==(const Environment&) const = default;
};

std::vector<UninstallStep::Step> steps(const Environment& environment, const std::optional<std::string>& deletingAccount);
std::vector<std::filesystem::path> copiesToDeleteInPlace(const Environment& environment);
std::vector<std::filesystem::path> copiesBehindFolderConsent(const std::vector<std::filesystem::path>& copies,
                                                             const std::filesystem::path& home);
std::vector<std::filesystem::path> siblingLeftovers(const Environment& environment);
std::vector<std::filesystem::path> bundlesToUnregister(const Environment& environment,
                                                       const std::optional<std::vector<std::filesystem::path>>& leftovers);
std::vector<std::filesystem::path> paths(const Environment& environment,
                                         const std::optional<std::vector<std::filesystem::path>>& leftovers);
std::vector<std::filesystem::path> dataPaths(const Environment& environment);
// The model root when it is plainly this app's own; `systemTemporary` is the process's
// temporary folder (the system's when absent).
std::optional<std::filesystem::path> removableModelRoot(const Environment& environment,
                                                        const std::optional<std::filesystem::path>& systemTemporary = {});
std::vector<std::filesystem::path> perScopeDirectories(const Environment& environment);
std::filesystem::path prefsPlist(const Environment& environment);
std::filesystem::path refreshTokenFile(const Environment& environment);
std::optional<std::filesystem::path> runningCopyToRemove(const Environment& environment);
std::optional<InstallSupport::TransientLocation> transientLocation(const Environment& environment);
bool isRunningFromTransientCopy(const Environment& environment);
bool takesSharedStorage(const Environment& environment);
std::string normalizedConfirmation(std::string_view address);
// The path with "." and ".." resolved lexically and no trailing slash.
std::string standardizedPath(const std::filesystem::path& path);

}  // namespace UninstallPlan

}  // namespace marlow::lifecycle
