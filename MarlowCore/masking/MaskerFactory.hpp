#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "masking/MaskerLogging.hpp"
#include "masking/ModelPin.hpp"
#include "masking/ModelRollback.hpp"
#include "masking/ModelStore.hpp"

namespace platform {
class HttpSession;
class TaskRunner;
class UserDefaults;
}  // namespace platform

namespace Hushmark {
class ModelInstaller;
class PrivacyFilter;
}  // namespace Hushmark

namespace marlow::masking {

// The app-side wiring of masking: where the model lives, which release is pinned and where it is
// downloaded from, the package's defaults keys and logger, the session of model downloads and the
// masking filter for the signed-in user. Whichever of its builders runs first configures the model
// store, once: a store that already has a location is left as it is.
namespace MaskerFactory {

// What model installs use of the world. The composition root makes the app's once (makeServices)
// and installs them; tests make their own.
struct Services {
    // Where installers work: one serial executor, "com.marlow.model-installer".
    std::shared_ptr<platform::TaskRunner> installerExecutor;
    // The installer's own session (20 s without data ends a request, 900 s a download), for
    // downloads that carry no access headers.
    std::shared_ptr<platform::HttpSession> downloadSession;
    // The session of protected downloads, carrying the access headers when they are configured.
    std::shared_ptr<platform::HttpSession> distributionSession;
};
// New services: a serial executor and the two sessions.
Services makeServices();
// Installs the app's services; distributionSession() hands out the session installed here. Only
// that session is kept: the executor lives as long as the installers and closures that hold it.
void installServices(Services services);

// "MARLOW_MODEL_ROOT" when set and non-empty (read afresh each call), else
// Application Support/"Marlow/models/gliner". Not created here.
std::filesystem::path installRoot();

// The current release pointed at the distribution host's copy of its archive; none when no
// distribution base is configured.
std::optional<Hushmark::ModelPin> pin();
// "gliner-pii-" + version + "-" + the first 12 characters of the archive digest + ".tar.gz".
std::string archiveName(const Hushmark::ModelPin& pin);

// Where the app keeps the model's probation record and the blocked versions.
inline constexpr const char* modelProbationKey = "com.marlow.modelUpdate.probation";
inline constexpr const char* modelFailedVersionsKey = "com.marlow.modelUpdate.failedVersions";
Hushmark::ModelRollback::SettingsKeys rollbackKeys();
// Subsystem "com.marlow.Marlow"; the development privacy log as debug sink in "local", "test" and
// "dev" only.
Hushmark::MaskerLogging logging();

Hushmark::ModelRollback rollback(const std::filesystem::path& installRoot, platform::UserDefaults& defaults);
Hushmark::ModelRollback rollback(platform::UserDefaults& defaults);
// An installer on the services' executor, downloading through credentialedSession(services) or,
// without access credentials, the services' own download session.
std::shared_ptr<Hushmark::ModelInstaller> installer(const std::filesystem::path& installRoot,
                                                    const Hushmark::ModelPin& pin, const Services& services);

// Configures the model store once; reconfigure() does it again, picking up a changed root.
void bootstrap();
void reconfigure();
// Where the store looks: the install root, then the copies of the model shipped with the app or
// found in a source checkout. Folders the installer did not verify (those copies, and a root given
// by "MARLOW_MODEL_ROOT") count only when their weights are those of a known release.
Hushmark::ModelStore::Location storeLocation();
std::vector<std::filesystem::path> fallbackSearchPaths();

// The process's session of protected downloads: the one the composition root installed; asking
// before that stops the process.
std::shared_ptr<platform::HttpSession> distributionSession();
// The services' distribution session when both access values are configured, else none.
std::shared_ptr<platform::HttpSession> credentialedSession(const Services& services);

// The masking filter for the user; it finds its model through the model store.
std::shared_ptr<Hushmark::PrivacyFilter> masker(std::string firstName, std::string lastName);

}  // namespace MaskerFactory

}  // namespace marlow::masking
