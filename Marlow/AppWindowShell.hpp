#pragma once
#include <functional>
#include <memory>

#include "platform/desktop/Application.hpp"

namespace marlow::ui {
class WindowActivation;
}

// A titled window of the app as the shell sees it: shown or closed, listed by the application
// while it shows, counted by the window activation when it is handed one. The window controllers
// keep their content on top of it.
class AppWindowShell final : public platform::AppWindow, public std::enable_shared_from_this<AppWindowShell> {
public:
    // `activation` may be null: the window then does not switch the activation policy itself.
    static std::shared_ptr<AppWindowShell> make(platform::Application& application, std::shared_ptr<marlow::ui::WindowActivation> activation);
    AppWindowShell(platform::Application& application, std::shared_ptr<marlow::ui::WindowActivation> activation);

    bool isVisible() const override { return visible_; }
    bool isTitled() const override { return true; }
    void performClose() override { close(); }

    // Shows the window in front (listing and counting it once).
    void orderFront();
    // Hides it; `onClose` runs when it was showing.
    void close();
    std::function<void()> onClose;

private:
    platform::Application& application_;
    std::shared_ptr<marlow::ui::WindowActivation> activation_;
    bool visible_ = false;
};
