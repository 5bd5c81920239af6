/*
 * Decides where the masking model lives and which archive is fetched, and builds the installers,
 * rollback records and filters that work on it. rollback, installer, masker and bootstrap go
 * through configureOnce, so whichever runs first gives the process-wide model store its location;
 * reconfigure replaces that location under the same mutex. makeServices creates the executor and
 * sessions, and installServices keeps the distribution session, which has to be installed before
 * distributionSession is asked for it.
 */
#include "MarlowCore/masking/MaskerFactory.hpp"

#include <mutex>
#include <cstdlib>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/masking/DistAccess.hpp"
#include "MarlowCore/Env.hpp"
#include "masking/MaskerConfig.hpp"
#include "masking/ModelInstaller.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"

namespace marlow::masking {

namespace MaskerFactory {

namespace fs = std::filesystem;

namespace {
// Serialises the check and the configuration, so concurrent builders configure the store once.
std::mutex gConfigureMutex;

// The one part of the composition root's services handed out process-wide. Never destroyed: a
// download may still run when the process exits. The installer's executor is not kept here: it
// ends with the objects that use it, which join its worker thread, rather than being left
// running, never joined, to the process's exit.
std::mutex gServicesMutex;
// Returns a reference to the slot itself, so a caller must hold gServicesMutex for as long as it
// reads or swaps it.
std::shared_ptr<platform::HttpSession>& installedDistributionSession() {
    static auto* session = new std::shared_ptr<platform::HttpSession>();
    return *session;
}

// An empty variable counts as unset: the default folder is used and storeLocation still marks the
// root as verified.
std::optional<std::string> modelRootVariable() {
    if (const char* root = std::getenv("MARLOW_MODEL_ROOT"); root && *root) return std::string(root);
    return std::nullopt;
}

// The model store is the process's one record of where the model lives: it is configured when
// it still has no location, and left alone otherwise.
void configureOnce() {
    std::lock_guard lock(gConfigureMutex);
    if (Hushmark::ModelStore::location() != Hushmark::ModelStore::Location::unconfigured()) return;
    Hushmark::ModelStore::configure(storeLocation());
}
}  // namespace

fs::path installRoot() {
    if (auto root = modelRootVariable()) return fs::path(*root);
    return platform::Folders::applicationSupport() / "Marlow/models/gliner";
}

// Version "1.2" with a digest starting "0123456789abcdef" gives
// "gliner-pii-1.2-0123456789ab.tar.gz". A digest shorter than 12 characters is used whole.
std::string archiveName(const Hushmark::ModelPin& pin) {
    return "gliner-pii-" + pin.version + "-" + pin.archiveSHA256.substr(0, 12) + ".tar.gz";
}

std::optional<Hushmark::ModelPin> pin() {
    auto base = account::BackendConfig::modelBaseURL();
    if (!base) return std::nullopt;
    const Hushmark::ModelPin& current = Hushmark::ModelPin::current();
    return current.withSourceURL(base->appendingPathComponent(archiveName(current)).string());
}

Hushmark::ModelRollback::SettingsKeys rollbackKeys() {
    return {modelProbationKey, modelFailedVersionsKey};
}

Hushmark::MaskerLogging logging() {
    Hushmark::MaskerLogging out{"com.marlow.Marlow", nullptr};
    if (Env::isDevelopment()) {
        out.debug = [](const std::string& line) { DebugLog::privacy([&] { return line; }); };
    }
    return out;
}

// The record works on the root passed in, which need not be the store's: configureOnce takes that
// one from installRoot().
Hushmark::ModelRollback rollback(const fs::path& root, platform::UserDefaults& defaults) {
    configureOnce();
    return Hushmark::ModelRollback(root, defaults, rollbackKeys(), logging());
}

Hushmark::ModelRollback rollback(platform::UserDefaults& defaults) { return rollback(installRoot(), defaults); }

std::shared_ptr<Hushmark::ModelInstaller> installer(const fs::path& root, const Hushmark::ModelPin& pin,
                                                    const Services& services) {
    configureOnce();
    // Null here means that access values are missing or that the services hold no distribution
    // session; the installer then gets the plain download session.
    auto session = credentialedSession(services);
    Hushmark::ModelInstaller::Options options;
    options.executor = services.installerExecutor;
    return Hushmark::ModelInstaller::make(pin, root, session ? session : services.downloadSession, std::move(options));
}

void bootstrap() { configureOnce(); }

void reconfigure() {
    // Sharing the mutex with configureOnce keeps this call from landing between another thread's
    // check and its configuration.
    std::lock_guard lock(gConfigureMutex);
    Hushmark::ModelStore::configure(storeLocation());
}

std::vector<fs::path> fallbackSearchPaths() {
    std::vector<fs::path> paths;
    const platform::Bundle& bundle = platform::Bundle::main();
    std::error_code ec;
    // The error_code overload turns a missing or unreadable folder into false instead of an
    // exception. Only the resources folder is tested, so the GLiNER path that is added may not
    // exist.
    if (fs::is_directory(bundle.resourcesPath(), ec)) paths.push_back(bundle.resourcesPath() / "GLiNER");
    // A development build run from a source checkout: the checkout's copy, one folder higher each time.
    fs::path folder = bundle.bundlePath();
    // For a bundle at /src/build/App.app the paths start in /src/build, then /src, then /. The
    // parent of / is / again, so the remaining seven rounds repeat the last path and the list can
    // hold duplicates.
    for (int i = 0; i < 10; ++i) {
        folder = folder.parent_path();
        paths.push_back(folder / "Marlow/Resources/GLiNER");
    }
    return paths;
}

Hushmark::ModelStore::Location storeLocation() {
    Hushmark::ModelStore::Location location;
    location.installRoot = installRoot();
    location.fallbacks = fallbackSearchPaths();
    std::vector<std::string> accepted;
    // Digests of the known releases are taken, not just the current one's, so a copy of an older
    // known release is accepted too.
    for (const auto& known : Hushmark::ModelPin::known()) accepted.push_back(known.weightsSHA256);
    location.acceptedWeightsSHA256 = std::move(accepted);
    location.installRootVerified = !modelRootVariable().has_value();
    return location;
}

Services makeServices() {
    Services services;
    services.installerExecutor = std::make_shared<platform::SerialExecutor>("com.marlow.model-installer");
    services.downloadSession =
        std::make_shared<platform::HttpSession>(Hushmark::ModelInstaller::defaultSessionConfiguration());
    platform::HttpSessionConfiguration configuration;
    configuration.resourceTimeout = platform::Seconds(900.0);
    // The access values are read at this point, so the session carries the headers as they were
    // configured when the services were made.
    services.distributionSession = std::make_shared<platform::HttpSession>(DistAccess::configure(configuration));
    return services;
}

void installServices(Services services) {
    std::lock_guard lock(gServicesMutex);
    // The swap leaves the previous session in the by-value parameter, which is destroyed after the
    // lock is released, so tearing a session down does not happen under the mutex.
    std::swap(installedDistributionSession(), services.distributionSession);
}

std::shared_ptr<platform::HttpSession> distributionSession() {
    std::lock_guard lock(gServicesMutex);
    // The pointer is copied under the lock, so a caller keeps its session even when another is
    // installed afterwards.
    auto session = installedDistributionSession();
    if (!session) marlow::detail::sharedInstanceMissing("MaskerFactory distribution session");
    return session;
}

std::shared_ptr<platform::HttpSession> credentialedSession(const Services& services) {
    // The headers are built just to test that both values are present; the session got its own
    // when it was made.
    auto headers = DistAccess::credentialHeaders(account::BackendConfig::distAccessClientID(), account::BackendConfig::distAccessClientSecret());
    if (headers.empty()) return nullptr;
    return services.distributionSession;
}

std::shared_ptr<Hushmark::PrivacyFilter> masker(std::string firstName, std::string lastName) {
    // The filter looks its model up through the store, which therefore needs a location before the
    // filter is built.
    configureOnce();
    return Hushmark::PrivacyFilter::make(std::move(firstName), std::move(lastName), Hushmark::MaskerConfig::defaultConfig(),
                                         Hushmark::ModelPin::current(), logging(), std::string("SENDER|MESSAGE"),
                                         std::nullopt);
}

}  // namespace MaskerFactory

}  // namespace marlow::masking
