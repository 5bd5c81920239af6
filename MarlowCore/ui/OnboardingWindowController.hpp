#pragma once
#include <functional>
#include <memory>

#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/OnboardingView.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Window.hpp"

namespace marlow::ui {

// The first-run window: a fixed 588 × 470 titled window without a title over the onboarding frame
// and a step machine of its own. The app is regular while it is up; closing it (the close button or
// Command-Q) is a dismissal that leaves onboarding needed; "Finish" completes it. Main queue only.
class OnboardingWindowController : public platform::WindowDelegate, public std::enable_shared_from_this<OnboardingWindowController> {
public:
    // Command-Q with the window key closes the window (as its close button does) instead of quitting.
    class CmdQClosesWindow final : public platform::Window {
    public:
        using platform::Window::Window;
        // Command alone among the device-independent modifiers, and "q" ignoring modifiers.
        bool performKeyEquivalent(const platform::InputEvent& event) override;
    };

    struct Dependencies {
        OnboardingModel::Dependencies model;               // the step machine's
        platform::Application* application = nullptr;    // required: its activation policy and activation
        std::shared_ptr<platform::Desktop> desktop;        // its window server; Desktop::current() when absent
        // Opens web pages (the install error's download page); the desktop's workspace when absent.
        std::function<void(const platform::URL&)> openURL;
    };

    static std::shared_ptr<OnboardingWindowController> make(Dependencies dependencies, std::function<void(bool)> onComplete,
                                                            std::function<void()> onReachedDone);
    ~OnboardingWindowController() override;

    // Regular policy, the app activated, the window key and in front.
    void present();

    platform::Window& window() const { return *window_; }
    const std::shared_ptr<platform::Window>& sharedWindow() const { return window_; }
    OnboardingModel& model() const { return *model_; }
    OnboardingView& view() const { return *view_; }

    // WindowDelegate.
    bool windowShouldClose(platform::Window& window) override;

    OnboardingWindowController(Dependencies dependencies, std::function<void(bool)> onComplete,
                               std::function<void()> onReachedDone);

private:
    void build();
    void finished(bool completed);
    void modelChanged();

    Dependencies deps_;
    std::function<void(bool)> onComplete_;
    std::function<void()> onReachedDone_;
    platform::ActivationPolicy priorPolicy_;
    bool reachedDone_ = false;
    std::shared_ptr<OnboardingModel> model_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<OnboardingView> view_;
};

}  // namespace marlow::ui
