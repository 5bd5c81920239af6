#include "Marlow/AppDelegate.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/MenuBar.hpp"

// The main menu of the shell.

// The main menu (and the process's menu-image default); the menu bar shows it while the app is
// regular.
void AppDelegate::installMainMenu() {
    // The bar draws the main menu only while the app is a regular one (a window of it is open).
    std::weak_ptr<platform::Desktop> desktop = options_.desktop;
    options_.application->onActivationPolicyChange = [desktop](platform::ActivationPolicy policy) {
        if (auto d = desktop.lock()) d->menuBar().setMainMenuVisible(policy == platform::ActivationPolicy::regular);
    };
}
