#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/foundation/URL.hpp"

namespace platform {
class Bundle;
class HttpSession;
class SerialExecutor;
class TaskRunner;
}  // namespace platform

namespace platform::CodeSignature {
struct PublicKey;
}

namespace marlow::lifecycle {

// Talks to the distribution host for one check or one install: reads the manifest, downloads,
// checks and unpacks an update, and (static) verifies and installs a staged bundle.
class AppUpdater : public std::enable_shared_from_this<AppUpdater> {
public:
    // The "app" section of the distribution manifest.
    struct Manifest {
        std::string version;
        std::int64_t build = 0;
        std::string file;
        std::string url;
        std::string sha256;
        std::int64_t bytes = 0;
        std::optional<std::string> minimumSystemVersion;
        bool operator==(const Manifest&) const = default;
    };

    struct StagedUpdate {
        std::filesystem::path appURL;
        std::string version;
        std::int64_t build = 0;
    };

    struct UpdateError {
        enum class Kind {
            manifestUnavailable,
            manifestMalformed,
            checksumMismatch,
            downloadFailed,
            unpackFailed,
            incompatibleSystem,
            signatureRejected,
            doesNotLaunch,
            buildMismatch,
            // A file-system failure that passes through as it is (creating, moving, copying).
            fileSystem,
        };
        Kind kind = Kind::manifestUnavailable;
        std::string text;      // the payload; for checksumMismatch the expected digest, incompatibleSystem the version
        std::string got;       // checksumMismatch: the computed digest; buildMismatch: the found build text
        std::int64_t expected = 0;  // buildMismatch: the advertised build

        std::string describe() const;
        bool isPermanent() const { return kind == Kind::manifestMalformed || kind == Kind::incompatibleSystem; }
        bool disqualifiesBuild() const { return kind == Kind::doesNotLaunch; }
        bool withdrawsOffer() const { return kind == Kind::signatureRejected || kind == Kind::buildMismatch; }
        bool operator==(const UpdateError&) const = default;
    };

    struct Checking {};
    struct UpToDate { std::int64_t build = 0; };
    struct Downloading { double fraction = 0; };
    struct Verifying {};
    struct Staged { std::string version; std::int64_t build = 0; };
    using Progress = std::variant<Checking, UpToDate, Downloading, Verifying, Staged>;
    using ProgressCallback = std::function<void(const Progress&)>;

    using CheckResult = std::expected<std::optional<Manifest>, UpdateError>;
    using StageResult = std::expected<StagedUpdate, UpdateError>;

    // The running system's version (major, minor, patch): the installed desktop's, the same one
    // the untested-system warning reads.
    static std::vector<std::int64_t> runningSystemVersion();

    // `session` defaults to the shared distribution session (access headers for the distribution
    // host only, no cookies); `systemVersion` to the running system's.
    AppUpdater(platform::URL manifestURL, std::int64_t currentBuild, std::shared_ptr<platform::HttpSession> session = nullptr,
               std::optional<std::vector<std::int64_t>> systemVersion = std::nullopt);
    ~AppUpdater();

    static std::shared_ptr<platform::HttpSession> defaultSession();

    // Asynchronous forms: run on the updater's own executor; `completion` is posted to `replyRunner`.
    // The updater stays alive until the completion has been posted. Progress is reported on the
    // executor.
    void check(std::shared_ptr<platform::TaskRunner> replyRunner, ProgressCallback onProgress,
               std::function<void(CheckResult)> completion);
    void downloadAndStage(Manifest manifest, std::filesystem::path stagingRoot, std::shared_ptr<platform::TaskRunner> replyRunner,
                          ProgressCallback onProgress, std::function<void(StageResult)> completion);

    // Blocking forms, for workers (and tests).
    CheckResult checkNow(const ProgressCallback& onProgress = {}) const;
    std::expected<Manifest, UpdateError> fetchManifest() const;
    std::expected<void, UpdateError> assertPayloadIsOnTheManifestHost(const Manifest& manifest) const;
    StageResult stageNow(const Manifest& manifest, const std::filesystem::path& stagingRoot,
                         const ProgressCallback& onProgress = {}) const;
    std::expected<void, UpdateError> download(const std::string& url, const std::filesystem::path& destination,
                                              const std::function<void(double)>& onProgress = {}) const;
    static std::expected<std::filesystem::path, UpdateError> unpackApp(const std::filesystem::path& archive,
                                                                       const std::filesystem::path& into);
    static void sweepPartials(const std::filesystem::path& stagingRoot);

    // The running bundle's build ("CFBundleVersion" as an integer; 0 when absent or not a number).
    static std::int64_t bundleBuild();
    static std::int64_t bundleBuild(const platform::Bundle& bundle);
    // Whether a system of version `running` (major, minor, patch) meets the required text.
    static bool systemMeets(const std::string& required, const std::vector<std::int64_t>& running);
    static bool isStagingLeftover(const std::string& name);
    static std::expected<void, UpdateError> verifyBuild(const std::filesystem::path& bundle, std::int64_t expected);
    // The candidate must carry a valid signature by the reference's own signer, for the same
    // identifier: an unsigned reference accepts nothing. `trusted` defaults to this build's key.
    static std::expected<void, UpdateError> verifyCodeSignature(const std::filesystem::path& candidate,
                                                                const std::filesystem::path& reference);
    static std::expected<void, UpdateError> verifyCodeSignature(const std::filesystem::path& candidate,
                                                                const std::filesystem::path& reference,
                                                                std::span<const platform::CodeSignature::PublicKey> trusted);
    // Puts the staged bundle at `installed` (an atomic exchange where something is there), keeping
    // the previous bundle beside it under `backupName` when one is given.
    static std::expected<std::filesystem::path, std::error_code> installStaged(const std::filesystem::path& staged,
                                                                               const std::filesystem::path& installed,
                                                                               const std::optional<std::string>& backupName);

    const platform::URL& manifestURL() const { return manifestURL_; }
    std::int64_t currentBuild() const { return currentBuild_; }

private:
    platform::URL manifestURL_;
    std::int64_t currentBuild_;
    std::shared_ptr<platform::HttpSession> session_;
    std::vector<std::int64_t> systemVersion_;
    std::shared_ptr<platform::SerialExecutor> executor_;
};

// The distribution manifest document.
struct DistManifest {
    std::optional<AppUpdater::Manifest> app;
    // "systemSupport"."verifiedMajors"
    std::optional<std::vector<std::int64_t>> verifiedMajors;
    // None when the text is not JSON, a required member is missing or a value has the wrong type.
    static std::optional<DistManifest> decode(std::string_view json);
};

}  // namespace marlow::lifecycle
