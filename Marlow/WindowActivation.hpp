#pragma once
#include <memory>

#include "MarlowCore/ui/WindowSupport.hpp"

namespace platform {
class Application;
}

// The application's activation policy as the window controllers claim it: regular (Dock icon and
// menu bar) while one of the app's windows is open, an accessory again after the last one closes.
class ApplicationActivation final : public marlow::ui::AppActivation {
public:
    explicit ApplicationActivation(platform::Application& application) : application_(application) {}
    marlow::ui::ActivationPolicy activationPolicy() const override;
    void setActivationPolicy(marlow::ui::ActivationPolicy policy) override;
    void activate(bool ignoringOtherApps) override;

    // The app's one count of open windows over this application.
    static std::shared_ptr<marlow::ui::WindowActivation> countFor(platform::Application& application);

private:
    platform::Application& application_;
};
