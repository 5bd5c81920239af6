#include "Marlow/AppDelegate.hpp"

// The menu-bar side of the shell plugs in here: these are its call sites in the launch sequence
// and the actions, empty until the status item, the status menu, the main menu and the menu-bar
// coachmark are built.

// The main menu (and the process's menu-image default); the menu bar shows it while the app is
// regular.
void AppDelegate::installMainMenu() {
    options_.application->onActivationPolicyChange = [](platform::ActivationPolicy) {};
}

// The status item, its icon and the status menu attached to it.
void AppDelegate::installStatusItem() {}

// Redraws the status icon (the attention badge follows the session, the model and the update).
void AppDelegate::updateStatusIcon() {}

// Points the user at the status item once onboarding reached its last step.
void AppDelegate::showMenuBarCoachmark() {}
