#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Desktop;
class EventMonitor;
class Panel;
class StatusItem;
}  // namespace platform

// The speech bubble under the status item that says where the app lives: shown once, floating
// above every window, gone at the first mouse click anywhere (the click still reaches its
// target), when the status menu opens, or by itself after 9 seconds. Main thread only.
class MenuBarCoachmarkController : public std::enable_shared_from_this<MenuBarCoachmarkController> {
public:
    static constexpr const char* text = "Marlow lives up here. Click it anytime to pause or sign out.";
    static constexpr double timeoutSeconds = 9;

    MenuBarCoachmarkController(std::weak_ptr<platform::StatusItem> statusItem, std::shared_ptr<platform::Desktop> desktop,
                               std::shared_ptr<platform::TaskRunner> runner);
    ~MenuBarCoachmarkController();
    MenuBarCoachmarkController(const MenuBarCoachmarkController&) = delete;
    MenuBarCoachmarkController& operator=(const MenuBarCoachmarkController&) = delete;

    // Shows the bubble under the item, once; nothing when the item, its button or its window is gone.
    void show();
    // Hides the bubble and drops its monitors and time-out; harmless when nothing is shown.
    void dismiss();
    bool isShown() const { return window_ != nullptr; }
    const std::shared_ptr<platform::Panel>& window() const { return window_; }

private:
    std::weak_ptr<platform::StatusItem> statusItem_;
    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<platform::TaskRunner> runner_;
    std::shared_ptr<platform::Panel> window_;
    std::vector<std::unique_ptr<platform::EventMonitor>> monitors_;
    platform::TaskHandle timeout_;
};
