#include "Marlow/WindowActivation.hpp"

#include "platform/desktop/Application.hpp"
#include "platform/desktop/Window.hpp"

namespace {
marlow::ui::ActivationPolicy toUI(platform::ActivationPolicy policy) {
    switch (policy) {
        case platform::ActivationPolicy::regular: return marlow::ui::ActivationPolicy::regular;
        case platform::ActivationPolicy::accessory: return marlow::ui::ActivationPolicy::accessory;
        case platform::ActivationPolicy::prohibited: return marlow::ui::ActivationPolicy::prohibited;
    }
    return marlow::ui::ActivationPolicy::regular;
}

platform::ActivationPolicy toPlatform(marlow::ui::ActivationPolicy policy) {
    switch (policy) {
        case marlow::ui::ActivationPolicy::regular: return platform::ActivationPolicy::regular;
        case marlow::ui::ActivationPolicy::accessory: return platform::ActivationPolicy::accessory;
        case marlow::ui::ActivationPolicy::prohibited: return platform::ActivationPolicy::prohibited;
    }
    return platform::ActivationPolicy::regular;
}
}  // namespace

marlow::ui::ActivationPolicy ApplicationActivation::activationPolicy() const { return toUI(application_.activationPolicy()); }

void ApplicationActivation::setActivationPolicy(marlow::ui::ActivationPolicy policy) {
    application_.setActivationPolicy(toPlatform(policy));
}

void ApplicationActivation::activate(bool ignoringOtherApps) { application_.activate(ignoringOtherApps); }

std::shared_ptr<marlow::ui::WindowActivation> ApplicationActivation::countFor(platform::Application& application) {
    return std::make_shared<marlow::ui::WindowActivation>(std::make_shared<ApplicationActivation>(application));
}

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
