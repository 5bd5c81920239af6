#pragma once
#include <memory>

#include <functional>

#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Application.hpp"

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

namespace platform {
class Window;
}

// A window a controller makes on its first show, as the application object lists it (the quit
// policy asks whether one is open and closes them).
class ListedWindow final : public platform::AppWindow {
public:
    explicit ListedWindow(std::function<platform::Window*()> window) : window_(std::move(window)) {}
    bool isVisible() const override;
    bool isTitled() const override;
    void performClose() override;
    // The window now (null before the controller made it).
    platform::Window* window() const { return window_(); }

private:
    std::function<platform::Window*()> window_;
};
