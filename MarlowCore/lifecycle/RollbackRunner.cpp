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
    std::optional<std::filesystem::path> path;
    std::optional<std::int64_t> build;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--rollback" && !path) {
            const auto& v = arguments[i + 1];
            if (!v.empty() && v.front() == '/') path = std::filesystem::path(v).lexically_normal();
        } else if (arguments[i] == "--failed-build" && !build) {
            build = platform::Text::decimalInt64(arguments[i + 1]);
        }
    }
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
