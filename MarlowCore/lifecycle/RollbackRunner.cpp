#include "MarlowCore/lifecycle/RollbackRunner.hpp"

#include <algorithm>

#include "MarlowCore/masking/MaskerFactory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace RollbackRunner {

namespace {
const platform::Log& logger() {
    static const platform::Log log("rollback");
    return log;
}

}  // namespace

std::vector<std::string> rollbackArguments(const std::filesystem::path& payload, const std::filesystem::path& canonical,
                                           std::int64_t build) {
    return {"-n", payload.string(), "--args", "--rollback", canonical.string(), "--failed-build", std::to_string(build)};
}

std::optional<Target> rollbackTarget(const std::vector<std::string>& arguments) {
    // Only the first occurrence of each flag counts, also when its value is unusable.
    auto after = [&](std::string_view flag) -> std::optional<std::string> {
        auto it = std::find(arguments.begin(), arguments.end(), flag);
        if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
        return *std::next(it);
    };
    std::optional<std::filesystem::path> path;
    if (auto v = after("--rollback"); v && v->starts_with("/")) path = std::filesystem::path(*v).lexically_normal();
    std::optional<std::int64_t> build = after("--failed-build").and_then([](const std::string& v) {
        return platform::Text::decimalInt64(v);
    });
    if (!path || !build) return std::nullopt;
    // A directory URL: no trailing separator kept in the path itself.
    auto p = *path;
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return Target{p, *build};
}

bool performRollback(const std::filesystem::path& restoring, std::int64_t expectedBuild,
                     const std::filesystem::path& payload, platform::UserDefaults& defaults) {
    // The bundle swap comes with the updater; until then nothing is touched.
    logger().error("rollback: not available in this build — build %ld left in place", static_cast<long>(expectedBuild));
    return false;
}

LaunchDecision resolveLaunch(const std::filesystem::path& appURL, std::int64_t build,
                             const std::filesystem::path& modelRoot, platform::UserDefaults& defaults) {
    // The masking model's probation is settled first: a model reverted now explains a bad launch
    // better than the app build does.
    const auto model = masking::MaskerFactory::rollback(modelRoot, defaults).resolveAtLaunch();
    if (model.kind == Hushmark::ModelRollback::LaunchOutcome::Kind::rolledBack) {
        logger().log("model %{public}s rolled back at launch; not counting this launch against the app build",
                     model.from);
        return Proceed{};
    }
    // The app build's own probation comes with the updater.
    return Proceed{};
}

}  // namespace RollbackRunner

}  // namespace marlow::lifecycle
