#pragma once
#include <filesystem>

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

private:
    std::filesystem::path appURL_;
    platform::UserDefaults& defaults_;
};

}  // namespace marlow::lifecycle
