#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// The post-update probation of an app bundle and the ledger of builds that failed: records in the
// user defaults, and the hidden rollback copy next to the app.
class UpdateRollback {
public:
    static constexpr const char* probationKey = "com.marlow.update.probation";
    static constexpr const char* failedBuildsKey = "com.marlow.update.failedBuilds";
    static constexpr std::int64_t maxLaunchAttempts = 2;
    static constexpr double retryFailedBuildAfter = 86'400.0;
    static constexpr std::int64_t giveUpAfterDistinctFailures = 3;

    enum class LaunchOutcome { none, proving, rollBack };
    struct Failure {
        std::int64_t build = 0;
        std::string version;
        bool userInitiated = false;
        bool operator==(const Failure&) const = default;
    };

    UpdateRollback(std::filesystem::path appURL, platform::UserDefaults& defaults)
        : appURL_(std::move(appURL)), defaults_(defaults) {}

    // The hidden rollback copy next to the app: "." + the app's name without extension + "-rollback.app".
    std::string payloadName() const;
    std::filesystem::path payloadURL() const;
    bool payloadExists() const;
    // "CFBundleVersion" of the app's Info.plist as a decimal integer.
    std::optional<std::int64_t> installedBuild() const;
    // Disposes of leftovers: a rollback copy without a record, a record without its copy or for
    // a build no longer installed, and copies left under a ".deleting-" name.
    void sweepOrphans();

    // The build of the probation record; none without a record or without an integer "build".
    std::optional<std::int64_t> probationBuild() const;
    bool isPending() const;
    bool isProving(std::int64_t build) const;
    void arm(std::int64_t build, bool userInitiated);
    LaunchOutcome resolveAtLaunch(std::int64_t build);
    void markLaunched(std::int64_t build);
    void clearProbation();
    void confirmHealthy();
    // How long a new build proves itself: 90 s, or a test override outside the production bundle.
    static double probationPeriod();
    static double probationPeriod(const platform::UserDefaults& defaults, const std::optional<std::string>& bundleID);

    void recordFailure(std::int64_t build, const std::string& version,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    std::int64_t failureCount(std::int64_t build) const;
    bool isRefused(std::int64_t build, std::chrono::system_clock::time_point now) const;
    std::int64_t distinctFailedBuilds() const;
    std::optional<Failure> unannouncedFailure() const;
    void markFailureAnnounced();
    void clearFailure(std::int64_t build);
    void clearFailures();

    // A name + ".deleting-": the prefix of a copy being disposed of.
    static std::string discardPrefix(const std::string& name);

private:
    struct Probation {
        std::int64_t build = 0;
        std::int64_t attempts = 0;
        bool userInitiated = false;
    };
    std::optional<Probation> probation() const;
    void writeProbation(const Probation& record);
    static void discard(const std::filesystem::path& bundle);

    std::filesystem::path appURL_;
    platform::UserDefaults& defaults_;
};

}  // namespace marlow::lifecycle
