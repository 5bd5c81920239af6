#include "Marlow/AppDelegate.hpp"

#include "MarlowCore/Env.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Log.hpp"

namespace {
const platform::Log& logger() {
    static const platform::Log log("auth");
    return log;
}
}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {
    platform::Desktop::install(desktop_);
    platform::Log::setDevelopmentEnvironment(Env::isDevelopment());
}

void AppDelegate::applicationDidFinishLaunching() { logger().info("app: launched"); }

void AppDelegate::applicationWillTerminate() { logger().info("app: terminating"); }
