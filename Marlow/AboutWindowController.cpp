/*
 * Shows and hides one reusable About window. show() builds or rebuilds the content, makes the
 * window if needed, then fits, places and raises it; closing comes back through windowShouldClose
 * into hide(). The activated_ flag pairs each claim on the activation policy with one release.
 */
#include "Marlow/AboutWindowController.hpp"

#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/ui/AboutView.hpp"
#include "platform/desktop/Desktop.hpp"

namespace marlow {

AboutWindowController::AboutWindowController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    requireDependency(deps_.activation, "AboutWindowController", "activation");
    requireDependency(deps_.main, "AboutWindowController", "main");
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.content) deps_.content = [] { return ui::AboutView::make(); };
}

std::shared_ptr<AboutWindowController> AboutWindowController::make(Dependencies dependencies) {
    return std::make_shared<AboutWindowController>(std::move(dependencies));
}

void AboutWindowController::show() {
    using namespace platform;
    // The texts are read again at every show.
    if (!hosting_) hosting_ = std::make_shared<ui::HostingView>(deps_.content);
    else hosting_->rebuild();
    if (!window_) {
        const auto mask = WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::fullSizeContentView;
        window_ = makeWindowOf<CloseOnCmdQWindow>(deps_.desktop->windowServer(), deps_.main, Rect{{0, 0}, {360, 300}}, mask);
        window_->setTitle("About Marlow");
        ui::styleTitlelessWindow(*window_, std::nullopt);
        window_->setButtonHidden(WindowButton::zoom, true);
        window_->setButtonHidden(WindowButton::miniaturize, true);
        // weak_from_this() needs an owning shared_ptr, which make() provides; an instance made
        // without one would leave the delegate empty and the close request unanswered.
        window_->delegate = weak_from_this();
    }
    ui::hostFitting(*window_, *hosting_);
    ui::positionRaised(*window_, 0.12);
    // Two shows in a row claim once, and a second hide releases nothing, so the shared count stays
    // balanced.
    if (!activated_) {
        activated_ = true;
        deps_.activation->claim();
    }
    window_->makeKeyAndOrderFront();
    deps_.activation->application().activate(true);
}

void AboutWindowController::hide() {
    if (window_) window_->orderOut();
    if (activated_) {
        activated_ = false;
        deps_.activation->release();
    }
}

bool AboutWindowController::windowShouldClose(platform::Window&) {
    hide();
    // Refusing the close keeps window_ usable for the next show; hide() has already ordered it
    // out.
    return false;
}

}  // namespace marlow
