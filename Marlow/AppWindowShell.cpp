/*
 * Keeps a window's visible flag, the application's window list and the activation count in step:
 * showing adds and claims, closing removes and releases, then tells the owner.
 */
#include "Marlow/AppWindowShell.hpp"

#include "Marlow/WindowActivation.hpp"

std::shared_ptr<AppWindowShell> AppWindowShell::make(platform::Application& application, std::shared_ptr<marlow::ui::WindowActivation> activation) {
    return std::make_shared<AppWindowShell>(application, std::move(activation));
}

AppWindowShell::AppWindowShell(platform::Application& application, std::shared_ptr<marlow::ui::WindowActivation> activation)
    : application_(application), activation_(std::move(activation)) {}

void AppWindowShell::orderFront() {
    application_.addWindow(shared_from_this());
    // Claims only on the change from hidden to shown: two calls in a row make one claim, matching
    // the single release in close().
    if (visible_) return;
    visible_ = true;
    if (activation_) activation_->claim();
}

void AppWindowShell::close() {
    if (!visible_) return;
    // Cleared before onClose runs, so a handler that calls close() again returns at the check
    // above and can't release twice.
    visible_ = false;
    application_.removeWindow(this);
    if (activation_) activation_->release();
    // The handler may drop the last owner of this window.
    auto self = shared_from_this();
    if (onClose) onClose();
}
