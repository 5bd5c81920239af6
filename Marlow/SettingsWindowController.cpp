/*
 * Runs the settings window together with its claim on the app's activation. show() reloads the
 * model, creates the view and window if they are missing, then sizes, places and raises the
 * window; hide() orders it out and gives the claim back. Changes in the model come back through
 * onChange, which refreshes the view and moves the focus to an open uninstall confirmation. The
 * close button ends in hide() too, so model, view and window keep their state between showings.
 */
#include "Marlow/SettingsWindowController.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow {

bool CloseOnCmdQWindow::performKeyEquivalent(const platform::InputEvent& event) {
    // The base class goes first, so whatever already takes the shortcut there wins over closing.
    if (platform::Window::performKeyEquivalent(event)) return true;
    if (!platform::isExactlyCommandKey(event, "q")) return false;
    performClose();
    return true;
}

SettingsWindowController::SettingsWindowController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Both are checked up front because now() and show() use them without a null test.
    requireDependency(deps_.activation, "SettingsWindowController", "activation");
    requireDependency(deps_.model.main, "SettingsWindowController", "main");
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.view.runner) deps_.view.runner = deps_.model.main;
    model_ = ui::SettingsModel::make(deps_.model);
}

SettingsWindowController::~SettingsWindowController() {
    // sharedModel() hands the model out, so it can outlive this controller; the callback goes with
    // the controller.
    if (model_) model_->onChange = nullptr;
}

std::shared_ptr<SettingsWindowController> SettingsWindowController::make(Dependencies dependencies) {
    auto controller = std::make_shared<SettingsWindowController>(std::move(dependencies));
    // Wired here and not in the constructor, because a weak reference needs a shared_ptr that
    // already owns the object.
    std::weak_ptr<SettingsWindowController> weak = controller;
    controller->model_->onChange = [weak] {
        if (auto self = weak.lock(); self && self->view_) {
            self->view_->refresh();
            self->focusUninstallSheet();
        }
    };
    return controller;
}

platform::WallTime SettingsWindowController::now() const { return deps_.model.main->clock().now(); }

void SettingsWindowController::show(std::optional<ui::SettingsView::Tab> tab) {
    using namespace platform;
    if (tab) model_->tab = *tab;
    // Reloaded before the view is refreshed and measured, so that the fitting size below belongs
    // to the current state.
    model_->reload(now());
    if (!view_) view_ = std::make_shared<ui::SettingsView>(model_, deps_.view);
    if (!window_) {
        window_ = makeWindowOf<CloseOnCmdQWindow>(deps_.desktop->windowServer(), deps_.model.main,
                                                  Rect{{0, 0}, {520, 470}}, ui::titledWindowMask);
        window_->setTitle("Marlow");
        ui::styleTitlelessWindow(*window_, std::nullopt);
        window_->delegate = weak_from_this();
        window_->setButtonHidden(WindowButton::zoom, true);
        // Escape is the confirmation's Cancel wherever the keyboard focus is.
        window_->panel().onCancelOperation = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->view_ && self->view_->uninstallSheet()) self->view_->uninstallSheet()->pressCancel();
        };
    }
    view_->refresh();
    const Size size = view_->fittingSize();
    window_->setContentSize(size);
    window_->setContentView(view_);
    view_->place(Rect{{0, 0}, size});
    focusUninstallSheet();
    ui::positionRaised(*window_, 0.06);
    // One claim for each showing: a second show() without a hide() in between adds none, and
    // hide() releases only when the flag is set, so the shared count stays balanced.
    if (!activated_) {
        activated_ = true;
        deps_.activation->claim();
    }
    // A window that is key already hears no did-become-key from this show.
    ignoreNextBecomeKey_ = !window_->isKey();
    window_->makeKeyAndOrderFront();
    deps_.activation->application().activate(true);
}

void SettingsWindowController::hide() {
    if (window_) window_->orderOut();
    model_->stopAutoExpiry();
    if (activated_) {
        activated_ = false;
        deps_.activation->release();
    }
}

bool SettingsWindowController::windowShouldClose(platform::Window&) {
    model_->cancelUninstall();
    hide();
    // Refuses the real close, since hide() has already ordered the window out and the next show()
    // reuses it.
    return false;
}

void SettingsWindowController::windowDidBecomeKey(platform::Window&) {
    // show() has just reloaded the model, so the notification it causes is swallowed once; later
    // ones reload.
    if (ignoreNextBecomeKey_) {
        ignoreNextBecomeKey_ = false;
        return;
    }
    model_->reload(now());
}

// The confirmation takes the keyboard when it opens; focus already inside it (its address field)
// stays where it is.
void SettingsWindowController::focusUninstallSheet() {
    if (!window_ || !view_ || !view_->uninstallSheet()) return;
    const std::shared_ptr<platform::View> sheet = view_->uninstallSheet();
    // Climbs from the focused view through its superviews: a field two levels inside the sheet
    // meets it on the third pass. With nothing focused the loop is skipped and the sheet takes the
    // focus.
    for (auto v = window_->firstResponder(); v; v = v->superview())
        if (v == sheet) return;
    window_->makeFirstResponder(sheet);
}

bool SettingsWindowController::isVisible() const { return window_ && window_->isVisible(); }

ui::SettingsView::Tab SettingsWindowController::tab() const { return model_->tab; }

}  // namespace marlow
