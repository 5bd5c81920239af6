#pragma once
#include <memory>

#include "MarlowCore/ui/LoginItem.hpp"

namespace marlow::ui {

// The login item the windows see, over the supervision code's real one (the XDG autostart entry
// and the opt-in in the standard defaults).
class LaunchAtLoginItem final : public LoginItem {
public:
    static std::shared_ptr<LoginItem> make();
    State status() override;
    State setEnabled(bool enabled) override;
    void applyOptIn() override;
    void openSystemSettingsLoginItems() override;
};

}  // namespace marlow::ui
