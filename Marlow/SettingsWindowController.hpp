#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "MarlowCore/ui/SettingsModel.hpp"
#include "MarlowCore/ui/SettingsView.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Window.hpp"

namespace marlow {

// A window that Command-Q closes (as its close button would) instead of quitting the app: exactly
// Command among the device-independent modifiers, and "q" ignoring modifiers.
class CloseOnCmdQWindow final : public platform::Window {
public:
    using platform::Window::Window;
    bool performKeyEquivalent(const platform::InputEvent& event) override;
};

// The settings window: made on the first show and kept for the life of the app; closing only
// hides it. It reloads the model when shown and again whenever it comes back to the front, and
// holds one claim on the regular activation policy while shown. Main queue only.
class SettingsWindowController : public platform::WindowDelegate,
                                 public std::enable_shared_from_this<SettingsWindowController> {
public:
    struct Dependencies {
        ui::SettingsModel::Dependencies model;
        std::shared_ptr<ui::WindowActivation> activation;  // required: the app's shared count
        std::shared_ptr<platform::Desktop> desktop;        // Desktop::current() when absent
        // The view's surroundings (runner defaults to the model's main queue).
        ui::SettingsView::Environment view;
    };
    static std::shared_ptr<SettingsWindowController> make(Dependencies dependencies);

    // With a tab the window opens on it; without one it keeps the last tab.
    void show(std::optional<ui::SettingsView::Tab> tab = std::nullopt);
    void hide();
    bool isVisible() const;
    ui::SettingsView::Tab tab() const;

    ui::SettingsModel& model() const { return *model_; }
    const std::shared_ptr<ui::SettingsModel>& sharedModel() const { return model_; }
    platform::Window* window() const { return window_.get(); }
    ui::SettingsView* view() const { return view_.get(); }
    bool isActivated() const { return activated_; }

    bool windowShouldClose(platform::Window& window) override;
    void windowDidBecomeKey(platform::Window& window) override;

    explicit SettingsWindowController(Dependencies dependencies);
    ~SettingsWindowController() override;

private:
    platform::WallTime now() const;
    void focusUninstallSheet();

    Dependencies deps_;
    std::shared_ptr<ui::SettingsModel> model_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ui::SettingsView> view_;
    bool activated_ = false;
    bool ignoreNextBecomeKey_ = false;
};

}  // namespace marlow
