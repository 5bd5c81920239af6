/*
 * Decides at launch whether the app should give way to its kept copy, and carries out the
 * exchange. resolveLaunch() gives the decision; rollbackArguments() and rollbackTarget() write and
 * read the command line that carries the app's path and the failed build; performRollback()
 * checks, swaps, records and relaunches. The probation record in the defaults ties these steps
 * together: without one for the same build nothing is swapped. Every way out of performRollback()
 * calls relaunch on the app's path, whether or not the swap took place.
 */
#include "MarlowCore/lifecycle/RollbackRunner.hpp"

#include <algorithm>

#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace RollbackRunner {

namespace {
const platform::Log& logger() {
    static const platform::Log log("update");
    return log;
}

}  // namespace

std::vector<std::string> rollbackArguments(const std::filesystem::path& payload, const std::filesystem::path& canonical,
                                           std::int64_t build) {
    // The flags after --args are the ones rollbackTarget() looks for; for build 57 the list ends
    // in --failed-build 57.
    return {"-n", payload.string(), "--args", "--rollback", canonical.string(), "--failed-build", std::to_string(build)};
}

std::optional<Target> rollbackTarget(const std::vector<std::string>& arguments) {
    // Only the first occurrence of each flag counts, also when its value is unusable.
    auto after = [&](std::string_view flag) -> std::optional<std::string> {
        auto it = std::find(arguments.begin(), arguments.end(), flag);
        // A flag that is the last argument has no value and counts as absent.
        if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
        return *std::next(it);
    };
    std::optional<std::filesystem::path> path;
    // A relative path is refused, since its meaning would depend on the working directory.
    // Normalising turns /Apps/x/../Marlow.app into /Apps/Marlow.app.
    if (auto v = after("--rollback"); v && v->starts_with("/")) path = std::filesystem::path(*v).lexically_normal();
    std::optional<std::int64_t> build = after("--failed-build").and_then([](const std::string& v) {
        return platform::Text::decimalInt64(v);
    });
    if (!path || !build) return std::nullopt;
    // A directory URL: no trailing separator kept in the path itself.
    auto p = *path;
    // For /Apps/Marlow.app/ the file name is empty and the parent is /Apps/Marlow.app, so this
    // step drops only the separator. The root itself is left as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return Target{p, *build};
}

VerifySignature defaultVerifySignature() {
    return [](const std::filesystem::path& payload, const std::filesystem::path& restoring) -> std::expected<void, std::string> {
        auto verified = AppUpdater::verifyCodeSignature(payload, restoring);
        if (!verified) return std::unexpected(verified.error().describe());
        return {};
    };
}

Relaunch defaultRelaunch() {
    return [](const std::filesystem::path& app) { (void)AppRelaunch::spawnHandoff(app, std::nullopt, 0); };
}

bool performRollback(const std::filesystem::path& restoring, std::int64_t expectedBuild,
                     const std::filesystem::path& payload, platform::UserDefaults& defaults) {
    return performRollback(restoring, expectedBuild, payload, defaults, defaultVerifySignature(), defaultRelaunch());
}

bool performRollback(const std::filesystem::path& restoring, std::int64_t expectedBuild,
                     const std::filesystem::path& payload, platform::UserDefaults& defaults,
                     const VerifySignature& verifySignature, const Relaunch& relaunch) {
    UpdateRollback rollback(restoring, defaults);
    auto abandon = [&](const std::string& message) {
        logger().error("%{public}s; abandoning probation (payload kept at %{public}s)", message, payload.string());
        defaults.removeObject(UpdateRollback::probationKey);
        // Written out before the relaunch, so that the new process does not find the old record
        // and try the same refused rollback again.
        defaults.synchronize();
        relaunch(restoring);
        return false;
    };
    const auto payloadPath = payload.lexically_normal();
    const auto restoringPath = restoring.lexically_normal();
    // The payload must lie beside the app and bear the name the rollback record gives it. Both
    // paths are normalised first, so a different spelling of the same place does not count as a
    // mismatch.
    if (payloadPath.parent_path().string() != restoringPath.parent_path().string() ||
        payloadPath.filename().string() != rollback.payloadName())
        return abandon(payloadPath.filename().string() + " is not " + restoringPath.filename().string() + "'s payload");

    const auto recordBuild = rollback.probationBuild();
    // Without a record there is no probation to fail, so the app is started again as it stands.
    if (!recordBuild) {
        relaunch(restoring);
        return false;
    }
    // A failure reported for build 57 must not take back build 58. Unlike abandon(), this leaves
    // the record in place, as it belongs to the other build.
    if (*recordBuild != expectedBuild) {
        logger().error("refusing rollback: probation is for build %ld, the failure was build %ld", static_cast<long>(*recordBuild),
                       static_cast<long>(expectedBuild));
        relaunch(restoring);
        return false;
    }
    // Read before the swap, because afterwards the bundle at this path is the restored one. The
    // build number serves when no version can be read.
    std::string version = std::to_string(expectedBuild);
    if (auto failed = platform::Bundle::at(restoring))
        if (auto v = failed->infoString("CFBundleShortVersionString")) version = *v;

    // Nothing downloaded is put in place unchecked, the kept copy included.
    if (auto verified = verifySignature(payload, restoring); !verified) return abandon("rollback refused: " + verified.error());

    std::error_code ec;
    // symlink_status() does not follow links, so even a dangling link counts as present and goes
    // through the swap.
    if (std::filesystem::exists(std::filesystem::symlink_status(restoring, ec))) {
        if (auto swapped = AppUpdater::installStaged(payload, restoring, std::nullopt); !swapped)
            return abandon("rollback refused: " + swapped.error().message());
    } else {
        // With nothing at the target a plain rename is enough; the check above has shown that both
        // paths share one parent folder.
        std::filesystem::rename(payload, restoring, ec);
        if (ec) return abandon("rollback refused: " + ec.message());
    }
    // Reached only after the copy is in place, so a refused rollback is not recorded as done. The
    // defaults are synchronised before the relaunch for the restored app to read.
    rollback.recordFailure(expectedBuild, version);
    defaults.synchronize();
    logger().log("rolled back build %ld (%{public}s)", static_cast<long>(expectedBuild), version);
    relaunch(restoring);
    return true;
}

LaunchDecision resolveLaunch(const std::filesystem::path& appURL, std::int64_t build,
                             const std::filesystem::path& modelRoot, platform::UserDefaults& defaults) {
    // The masking model's probation is settled first: a model reverted now explains a bad launch
    // better than the app build does.
    const auto model = masking::MaskerFactory::rollback(modelRoot, defaults).resolveAtLaunch();
    if (model.kind == Hushmark::ModelRollback::LaunchOutcome::Kind::rolledBack) {
        logger().log("model %{public}s rolled back at launch; not counting this launch against the app build",
                     model.from);
        // Returning here skips the app's own resolveAtLaunch(), so this launch leaves its
        // probation untouched.
        return Proceed{};
    }
    UpdateRollback rollback(appURL, defaults);
    // Only the decision is made here; the app bundle is not exchanged until performRollback()
    // runs.
    if (rollback.resolveAtLaunch(build) == UpdateRollback::LaunchOutcome::rollBack)
        return RollBackApp{rollback.payloadURL(), appURL, build};
    return Proceed{};
}

}  // namespace RollbackRunner

}  // namespace marlow::lifecycle
