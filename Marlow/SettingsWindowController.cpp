#include "Marlow/SettingsWindowController.hpp"

#include "Marlow/AppWindowShell.hpp"

SettingsWindowController::SettingsWindowController(platform::Application& application, std::shared_ptr<WindowActivation> activation)
    : application_(application), activation_(std::move(activation)) {}

void SettingsWindowController::show(std::optional<Tab> tab) {
    if (!window_) window_ = AppWindowShell::make(application_, activation_);
    if (tab) tab_ = *tab;
    window_->orderFront();
    application_.activate(true);
}

void SettingsWindowController::hide() {
    if (window_) window_->close();
}

bool SettingsWindowController::isVisible() const { return window_ && window_->isVisible(); }
