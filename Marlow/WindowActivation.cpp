#include "Marlow/WindowActivation.hpp"

#include "platform/desktop/Application.hpp"

void WindowActivation::windowOpened() {
    if (++count_ == 1) application_.setActivationPolicy(platform::ActivationPolicy::regular);
}

void WindowActivation::windowClosed() {
    if (count_ == 0) return;
    if (--count_ == 0) application_.setActivationPolicy(platform::ActivationPolicy::accessory);
}
