/*
 * Adapts the login item interface of the windows to the lifecycle code by forwarding each
 * operation and translating its state enum. It keeps no state of its own, so status() asks the
 * live autostart service on every call.
 */
#include "MarlowCore/ui/LaunchAtLoginItem.hpp"

#include "MarlowCore/lifecycle/LaunchAtLogin.hpp"

namespace marlow::ui {

namespace {
LoginItem::State loginItemState(lifecycle::LaunchAtLogin::State state) {
    switch (state) {
        case lifecycle::LaunchAtLogin::State::on: return LoginItem::State::on;
        case lifecycle::LaunchAtLogin::State::needsApproval: return LoginItem::State::needsApproval;
        // Off shares the final return, which also covers a value outside the enumerators; without
        // a default label, compilers can still warn about a newly added one.
        case lifecycle::LaunchAtLogin::State::off: break;
    }
    return LoginItem::State::off;
}
}  // namespace

std::shared_ptr<LoginItem> LaunchAtLoginItem::make() { return std::make_shared<LaunchAtLoginItem>(); }

LoginItem::State LaunchAtLoginItem::status() {
    return loginItemState(lifecycle::LaunchAtLogin::currentState(*lifecycle::LaunchAtLogin::AutostartService::live()));
}

LoginItem::State LaunchAtLoginItem::setEnabled(bool enabled) { return loginItemState(lifecycle::LaunchAtLogin::setEnabled(enabled)); }

void LaunchAtLoginItem::applyOptIn() { lifecycle::LaunchAtLogin::applyOptIn(); }

void LaunchAtLoginItem::openSystemSettingsLoginItems() { lifecycle::LaunchAtLogin::openSystemSettings(); }

}  // namespace marlow::ui
