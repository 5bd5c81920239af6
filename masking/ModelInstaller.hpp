#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "masking/ModelPin.hpp"

namespace platform {
class HttpSession;
class TaskRunner;
struct HttpError;
struct HttpSessionConfiguration;
}  // namespace platform

namespace Hushmark {

// Brings the pinned release of the masking model into the install root and makes it the active
// one. The layout of the root: one folder per release named by its version, the relative link
// "current" to the active one, and transient ".download-", ".staging-" and ".current-" items that
// the next run sweeps once they are 15 minutes old.
//
// A release becomes active only after its archive digest, its required files and the digest of
// its weights were checked and it sits in its versioned folder; the link moves last, atomically.
// A broken download or archive never touches the active release.
//
// The work runs one step at a time on the installer's executor; while a download is in flight the
// executor is free for other calls. Progress is reported from the threads that see it; the result
// is posted to the runner the caller names.
class ModelInstaller : public std::enable_shared_from_this<ModelInstaller> {
public:
    static constexpr std::int64_t maxPlausibleArchiveBytes = 100'000'000'000;
    // "model.onnx", "tokenizer.json", "tokenizer_config.json".
    static const std::vector<std::string>& requiredModelFiles();

    struct Outcome {
        std::filesystem::path directory;  // the model folder to load
        bool installed = false;           // false when the release was already in place
        bool operator==(const Outcome&) const = default;
    };

    struct Progress {
        enum class Kind { downloading, upToDate, installed, checking, verifying, installing };
        Kind kind = Kind::checking;
        double fraction = 0;   // downloading: 0 ... 1
        std::string version;   // upToDate, installed

        static Progress downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
        static Progress upToDate(std::string version) { return {Kind::upToDate, 0, std::move(version)}; }
        static Progress installed(std::string version) { return {Kind::installed, 0, std::move(version)}; }
        static Progress checking() { return {Kind::checking, 0, {}}; }
        static Progress verifying() { return {Kind::verifying, 0, {}}; }
        static Progress installing() { return {Kind::installing, 0, {}}; }
        bool operator==(const Progress&) const = default;
    };

    struct InstallError {
        enum class Kind { offline, invalidPin, checksumMismatch, downloadFailed, unpackFailed, outOfSpace, storeUnwritable };
        Kind kind = Kind::downloadFailed;
        std::string detail;    // every kind but checksumMismatch
        std::string expected;  // checksumMismatch: the pinned digest
        std::string got;       // checksumMismatch: the computed digest

        static InstallError make(Kind kind, std::string detail) { return {kind, std::move(detail), {}, {}}; }
        static InstallError checksumMismatch(std::string expected, std::string got) {
            return {Kind::checksumMismatch, {}, std::move(expected), std::move(got)};
        }
        std::string describe() const;
        // The case name ("offline", "checksumMismatch", ...).
        std::string_view name() const;
        bool operator==(const InstallError&) const = default;
    };
    // Why a run failed: one of the installer's own errors, or a file-system error as the system
    // reported it (creating folders, copying a file source, starting tar, linking, moving, reading).
    using Failure = std::variant<InstallError, std::error_code>;
    static std::string describe(const Failure& failure);
    using Result = std::expected<Outcome, Failure>;

    using ProgressHandler = std::function<void(const Progress&)>;
    using Completion = std::function<void(Result)>;
    // Free bytes of the volume holding a path; with `purgeableCounts`, space the system could free
    // on demand counts too. None when the volume does not say.
    using SpaceQuery = std::function<std::optional<std::int64_t>(const std::filesystem::path&, bool purgeableCounts)>;
    using ItemExchange =
        std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::filesystem::path&)>;
    // rename(2) of one item over another; an empty error on success.
    using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

    struct Options {
        // Where the installer's steps run (required): a serial executor the owner made for it.
        std::shared_ptr<platform::TaskRunner> executor;
        // The volumes' own figures when absent.
        SpaceQuery availableBytes;
        // The atomic swap of two folders; platform::Files::exchangeItems when absent.
        ItemExchange exchangeItems;
        // Where downloads land before they move into the root; the system's when absent.
        std::optional<std::filesystem::path> temporaryDirectory;
        // Moves a new release folder into place and the new link over "current"; rename(2) when absent.
        Rename rename;
    };

    // `session` carries every download (required; a session made from defaultSessionConfiguration()
    // where no access headers are needed). None when the session or the executor is missing.
    static std::shared_ptr<ModelInstaller> make(ModelPin pin, std::filesystem::path installRoot,
                                                std::shared_ptr<platform::HttpSession> session, Options options);

    const ModelPin& pin() const { return pin_; }
    const std::filesystem::path& installRoot() const { return installRoot_; }

    // The root's "current" with links resolved, when something exists there.
    std::optional<std::filesystem::path> currentModelDir() const;
    // The destination of the "current" link as stored (the version name), when it is a link.
    std::optional<std::string> installedVersion() const;

    // Installs the pinned release unless it is already active and complete (or `force` is set).
    // A pinned version listed in `skipping` is not installed while a complete model is active.
    // `onProgress` is called on the thread that sees the progress (the executor, or the session's
    // worker for download fractions), so it must be safe to call from any thread; every report is
    // made before the result is posted to `replyRunner`.
    void ensureLatest(bool force, std::set<std::string> skipping, ProgressHandler onProgress,
                      std::shared_ptr<platform::TaskRunner> replyRunner, Completion completion);

    static bool isCompleteModelDir(const std::filesystem::path& folder);
    // Points "current" in `root` at `version` through a new link renamed over it.
    static std::expected<void, Failure> pointCurrent(std::string_view version, const std::filesystem::path& root,
                                                     const Rename& rename = {});
    static bool isSafePathComponent(std::string_view component);
    // 2.5 x the archive before downloading, 1.5 x for unpacking (0 below 1 byte; saturating).
    static std::int64_t requiredFreeBytes(std::int64_t archiveBytes);
    static std::int64_t unpackFreeBytes(std::int64_t archiveBytes);
    static std::optional<std::int64_t> availableBytes(const std::filesystem::path& path, bool purgeableCounts);

    static InstallError installError(const std::error_code& error);
    static InstallError installError(const platform::HttpError& error);
    static bool isOfflineURLError(const platform::HttpError& error);
    static bool isOutOfSpaceError(const std::error_code& error);
    static bool isPermissionError(const std::error_code& error);

    // The configuration of the installer's own download session: 20 s without data ends a
    // request, 900 s ends a whole download.
    static platform::HttpSessionConfiguration defaultSessionConfiguration();

private:
    struct Run;
    using Step = std::expected<void, Failure>;

    ModelInstaller(ModelPin pin, std::filesystem::path installRoot, std::shared_ptr<platform::HttpSession> session,
                   Options options);

    // These run on the executor.
    void begin(const std::shared_ptr<Run>& run);
    void downloaded(const std::shared_ptr<Run>& run, Step result);
    void download(const std::string& source, const std::filesystem::path& destination, std::int64_t expectedBytes,
                  const ProgressHandler& onProgress, std::function<void(Step)> done);
    bool hasRoomFor(std::int64_t archiveBytes) const;
    Step install(const std::filesystem::path& archive, std::int64_t archiveBytes);
    Step moveIntoPlace(const std::filesystem::path& staging, const std::filesystem::path& destination);
    Step replaceByLinkedCopy(const std::filesystem::path& staging, const std::filesystem::path& destination);
    void sweepPartials() const;

    std::optional<std::int64_t> space(const std::filesystem::path& path, bool purgeableCounts) const;
    bool sameVolume(const std::filesystem::path& a, const std::filesystem::path& b) const;
    std::filesystem::path temporaryDirectory() const;

    const ModelPin pin_;
    const std::filesystem::path installRoot_;
    const std::shared_ptr<platform::HttpSession> session_;
    const Options options_;
    const std::shared_ptr<platform::TaskRunner> executor_;
};

}  // namespace Hushmark
