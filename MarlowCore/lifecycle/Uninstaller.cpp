/*
 * Takes a snapshot of the installation, has it turned into an ordered list of steps and performs
 * them one at a time, each step's callback starting the next. Tools, path removal and, unless the
 * caller supplies it, the snapshot run on the background runner and hand their results back to the
 * main one. The first failing step ends the run, and a clean-shutdown mark set earlier in that run
 * is withdrawn before the failure is reported. A small JSON registry of bundle paths, guarded by a
 * mutex, supplies the installed copies for the snapshot and loses entries as bundles are
 * unregistered. Steps reach the machine through the functions in Services.
 */
#include "MarlowCore/lifecycle/Uninstaller.hpp"

#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/account/KeychainStore.hpp"
#include "MarlowCore/engine/CacheSealer.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/LaunchAtLogin.hpp"
#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle::Uninstaller {

namespace fs = std::filesystem;

namespace {

const platform::Log& uninstallerLog() {
    static const platform::Log log("uninstall");
    return log;
}

// Runs `work` on the background runner and hands its result to `then` on the main runner.
template <class T>
void offMain(const Services& services, std::function<T()> work, std::function<void(T)> then) {
    // The main runner is captured by shared pointer and the work and callback are moved in, so
    // nothing here refers to `services` once this function returns.
    services.background->post([main = services.main, work = std::move(work), then = std::move(then)]() mutable {
        T value = work();
        main->post([then = std::move(then), value = std::move(value)]() mutable { then(std::move(value)); });
    });
}

using StepDone = std::function<void(std::expected<void, Failure>)>;

// An error on one path is logged and the loop goes on, so leftovers that cannot be deleted do not
// fail the step. A path that is already gone is not worth a log entry.
void removePathsNow(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            uninstallerLog().error("uninstall: %{public}s: %{public}s", path.filename().string(), ec.message());
        }
    }
}

// Removes one copy at a time by calling itself from each completion; the two lists are shared
// because they must outlive the individual calls. A copy that could not be removed is collected,
// not treated as a failure. With copies A, B and C where B stays busy, A and C are deleted, B's
// folder is shown at the end and the step still succeeds.
void removeCopies(const Services& services, std::shared_ptr<std::vector<fs::path>> remaining,
                  std::shared_ptr<std::vector<fs::path>> leftInPlace, StepDone done) {
    if (remaining->empty()) {
        if (!leftInPlace->empty() && services.revealInFileViewer) services.revealInFileViewer(*leftInPlace);
        return done({});
    }
    const fs::path copy = remaining->front();
    remaining->erase(remaining->begin());
    services.removeInstalledCopy(copy, [services, remaining, leftInPlace, copy, done](bool removed) {
        if (!removed) leftInPlace->push_back(copy);
        removeCopies(services, remaining, leftInPlace, done);
    });
}

// Every branch has to call `done` once on each of its paths, because performFrom waits for it
// before going on. Account deletion and arming the remover are the two steps that can report a
// failure; the others finish with success whatever their work achieved.
void perform(const UninstallStep::Step& step, const Services& services, StepDone done) {
    using namespace UninstallStep;
    // A new step type needs a branch of its own. There is no final else, so a type without one
    // would compile, never call `done` and leave the run waiting.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, DeleteAccount>) {
                services.deleteAccount(s.confirmEmail, [done](std::expected<void, account::BackendFailure> result) {
                    if (result) return done({});
                    uninstallerLog().error("uninstall: account deletion failed: %{public}s", account::describe(result.error()));
                    // The log receives the account module's description, while the user gets the
                    // short hint from this namespace's describe; the qualified name keeps the two
                    // apart.
                    done(std::unexpected(Failure{Failure::Kind::accountDeletion, Uninstaller::describe(result.error())}));
                });
            } else if constexpr (std::is_same_v<S, UnregisterBundles>) {
                offMain<bool>(
                    services,
                    [services, bundles = s.bundles] {
                        // The tool's result is dropped on purpose: a bundle that cannot be
                        // unregistered does not hold up the steps that follow.
                        for (const auto& bundle : bundles) (void)services.runTool(services.registryTool, {"-u", bundle.string()});
                        return true;
                    },
                    [done](bool) { done({}); });
            } else if constexpr (std::is_same_v<S, ResetTCC>) {
                offMain<bool>(
                    services,
                    [services, id = s.bundleID] {
                        // For the identifier "com.marlow.Marlow" this runs "reset Accessibility
                        // com.marlow.Marlow" and then "reset ScreenCapture com.marlow.Marlow". A
                        // refused reset is logged and the next service is still tried.
                        for (const auto& service : privacyServices) {
                            if (!services.runTool(services.privacyTool, {"reset", service, id})) {
                                uninstallerLog().error("uninstall: could not reset %{public}s for %{public}s", service, id);
                            }
                        }
                        return true;
                    },
                    [done](bool) { done({}); });
            } else if constexpr (std::is_same_v<S, RemoveDefaultsDomain>) {
                services.removeDefaultsDomain(s.domain);
                done({});
            } else if constexpr (std::is_same_v<S, RemovePaths>) {
                offMain<bool>(
                    services, [paths = s.paths] { removePathsNow(paths); return true; }, [done](bool) { done({}); });
            } else if constexpr (std::is_same_v<S, RemoveInstalledCopies>) {
                removeCopies(services, std::make_shared<std::vector<fs::path>>(s.copies),
                             std::make_shared<std::vector<fs::path>>(), done);
            } else if constexpr (std::is_same_v<S, ArmRemover>) {
                if (services.spawnBundleRemoval(s.bundle, s.prefs)) return done({});
                done(std::unexpected(Failure{Failure::Kind::removerFailed, {}}));
            } else if constexpr (std::is_same_v<S, StandDownWatchdog>) {
                services.markCleanShutdown();
                done({});
            } else if constexpr (std::is_same_v<S, UnregisterLoginItem>) {
                services.unregisterLoginItem();
                done({});
            } else if constexpr (std::is_same_v<S, RevokeSession>) {
                services.signOut([done] { done({}); });
            } else if constexpr (std::is_same_v<S, ClearKeychain>) {
                services.clearKeychain();
                done({});
            } else if constexpr (std::is_same_v<S, Quit>) {
                // Posting the notification is all this step does; ending the process is up to
                // whoever observes it.
                auto& center = services.notifications ? *services.notifications : platform::NotificationCenter::defaultCenter();
                center.post(willTerminateNotification);
                done({});
            }
        },
        step);
}

// Runs the step at `index` and continues from its callback. `steps` is shared and `services` is
// copied into the callback, so both last as long as a step is pending, even after run has
// returned. An empty list completes at once with success.
void performFrom(std::shared_ptr<std::vector<UninstallStep::Step>> steps, std::size_t index, Services services,
                 bool stoodDown, std::function<void(std::expected<void, Failure>)> completion) {
    if (index == steps->size()) return completion({});
    const bool standsDown = std::holds_alternative<UninstallStep::StandDownWatchdog>((*steps)[index]);
    // `stoodDown` already includes the current step when its result arrives and is passed on to
    // all later ones. If StandDownWatchdog is step 5 and step 7 fails, the flag is still true
    // there and the mark is withdrawn.
    perform((*steps)[index], services,
            [steps, index, services, stoodDown = stoodDown || standsDown, completion](std::expected<void, Failure> result) {
                if (!result) {
                    // The app keeps running: a crash of it must still be relaunched.
                    if (stoodDown && services.withdrawCleanShutdown) services.withdrawCleanShutdown();
                    return completion(std::unexpected(result.error()));
                }
                performFrom(steps, index + 1, services, stoodDown, completion);
            });
}

}  // namespace

// The texts say how far the run got, so they rely on the order of the plan: the account is deleted
// before anything is removed, and the remover is armed after the data is gone. Reordering the
// steps means revisiting them. `hint` is used for accountDeletion alone and follows the trailing
// space of that sentence.
std::string Failure::describe() const {
    switch (kind) {
        case Kind::accountDeletion: return "Your account couldn't be deleted, so Marlow wasn't removed. " + hint;
        case Kind::accountDeletionUnavailable:
            return "Marlow couldn't confirm which account to delete, so nothing was removed. Sign in again and retry.";
        case Kind::removerFailed:
            return "Marlow removed your data but couldn't delete itself. Drag Marlow from your Applications folder to the "
                   "Trash to finish.";
    }
    return {};
}

// A failure that holds no BackendError is put down to the connection. Among HTTP failures only
// status 429 has its own advice, so a 503, for instance, gives "Retry in a moment."
std::string describe(const account::BackendFailure& failure) {
    const auto* backend = std::get_if<account::BackendError>(&failure);
    if (!backend) return "Check your connection and retry.";
    switch (backend->kind) {
        case account::BackendError::Kind::unauthorized: return "Sign in again and retry.";
        case account::BackendError::Kind::http:
            if (backend->status == 429) return "Too many attempts \u2014 wait a minute and retry.";
            return "Retry in a moment.";
        case account::BackendError::Kind::badResponse: return "Retry in a moment.";
    }
    return "Retry in a moment.";
}

// ---------------------------------------------------------------------------------------------
// The application registry

namespace ApplicationRegistry {

namespace {
// Held over the whole read, change and write in registerBundle and unregisterBundle, so two
// threads of this process cannot overwrite each other's entry. The mutex is not recursive: code
// that holds it must not call another registry function that locks it.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// A missing file, text that does not parse and JSON that is not an object all give an empty
// object, so callers can use keys without checking the type. After such a result the next
// registration writes a new file in place of the old content.
nlohmann::json readRegistry() {
    auto text = platform::Files::read(file());
    if (!text) return nlohmann::json::object();
    try {
        auto json = nlohmann::json::parse(*text);
        if (json.is_object()) return json;
    } catch (const nlohmann::json::exception&) {
    }
    return nlohmann::json::object();
}

void writeRegistry(const nlohmann::json& json) {
    // When the last entry goes, the file is deleted instead of being left behind as "{}".
    // readRegistry treats the missing file as an empty registry.
    if (json.empty()) {
        std::error_code ec;
        std::filesystem::remove(file(), ec);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(file().parent_path(), ec);
    (void)platform::Files::writeAtomically(file(), json.dump(2));
}
}  // namespace

// Lies beside the "Marlow" folder in Application Support, not inside it, so deleting that folder
// does not take the registry with it.
fs::path file() { return platform::Folders::applicationSupport() / "marlow-registered-apps.json"; }

void registerBundle(const fs::path& bundle, const std::string& bundleID) {
    std::lock_guard lock(registryMutex());
    auto json = readRegistry();
    // The standardized path is the key, so different spellings of one bundle path share a single
    // entry, and unregisterBundle must build its key the same way. A repeated registration with
    // the same identifier leaves the file untouched; a different identifier replaces the old one.
    const std::string key = UninstallPlan::standardizedPath(bundle);
    if (json.contains(key) && json[key] == bundleID) return;
    json[key] = bundleID;
    writeRegistry(json);
}

void unregisterBundle(const fs::path& bundle) {
    std::lock_guard lock(registryMutex());
    auto json = readRegistry();
    if (json.erase(UninstallPlan::standardizedPath(bundle)) == 0) return;
    writeRegistry(json);
}

std::vector<fs::path> urlsForBundleIdentifier(const std::string& bundleID) {
    std::lock_guard lock(registryMutex());
    std::vector<fs::path> urls;
    // Kept in a named variable because items() refers to the object, which has to live until the
    // loop ends. Entries whose value is not a string are skipped.
    const auto registry = readRegistry();
    for (const auto& [path, id] : registry.items()) {
        if (id.is_string() && id.get<std::string>() == bundleID) urls.emplace_back(path);
    }
    return urls;
}

}  // namespace ApplicationRegistry

// ---------------------------------------------------------------------------------------------
// Environment

EnvironmentSources EnvironmentSources::live() {
    // `library` stays unset here, which makes environment derive it from the home folder.
    EnvironmentSources sources;
    sources.home = platform::Folders::home();
    // Only a redirected home has a Library folder on this machine; the usual fallback names it then.
    sources.applicationSupport = platform::Folders::applicationSupport();
    sources.temp = platform::Folders::privateTemporary();
    sources.modelRoot = masking::MaskerFactory::installRoot();
    sources.caches = platform::Folders::caches();
    sources.preferences = platform::Folders::preferences();
    sources.registered = ApplicationRegistry::urlsForBundleIdentifier;
    return sources;
}

// Filters what the registry returns without changing the registry itself, so an entry whose bundle
// has been deleted by hand stays on file but is not reported. Without a lookup function the result
// is empty.
std::vector<fs::path> installedCopies(const std::string& bundleID, const EnvironmentSources& sources) {
    std::vector<fs::path> copies;
    for (const auto& url : sources.registered ? sources.registered(bundleID) : std::vector<fs::path>{}) {
        if (InstallSupport::transientBundleLocation(url.string())) continue;
        std::error_code ec;
        if (!fs::exists(url, ec)) continue;
        copies.push_back(url);
    }
    return copies;
}

std::vector<fs::path> installedCopies(const std::string& bundleID) {
    return installedCopies(bundleID, EnvironmentSources::live());
}

// Collects facts and leaves decisions to the plan. It reads the disk and the registry, which is
// why run calls it on the background runner.
UninstallPlan::Environment environment(const fs::path& bundleURL, const std::string& bundleID,
                                       const EnvironmentSources& sources) {
    UninstallPlan::Environment env;
    env.bundleURL = bundleURL;
    env.bundleID = bundleID;
    env.library = sources.library.value_or(sources.home / "Library");
    // A known Application Support folder takes precedence over one derived from the Library
    // folder. With home "/Users/me" and neither source set, the result is
    // "/Users/me/Library/Application Support/Marlow".
    env.appSupport = sources.applicationSupport ? *sources.applicationSupport / "Marlow" : env.library / "Application Support/Marlow";
    env.temp = sources.temp;
    env.modelRoot = sources.modelRoot;
    std::error_code ec;
    for (fs::directory_iterator it(bundleURL.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        env.siblingNames.push_back(it->path().filename().string());
    }
    // A listing that breaks off halfway is discarded, so the plan sees either all the names or
    // none and cannot draw conclusions from a partial list. A complete listing includes the
    // running bundle's own name.
    if (ec) env.siblingNames.clear();
    env.installedCopies = installedCopies(bundleID, sources);
    // The running bundle's identifier is skipped because its copies are already in
    // installedCopies; what remains are the copies of the other channels.
    for (const auto& id : UninstallPlan::installedBundleIDs()) {
        if (id == bundleID) continue;
        for (auto& copy : installedCopies(id, sources)) env.otherInstalledChannels.push_back(std::move(copy));
    }
    env.caches = sources.caches;
    env.preferences = sources.preferences;
    return env;
}

UninstallPlan::Environment environment(const fs::path& bundleURL, const std::string& bundleID) {
    return environment(bundleURL, bundleID, EnvironmentSources::live());
}

// ---------------------------------------------------------------------------------------------
// Tools

bool runTool(const std::string& tool, const std::vector<std::string>& arguments, platform::Desktop& desktop) {
    // The two logical tools are handled inside this process and accept exactly the argument shapes
    // that perform builds; anything else returns false. Unregistering a bundle that was not in the
    // registry still counts as success.
    if (tool == registryTool) {
        if (arguments.size() != 2 || arguments[0] != "-u") return false;
        ApplicationRegistry::unregisterBundle(arguments[1]);
        return true;
    }
    if (tool == privacyTool) {
        if (arguments.size() != 3 || arguments[0] != "reset") return false;
        return desktop.resetPrivacyGrant(arguments[1], arguments[2]);
    }
    // A directory can pass the X_OK test as well, because there it means permission to search, so
    // the file type is checked too.
    if (::access(tool.c_str(), X_OK) != 0 || !fs::is_regular_file(tool)) {
        uninstallerLog().error("uninstall: %{public}s is not available", tool);
        return false;
    }
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto status = platform::Process::run(tool, argv);
    // A tool that could not be run and one that exits with a non-zero status both come back as
    // false.
    return status && *status == 0;
}

// ---------------------------------------------------------------------------------------------
// Run

Services Services::live(std::shared_ptr<platform::TaskRunner> main, std::shared_ptr<platform::TaskRunner> background,
                        std::shared_ptr<platform::Desktop> desktop) {
    Services services;
    services.main = main;
    services.background = background;
    services.environment = [] { return Uninstaller::environment(platform::Bundle::main().bundlePath(), InstallSupport::scopeID()); };
    services.deleteAccount = [](const std::string& email, std::function<void(std::expected<void, account::BackendFailure>)> completion) {
        account::AuthSession::shared().deleteAccount(email, std::move(completion));
    };
    services.signOut = [](std::function<void()> done) { account::AuthSession::shared().signOut(std::move(done)); };
    // Credentials live in more than one place: the keychain entries of this install scope, the
    // token file and the cache sealer's key are all cleared in this one step.
    services.clearKeychain = [] {
        account::KeychainStore(InstallSupport::scopeID(), account::KeychainAPI::system()).clear();
        account::FileTokenStore().clear();
        engine::CacheSealer::deleteKey();
    };
    services.markCleanShutdown = CrashWatchdog::markCleanShutdown;
    services.withdrawCleanShutdown = CrashWatchdog::withdrawCleanShutdown;
    services.unregisterLoginItem = [] { (void)LaunchAtLogin::setEnabled(false); };
    services.removeDefaultsDomain = [](const std::string& domain) {
        auto& standard = platform::UserDefaults::standard();
        auto clear = [](platform::UserDefaults& defaults) {
            for (const auto& [key, value] : defaults.persistentValues()) defaults.removeObject(key);
            defaults.synchronize();
        };
        // When the domain is the one behind this process's own defaults, the existing object is
        // cleared instead of a second one for the same domain. The comparison uses the file name
        // without its last extension: "com.marlow.Marlow.plist" gives "com.marlow.Marlow".
        if (standard.file() && standard.file()->stem() == domain) clear(standard);
        else clear(*platform::UserDefaults::forDomain(domain));
    };
    services.runTool = [desktop](const std::string& tool, const std::vector<std::string>& arguments) {
        return Uninstaller::runTool(tool, arguments, *desktop);
    };
    services.removeInstalledCopy = [removal = CopyRemoval::live(main, background)](const fs::path& copy,
                                                                                      std::function<void(bool)> done) {
        Uninstaller::removeInstalledCopy(copy, removal, std::move(done));
    };
    // The lambda is needed because spawnBundleRemoval is overloaded and its bare name could not be
    // assigned to a std::function.
    services.spawnBundleRemoval = [](const std::optional<fs::path>& bundle, const fs::path& prefs) {
        return Uninstaller::spawnBundleRemoval(bundle, prefs);
    };
    services.revealInFileViewer = [desktop](const std::vector<fs::path>& copies) {
        for (const auto& copy : copies) {
            // Opens the folder that contains the copy, not the bundle itself, since opening the
            // bundle could launch it. The path is percent-encoded because a folder name may hold
            // characters, such as spaces, that a URL does not allow.
            if (auto url = platform::URL::parse("file://" + platform::PercentEncoding::encode(copy.parent_path().string(), "/"))) {
                desktop->workspace().open(*url);
            }
        }
    };
    return services;
}

void run(const std::optional<std::string>& deletingAccount, std::optional<UninstallPlan::Environment> environment,
         Services services, std::function<void(std::expected<void, Failure>)> completion) {
    // The whole plan is computed before the first step runs, so later steps work from the state
    // found at the start and not from what earlier steps have left.
    auto start = [deletingAccount, services, completion](UninstallPlan::Environment env) {
        auto steps = std::make_shared<std::vector<UninstallStep::Step>>(UninstallPlan::steps(env, deletingAccount));
        uninstallerLog().log("uninstall: %{public}ld steps for %{public}s", static_cast<std::int64_t>(steps->size()), env.bundleID);
        performFrom(steps, 0, services, false, completion);
    };
    // A supplied environment starts the steps directly on the calling thread, hence the need to
    // call run on the main queue. Otherwise the snapshot is taken in the background and `start`
    // follows on the main runner.
    if (environment) return start(std::move(*environment));
    offMain<UninstallPlan::Environment>(services, services.environment, start);
}

}  // namespace marlow::lifecycle::Uninstaller
