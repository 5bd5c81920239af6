/*
 * Confirms a build that is still on update probation as healthy when it quits, checking the
 * running build number against the rollback record of this bundle.
 */
#include "Marlow/AppUpdateController.hpp"

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace {
const platform::Log& updateLog() {
    static const platform::Log log("update");
    return log;
}
}  // namespace

void AppUpdateProbation::confirmOnTerminate() {
    const std::int64_t build = marlow::lifecycle::AppUpdater::bundleBuild();
    marlow::lifecycle::UpdateRollback rollback(platform::Bundle::main().bundlePath(), platform::UserDefaults::standard());
    // A build that isn't being proved leaves here, so an ordinary quit writes neither a log line
    // nor a confirmation.
    if (!rollback.isProving(build)) return;
    updateLog().log("build %ld quit cleanly while on probation; confirming", static_cast<long>(build));
    rollback.confirmHealthy();
}
