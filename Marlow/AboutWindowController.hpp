#pragma once
#include <memory>

namespace platform {
class Application;
}
class AppWindowShell;
class WindowActivation;

// The About window: made on first show and brought to the front.
class AboutWindowController {
public:
    AboutWindowController(platform::Application& application, std::shared_ptr<WindowActivation> activation);
    void show();
    bool isVisible() const;
    const std::shared_ptr<AppWindowShell>& window() const { return window_; }

private:
    platform::Application& application_;
    std::shared_ptr<WindowActivation> activation_;
    std::shared_ptr<AppWindowShell> window_;
};
