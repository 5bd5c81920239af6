#pragma once
#include <memory>
#include <optional>

#include "MarlowCore/ui/SettingsView.hpp"

namespace platform {
class Application;
}
class AppWindowShell;
class WindowActivation;

// The Settings window: made on first show, brought to the front with the regular activation
// policy, on the tab asked for or the one last shown.
class SettingsWindowController {
public:
    using Tab = marlow::ui::SettingsView::Tab;
    SettingsWindowController(platform::Application& application, std::shared_ptr<WindowActivation> activation);
    void show(std::optional<Tab> tab);
    void hide();
    bool isVisible() const;
    Tab tab() const { return tab_; }
    const std::shared_ptr<AppWindowShell>& window() const { return window_; }

private:
    platform::Application& application_;
    std::shared_ptr<WindowActivation> activation_;
    std::shared_ptr<AppWindowShell> window_;
    Tab tab_ = Tab::account;
};
