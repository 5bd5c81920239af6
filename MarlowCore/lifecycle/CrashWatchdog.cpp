#include "MarlowCore/lifecycle/CrashWatchdog.hpp"

#include <cstdlib>

#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle {

namespace CrashWatchdog {
void install() {
    static const platform::Log log("crash-watchdog");
    if (std::getenv("MARLOW_WATCH")) return;
    // The crash-watch supervisor comes with process supervision.
    log.info("crash watchdog: supervisor not available in this build");
}
}  // namespace CrashWatchdog

}  // namespace marlow::lifecycle
