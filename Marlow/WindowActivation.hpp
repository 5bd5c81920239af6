#pragma once
#include <memory>

#include <functional>

#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Application.hpp"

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
