#include "MarlowCore/lifecycle/RollbackRunner.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "MarlowCore/masking/MaskerFactory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace RollbackRunner {

namespace {
const platform::Log& logger() {
    static const platform::Log log("rollback");
    return log;
}

// One optional sign, then ASCII digits only: "--5" and "+-5" are not numbers.
std::optional<std::int64_t> parseSignedDecimal(const std::string& s) {
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return std::int64_t(magnitude);
    return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}
}  // namespace

std::optional<Target> rollbackTarget(const std::vector<std::string>& arguments) {
    std::optional<std::filesystem::path> path;
    std::optional<std::int64_t> build;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--rollback" && !path) {
            const auto& v = arguments[i + 1];
            if (!v.empty() && v.front() == '/') path = std::filesystem::path(v).lexically_normal();
        } else if (arguments[i] == "--failed-build" && !build) {
            build = parseSignedDecimal(arguments[i + 1]);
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
