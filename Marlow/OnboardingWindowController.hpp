#pragma once
#include <functional>
#include <memory>

namespace platform {
class Application;
}
class AppWindowShell;

// The first-run window. `onReachedDone` runs when the flow reaches its done step, `onComplete`
// when the window closes (true when onboarding finished).
class OnboardingWindowController : public std::enable_shared_from_this<OnboardingWindowController> {
public:
    OnboardingWindowController(platform::Application& application, std::function<void(bool)> onComplete,
                               std::function<void()> onReachedDone);
    // Makes the app a regular one, activates it and shows the window in front.
    void present();
    // The flow reached its done step.
    void reachDone();
    // The flow finished: the window closes as finished.
    void finish();
    bool isVisible() const;
    int presentations() const { return presentations_; }
    const std::shared_ptr<AppWindowShell>& window() const { return window_; }

private:
    void closed();

    platform::Application& application_;
    std::function<void(bool)> onComplete_;
    std::function<void()> onReachedDone_;
    std::shared_ptr<AppWindowShell> window_;
    bool finished_ = false;
    bool completed_ = false;
    int presentations_ = 0;
};
