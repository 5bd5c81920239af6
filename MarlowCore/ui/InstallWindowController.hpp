#pragma once
#include <functional>
#include <memory>

#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/FocusOnTabWindow.hpp"
#include "MarlowCore/ui/OnboardingView.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Window.hpp"

namespace marlow::ui {

// The model-install window the status menu's retry opens: the install screen in a 588 × 470
// focus-on-Tab window that closes itself once the install completes. It restores the activation
// policy it found when it closes. Main queue only.
class InstallWindowController : public platform::WindowDelegate, public std::enable_shared_from_this<InstallWindowController> {
public:
    struct Dependencies {
        std::shared_ptr<masking::ModelInstall> install;     // required
        platform::Application* application = nullptr;    // required: its activation policy and activation
        std::shared_ptr<platform::TaskRunner> main;         // required
        std::shared_ptr<platform::Desktop> desktop;         // Desktop::current() when absent
        std::function<void(const platform::URL&)> openURL;  // the desktop's workspace when absent
    };

    // Made at `complete`, it finishes inside its construction.
    static std::shared_ptr<InstallWindowController> make(Dependencies dependencies);
    ~InstallWindowController() override;

    // Run on a later main-queue turn after the window closed.
    std::function<void()> onClose;

    void present();
    // Closes the window, restores the policy, then runs onClose on the next turn.
    void finish();

    platform::Window& window() const { return *window_; }
    FocusOnTabWindow& focusWindow() const { return *focus_; }
    HostingView& screen() const { return *hosting_; }
    bool isFinished() const { return finished_; }

    bool windowShouldClose(platform::Window& window) override;

    explicit InstallWindowController(Dependencies dependencies);

private:
    void build();

    Dependencies deps_;
    platform::ActivationPolicy priorPolicy_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<FocusOnTabWindow> focus_;
    std::shared_ptr<HostingView> hosting_;
    std::shared_ptr<ProgressTrack> track_;
    masking::ModelInstall::ObserverID phaseObserver_ = 0;
    std::function<void()> previousChange_;
    bool finished_ = false;
};

}  // namespace marlow::ui
