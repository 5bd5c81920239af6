#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/account/BackendClient.hpp"
#include "MarlowCore/lifecycle/UninstallPlan.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {
class Desktop;
class NotificationCenter;
class TaskRunner;
}  // namespace platform

namespace marlow::lifecycle {

// Carries out an uninstall: gathers the environment, asks the plan for its steps and performs
// them one after another on the main queue. Keeps no state between runs.
namespace Uninstaller {

inline constexpr const char* willTerminateNotification = "com.marlow.uninstall.willTerminate";
// The system tools the steps name. On this machine they are logical: the registry tool drops a
// bundle from the application registry, the privacy tool withdraws the desktop's grants.
inline constexpr const char* registryTool =
    "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/Support/"
    "lsregister";
inline constexpr const char* privacyTool = "/usr/bin/tccutil";
inline const std::vector<std::string> privacyServices{"Accessibility", "ScreenCapture"};

struct Failure {
    enum class Kind { accountDeletion, accountDeletionUnavailable, removerFailed };
    Kind kind = Kind::removerFailed;
    std::string hint;  // for accountDeletion
    std::string describe() const;
    bool operator==(const Failure&) const = default;
};
// The hint for a failed account deletion.
std::string describe(const account::BackendFailure& failure);

// The system's application registry on this machine: bundles the app registers at launch, kept
// in a small file of the user's data, so that other installed copies can be found and an
// uninstall can drop them again.
namespace ApplicationRegistry {
std::filesystem::path file();
void registerBundle(const std::filesystem::path& bundle, const std::string& bundleID);
void unregisterBundle(const std::filesystem::path& bundle);
std::vector<std::filesystem::path> urlsForBundleIdentifier(const std::string& bundleID);
}  // namespace ApplicationRegistry

// Where the environment's folders come from (the live ones by default).
struct EnvironmentSources {
    std::filesystem::path home;
    std::optional<std::filesystem::path> library;             // the user's Library folder, when one is known
    std::optional<std::filesystem::path> applicationSupport;  // the user's Application Support folder
    std::filesystem::path temp;
    std::filesystem::path modelRoot;
    std::filesystem::path caches;
    std::filesystem::path preferences;
    std::function<std::vector<std::filesystem::path>(const std::string&)> registered;  // the registry's lookup
    static EnvironmentSources live();
};

UninstallPlan::Environment environment(const std::filesystem::path& bundleURL, const std::string& bundleID);
UninstallPlan::Environment environment(const std::filesystem::path& bundleURL, const std::string& bundleID,
                                       const EnvironmentSources& sources);
// Registered copies of the identifier that exist and are not on a disk image or translocated.
std::vector<std::filesystem::path> installedCopies(const std::string& bundleID);
std::vector<std::filesystem::path> installedCopies(const std::string& bundleID, const EnvironmentSources& sources);

// What removing another installed copy observes and does; the live one is this machine's.
struct CopyRemoval {
    struct Application {
        std::int32_t pid = 0;
        std::string bundleID;
        std::optional<std::filesystem::path> bundleURL;
    };
    std::shared_ptr<platform::TaskRunner> main;        // required
    std::shared_ptr<platform::TaskRunner> background;  // required: the process test
    std::string scopeID;
    std::int32_t ownPid = 0;
    std::function<std::vector<Application>()> runningApplications;
    std::function<void(std::int32_t)> terminate;
    std::function<void(std::int32_t)> forceTerminate;
    std::function<bool(std::int32_t)> isTerminated;
    std::function<bool(const std::filesystem::path&)> anyProcessRunning;
    static CopyRemoval live(std::shared_ptr<platform::TaskRunner> main, std::shared_ptr<platform::TaskRunner> background);
};
inline constexpr platform::Seconds copyRemovalPoll{0.25};
inline constexpr int quitChecks = 20;
inline constexpr int freeChecks = 40;
// Quits what runs from the copy and deletes it; `completion` (on the main queue) tells whether
// the copy is gone.
void removeInstalledCopy(const std::filesystem::path& copy, const CopyRemoval& removal, std::function<void(bool)> completion);

// What starting the remover needs to know of this process.
struct RemoverStaging {
    std::filesystem::path runningBundle;
    std::string executableName;  // the file name of this process's executable
    std::filesystem::path temporary;
    std::int32_t pid = 0;
    static RemoverStaging live();
};
// Stages a copy of the running bundle in the temporary folder and starts the remover from it.
bool spawnBundleRemoval(const std::optional<std::filesystem::path>& bundle, const std::filesystem::path& prefs);
bool spawnBundleRemoval(const std::optional<std::filesystem::path>& bundle, const std::filesystem::path& prefs,
                        const RemoverStaging& staging);

// Runs a system tool (the two logical ones in this process) and tells whether it succeeded.
// Blocking: background only.
bool runTool(const std::string& tool, const std::vector<std::string>& arguments, platform::Desktop& desktop);

// What the steps act on. `live` builds the app's own; tests replace single members.
struct Services {
    std::shared_ptr<platform::TaskRunner> main;        // required
    std::shared_ptr<platform::TaskRunner> background;  // required: tools, removals, the environment
    platform::NotificationCenter* notifications = nullptr;  // the default centre when absent
    std::function<UninstallPlan::Environment()> environment;
    std::function<void(const std::string&, std::function<void(std::expected<void, account::BackendFailure>)>)> deleteAccount;
    std::function<void(std::function<void()>)> signOut;
    std::function<void()> clearKeychain;
    std::function<void()> markCleanShutdown;
    // Undoes markCleanShutdown when the run stops after it: the app keeps running, and a crash
    // of it later must still be taken for one.
    std::function<void()> withdrawCleanShutdown;
    std::function<void()> unregisterLoginItem;
    std::function<void(const std::string&)> removeDefaultsDomain;
    std::function<bool(const std::string&, const std::vector<std::string>&)> runTool;
    std::function<void(const std::filesystem::path&, std::function<void(bool)>)> removeInstalledCopy;
    std::function<bool(const std::optional<std::filesystem::path>&, const std::filesystem::path&)> spawnBundleRemoval;
    std::function<void(const std::vector<std::filesystem::path>&)> revealInFileViewer;
    std::string registryTool = Uninstaller::registryTool;
    std::string privacyTool = Uninstaller::privacyTool;

    static Services live(std::shared_ptr<platform::TaskRunner> main, std::shared_ptr<platform::TaskRunner> background,
                         std::shared_ptr<platform::Desktop> desktop);
};

// Main queue. Performs the plan's steps in order; stops at the first that fails. `completion`
// runs on the main queue.
void run(const std::optional<std::string>& deletingAccount, std::optional<UninstallPlan::Environment> environment,
         Services services, std::function<void(std::expected<void, Failure>)> completion);

}  // namespace Uninstaller

}  // namespace marlow::lifecycle
