/*
 * Each query asks window_ afresh and forwards to its window; while there is none, it counts as
 * neither visible nor titled, and closing does nothing.
 */
#include "Marlow/WindowActivation.hpp"

#include "platform/desktop/Application.hpp"
#include "platform/desktop/Window.hpp"

bool ListedWindow::isVisible() const {
    auto* window = window_();
    return window && window->isVisible();
}

bool ListedWindow::isTitled() const {
    auto* window = window_();
    return window && (window->styleMask() & platform::WindowStyleMask::titled);
}

void ListedWindow::performClose() {
    if (auto* window = window_()) window->performClose();
}
