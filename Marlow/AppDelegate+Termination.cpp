#include "Marlow/AppDelegate.hpp"
#include "Marlow/AppUpdateController.hpp"
#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/TerminatePolicy.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "platform/foundation/Log.hpp"

namespace {
const platform::Log& quitLog() {
    static const platform::Log log("auth");
    return log;
}

// The application's visible windows with a title bar, in its window order.
std::vector<std::shared_ptr<platform::AppWindow>> openAppWindows(platform::Application& application) {
    std::vector<std::shared_ptr<platform::AppWindow>> open;
    for (auto& window : application.windows())
        if (window->isVisible() && window->isTitled()) open.push_back(std::move(window));
    return open;
}
}  // namespace

platform::TerminateReply AppDelegate::applicationShouldTerminate() {
    auto windows = openAppWindows(*options_.application);
    const auto decision = marlow::TerminatePolicy::decide(intentionalQuit_, static_cast<bool>(onboarding_),
                                                          marlow::TerminatePolicy::isPowerOff(options_.application->currentQuitEvent()),
                                                          !windows.empty());
    if (decision == marlow::TerminatePolicy::Decision::terminate) return platform::TerminateReply::terminateNow;
    // A menu-bar app: the quit only closes the windows.
    for (const auto& window : windows) window->performClose();
    return platform::TerminateReply::terminateCancel;
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (!instanceRoleSettled_) return true;
    if (options_.application->hasModalWindow()) return true;
    if (marlow::ui::OnboardingModel::isNeeded(*defaults_)) {
        presentOnboarding();
        return false;
    }
    if (!openAppWindows(*options_.application).empty()) return true;
    settingsWindow_->show(std::nullopt);
    return false;
}

void AppDelegate::applicationWillTerminate() {
    appUpdate().confirmProbationOnTerminate();
    appUpdate().stop();
    if (heartbeat_) heartbeat_->stop();
    options_.markCleanShutdown();
    // Nothing may run on into the exit handlers: the assistant and its requests end here, and no
    // other copy can hand URLs to this one any more.
    stopAssistantForGood();
    handOverReceiver_.reset();
    outageRetryTimer_.cancel();
    quitLog().info("app: terminating");
}
