#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// The post-update probation record of an app bundle.
class UpdateRollback {
public:
    static constexpr const char* probationKey = "com.marlow.update.probation";

    UpdateRollback(std::filesystem::path appURL, platform::UserDefaults& defaults)
        : appURL_(std::move(appURL)), defaults_(defaults) {}
    void clearProbation();

    // The hidden rollback copy next to the app: "." + the app's name without extension + "-rollback.app".
    std::string payloadName() const;
    std::filesystem::path payloadURL() const;
    bool payloadExists() const;
    // The build of the probation record; none without a record or without an integer "build".
    std::optional<std::int64_t> probationBuild() const;
    // How long a new build proves itself: 90 s, or a test override outside the production bundle.
    static double probationPeriod();
    static double probationPeriod(const platform::UserDefaults& defaults, const std::optional<std::string>& bundleID);

private:
    std::filesystem::path appURL_;
    platform::UserDefaults& defaults_;
};

}  // namespace marlow::lifecycle
