#pragma once
#include <functional>
#include <memory>

#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Window.hpp"

namespace marlow {

// The About window: made on the first show and kept; closing it (the close button or Command-Q)
// only hides it. It holds one claim on the regular activation policy while shown. Main queue only.
class AboutWindowController : public platform::WindowDelegate, public std::enable_shared_from_this<AboutWindowController> {
public:
    struct Dependencies {
        std::shared_ptr<ui::WindowActivation> activation;  // required: the app's shared count
        std::shared_ptr<platform::TaskRunner> main;        // required
        std::shared_ptr<platform::Desktop> desktop;        // Desktop::current() when absent
        // The content, built anew at each show; AboutView::make() (the main bundle's) when absent.
        std::function<platform::LayoutViewPtr()> content;
    };
    static std::shared_ptr<AboutWindowController> make(Dependencies dependencies);

    void show();
    void hide();

    platform::Window* window() const { return window_.get(); }
    ui::HostingView* hosting() const { return hosting_.get(); }
    bool isActivated() const { return activated_; }

    bool windowShouldClose(platform::Window& window) override;

    explicit AboutWindowController(Dependencies dependencies);

private:
    Dependencies deps_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<ui::HostingView> hosting_;
    bool activated_ = false;
};

}  // namespace marlow
