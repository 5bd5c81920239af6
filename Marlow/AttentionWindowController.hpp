#pragma once
#include <memory>
#include <vector>

#include "MarlowCore/ui/AttentionCardView.hpp"
#include "MarlowCore/ui/AttentionWindowPresenting.hpp"
#include "MarlowCore/ui/FocusOnTabWindow.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace marlow {

// The attention cards' window: one floating focus-on-Tab window made on the first card and kept,
// sized to its card and raised 6 % above the middle of the main screen. The close button asks the
// coordinator (dismiss) instead of closing. The card floats while the app is active and drops to
// the normal level when another app is. Main queue only.
class AttentionWindowController : public ui::AttentionWindowPresenting,
                                  public platform::WindowDelegate,
                                  public std::enable_shared_from_this<AttentionWindowController> {
public:
    struct Dependencies {
        std::shared_ptr<ui::WindowActivation> activation;  // required: the app's shared count
        std::shared_ptr<platform::TaskRunner> main;        // required
        std::shared_ptr<platform::Desktop> desktop;        // Desktop::current() when absent
        // Where the application's activation notifications are posted; the default centre when absent.
        platform::NotificationCenter* notifications = nullptr;
    };
    static std::shared_ptr<AttentionWindowController> make(Dependencies dependencies);
    ~AttentionWindowController() override;

    void show(const ui::AttentionContent& content) override;
    void update(const ui::AttentionContent& content) override;
    void hide() override;

    platform::Window* window() const { return window_.get(); }
    ui::AttentionCardView* card() const { return card_.get(); }
    bool isActivated() const { return activated_; }

    bool windowShouldClose(platform::Window& window) override;

    explicit AttentionWindowController(Dependencies dependencies);

private:
    void setCard(const ui::AttentionContent& content);
    void observeActivationIfNeeded();

    Dependencies deps_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ui::FocusOnTabWindow> focus_;
    std::shared_ptr<ui::AttentionCardView> card_;
    bool activated_ = false;
    std::vector<platform::NotificationCenter::Token> activationObservers_;
};

}  // namespace marlow
