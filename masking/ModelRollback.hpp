#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "masking/MaskerLogging.hpp"
#include "masking/ModelPin.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"

namespace platform {
class HttpSession;
class TaskRunner;
class UserDefaults;
}  // namespace platform

namespace Hushmark {

// Keeps a newly activated model release on probation until its self-probe shows that it still finds
// personal data. The record (which release is on probation, which one to return to, launches
// counted) and the blocklist of failed releases live in the user defaults, so any number of copies
// of this value see the same state. A release that fails, or that spends two launches without a
// verdict, is reverted: "current" points back at the previous release and the failed one is listed
// so that the installer does not bring it back.
class ModelRollback {
public:
    struct SettingsKeys {
        std::string probation;
        std::string failedVersions;
        // The package's own keys; the app passes its own.
        static SettingsKeys defaultKeys();
        bool operator==(const SettingsKeys&) const = default;
    };

    struct Probation {
        std::string newVersion;
        std::string previous;
        bool operator==(const Probation&) const = default;
    };

    struct LaunchOutcome {
        enum class Kind { rolledBack, none, proving };
        Kind kind = Kind::none;
        std::string from;  // rolledBack: the reverted release

        static LaunchOutcome rolledBack(std::string from) { return {Kind::rolledBack, std::move(from)}; }
        static LaunchOutcome none() { return {Kind::none, {}}; }
        static LaunchOutcome proving() { return {Kind::proving, {}}; }
        bool operator==(const LaunchOutcome&) const = default;
    };

    enum class Verdict { idle, verified, reverted, inconclusive };

    // Launches a release may spend on probation without a verdict; the next one reverts it.
    static constexpr std::int64_t maxLaunchAttempts = 2;

    // Runs the self-probe on a model folder and posts its result to the runner it is given.
    using Probe = std::function<void(const std::filesystem::path& directory,
                                     std::shared_ptr<platform::TaskRunner> replyRunner,
                                     std::function<void(PrivacyFilter::ProbeResult)> done)>;

    // `defaults` must outlive every copy of this value and every verification it starts.
    // `knownReleases` are the releases a revert may download again; this build's own
    // (`ModelPin::known()`) when absent.
    ModelRollback(std::filesystem::path installRoot, platform::UserDefaults& defaults, SettingsKeys keys,
                  const MaskerLogging& logging, std::optional<std::vector<ModelPin>> knownReleases = std::nullopt);

    const std::filesystem::path& installRoot() const { return installRoot_; }
    const SettingsKeys& keys() const { return keys_; }

    std::optional<Probation> probation() const;
    bool isPending() const { return probation().has_value(); }
    std::set<std::string> blockedVersions() const;

    // Starts a probation when the names differ and there is a way back to `previous`.
    void arm(const std::string& newVersion, const std::string& previous) const;
    void confirm() const;
    void block(const std::string& version) const;
    void clearBlocklist() const;

    // Counts this launch, or reverts once the release has used up its launches.
    LaunchOutcome resolveAtLaunch() const;
    // Returns to the previous release when it is on disk.
    bool revert() const;
    // Probes the active model and settles the probation; the default probe when none is given.
    // The probe answers on `replyRunner`, the probation is settled there and `done` runs there
    // (posted, also when there is no record to verify).
    void verify(Probe probe, std::shared_ptr<platform::TaskRunner> replyRunner, std::function<void(Verdict)> done) const;
    // The release that would have to be downloaded to revert.
    std::optional<ModelPin> pendingRevertDownload() const;
    // Reverts, first downloading the previous release when it is gone from disk, through an
    // installer on `session` and `installerExecutor` (both required for a download). `done` is
    // posted to `replyRunner`.
    void revertInstallingIfNeeded(std::shared_ptr<platform::HttpSession> session,
                                  std::shared_ptr<platform::TaskRunner> installerExecutor,
                                  std::shared_ptr<platform::TaskRunner> replyRunner, std::function<void(bool)> done) const;

    // A fresh filter on the folder, with the default labels and the newest known release's shape,
    // working on an executor of its own; the result is posted to `replyRunner`.
    static void defaultProbe(const std::filesystem::path& directory, std::shared_ptr<platform::TaskRunner> replyRunner,
                             std::function<void(PrivacyFilter::ProbeResult)> done);

private:
    struct Record {
        std::string newVersion;
        std::string previous;
        std::int64_t attempts = 0;
    };
    std::optional<Record> record() const;
    void write(const std::string& newVersion, const std::string& previous, std::int64_t attempts) const;
    bool isOnDisk(const std::string& version) const;
    bool canRevert(const std::string& version) const;
    void finishRevert(const std::string& bad, const std::string& good) const;

    const std::vector<ModelPin>& knownReleases() const;

    std::filesystem::path installRoot_;
    std::shared_ptr<const std::vector<ModelPin>> knownReleases_;  // none: ModelPin::known()
    platform::UserDefaults* defaults_;
    SettingsKeys keys_;
    platform::Log log_;
};

}  // namespace Hushmark
