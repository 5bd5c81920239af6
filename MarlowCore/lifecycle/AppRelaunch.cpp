#include "MarlowCore/lifecycle/AppRelaunch.hpp"

#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle {

namespace AppRelaunch {
bool launchRollback(const std::filesystem::path& payload, const std::filesystem::path& restoring, std::int64_t build) {
    static const platform::Log log("relaunch");
    log.error("relaunch: rollback runner not available in this build — build %ld", static_cast<long>(build));
    return false;
}
}  // namespace AppRelaunch

}  // namespace marlow::lifecycle
