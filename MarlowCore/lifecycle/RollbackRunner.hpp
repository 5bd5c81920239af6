#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// Puts the kept previous bundle back after a build that failed to come up.
namespace RollbackRunner {

struct Target {
    std::filesystem::path bundle;
    std::int64_t build = 0;
    bool operator==(const Target&) const = default;
};

struct RollBackApp {
    std::filesystem::path payload;
    std::filesystem::path restoring;
    std::int64_t build = 0;
    bool operator==(const RollBackApp&) const = default;
};
struct Proceed {
    bool operator==(const Proceed&) const = default;
};
using LaunchDecision = std::variant<Proceed, RollBackApp>;

// The launcher's arguments that open the rollback copy as a new instance, restoring `canonical`:
// "-n", payload, "--args", "--rollback", canonical, "--failed-build", build.
std::vector<std::string> rollbackArguments(const std::filesystem::path& payload, const std::filesystem::path& canonical,
                                           std::int64_t build);

// (bundle, build) when "--rollback" is followed by an absolute path and "--failed-build" by a
// decimal integer (optional sign), in either order; nothing otherwise.
std::optional<Target> rollbackTarget(const std::vector<std::string>& arguments);

// Checks a rollback copy against the app it restores; an error's text says why it is refused.
using VerifySignature =
    std::function<std::expected<void, std::string>(const std::filesystem::path& payload, const std::filesystem::path& restoring)>;
// Starts the restored app (through a relaunch supervisor).
using Relaunch = std::function<void(const std::filesystem::path& app)>;
// The updater's signature check under this build's key, and a relaunch supervisor for the app.
VerifySignature defaultVerifySignature();
Relaunch defaultRelaunch();

// Puts the rollback copy `payload` back at `restoring` when the probation record names
// `expectedBuild`, the copy lies beside the app under its rollback name and its signature passes;
// then records the failed build. `relaunch` is called exactly once on every path. True only when
// the app was replaced.
bool performRollback(const std::filesystem::path& restoring, std::int64_t expectedBuild,
                     const std::filesystem::path& payload, platform::UserDefaults& defaults,
                     const VerifySignature& verifySignature, const Relaunch& relaunch);
bool performRollback(const std::filesystem::path& restoring, std::int64_t expectedBuild,
                     const std::filesystem::path& payload, platform::UserDefaults& defaults);

LaunchDecision resolveLaunch(const std::filesystem::path& appURL, std::int64_t build,
                             const std::filesystem::path& modelRoot, platform::UserDefaults& defaults);

}  // namespace RollbackRunner

}  // namespace marlow::lifecycle
