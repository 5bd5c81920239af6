#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "platform/foundation/NotificationCenter.hpp"

#include "platform/desktop/Application.hpp"

class StatusItemController;
struct StatusState;

namespace platform {
class Desktop;
}

// The application delegate: creates, wires, starts and stops every long-lived object of the app.
// It is the composition root: the desktop it is given is installed as the process's desktop before
// any service is made.
class AppDelegate final : public platform::ApplicationDelegate {
public:
    explicit AppDelegate(std::shared_ptr<platform::Desktop> desktop);
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    platform::Desktop& desktop() { return *desktop_; }
    // The handle on the LLM proxy: present only when the REST base URL is configured.
    const std::optional<marlow::engine::LLMProxy>& proxy() const { return proxy_; }
    // The writing assistant: made when the user is first signed in, running while signed in.
    const std::shared_ptr<marlow::controller::WritingAssistantController>& controller() const { return assistant_.controller; }

private:
    // Starts the assistant while the user is signed in and stops it otherwise.
    void applyAssistantStartRule();
    void assembleAssistantIfNeeded();

    // --- Status item, status menu, pause commands and menu-bar coachmark (AppDelegate+StatusItem.cpp) ---
public:
    const std::shared_ptr<StatusItemController>& statusItemController() const { return statusItem_; }
    // Shows the coachmark under the status item (the onboarding window calls it at its last step).
    void showMenuBarCoachmark();
    void updateStatusIcon();

private:
    // Creates the status item and its menu (launch).
    void installStatusItem();
    // What the status icon and menu read of the app now.
    StatusState currentStatusState();
    // The delegate's actions the status menu names.
    void performStatusAction(std::string_view action);
    std::shared_ptr<StatusItemController> statusItem_;
    // --- end of the status item block ---

    std::shared_ptr<platform::Desktop> desktop_;
    std::optional<marlow::engine::LLMProxy> proxy_;
    marlow::controller::Assistant assistant_;
    platform::NotificationCenter::Token sessionObserver_;
};
