#include "Marlow/AboutWindowController.hpp"

#include "Marlow/AppWindowShell.hpp"
#include "platform/desktop/Application.hpp"

AboutWindowController::AboutWindowController(platform::Application& application, std::shared_ptr<WindowActivation> activation)
    : application_(application), activation_(std::move(activation)) {}

void AboutWindowController::show() {
    if (!window_) window_ = AppWindowShell::make(application_, activation_);
    window_->orderFront();
    application_.activate(true);
}

bool AboutWindowController::isVisible() const { return window_ && window_->isVisible(); }
