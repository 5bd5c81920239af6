#pragma once
#include <functional>
#include <memory>

#include "MarlowCore/ui/OnboardingWindowController.hpp"

namespace platform {
class AppWindow;
class Application;
}  // namespace platform

// The first-run window the delegate presents: the drawn onboarding window over its step machine,
// listed among the application's windows while it lives. `onReachedDone` runs when the flow
// reaches its done step, `onComplete` when the window closes (true when onboarding finished).
class OnboardingWindowController : public std::enable_shared_from_this<OnboardingWindowController> {
public:
    OnboardingWindowController(platform::Application& application, marlow::ui::OnboardingWindowController::Dependencies drawn,
                               std::function<void(bool)> onComplete, std::function<void()> onReachedDone);
    ~OnboardingWindowController();
    // Makes the app a regular one, activates it and shows the window in front.
    void present();
    // The flow reached its done step.
    void reachDone();
    // The flow finished: the window closes as finished.
    void finish();
    bool isVisible() const;
    int presentations() const { return presentations_; }
    const std::shared_ptr<marlow::ui::OnboardingWindowController>& drawn() const { return drawn_; }

private:
    void closed(bool finished);
    platform::Application& application_;
    marlow::ui::OnboardingWindowController::Dependencies dependencies_;
    std::function<void(bool)> onComplete_;
    std::function<void()> onReachedDone_;
    std::shared_ptr<marlow::ui::OnboardingWindowController> drawn_;
    std::shared_ptr<platform::AppWindow> listed_;
    bool completed_ = false;
    int presentations_ = 0;
};
