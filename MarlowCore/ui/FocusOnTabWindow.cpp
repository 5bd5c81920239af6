/*
 * Steers keyboard focus on a panel so that it shows only after Tab. Becoming key clears the focus
 * once per appearance, Tab walks the focusable views of the content, Return is turned into Space
 * for the focused control, and a click ends by clearing focus again. The panel itself holds the
 * current responder; this class keeps only the flag that says whether the next appearance should
 * clear it.
 */
#include "MarlowCore/ui/FocusOnTabWindow.hpp"

#include <algorithm>
#include <vector>

#include "MarlowCore/SharedInstance.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace marlow::ui {

namespace {

constexpr std::uint16_t keypadEnter = 76;

// Lists a view before its children, and this order is the Tab order. A hidden view drops out with
// everything below it.
void collectFocusable(const std::shared_ptr<platform::View>& view, std::vector<std::shared_ptr<platform::View>>& out) {
    if (!view || view->isHidden()) return;
    if (view->acceptsFirstResponder()) out.push_back(view);
    for (const auto& child : view->subviews()) collectFocusable(child, out);
}

}  // namespace

FocusOnTabWindow::FocusOnTabWindow(std::shared_ptr<platform::Panel> panel, std::shared_ptr<platform::TaskRunner> main)
    : panel_(requireDependency(std::move(panel), "FocusOnTabWindow", "panel")),
      main_(requireDependency(std::move(main), "FocusOnTabWindow", "main")) {}

std::shared_ptr<FocusOnTabWindow> FocusOnTabWindow::make(std::shared_ptr<platform::Panel> panel,
                                                         std::shared_ptr<platform::TaskRunner> main) {
    auto window = std::make_shared<FocusOnTabWindow>(std::move(panel), std::move(main));
    // The panel keeps the closure and this object keeps the panel, so a strong pointer here would
    // form a cycle that is never freed.
    std::weak_ptr<FocusOnTabWindow> weak = window;
    window->panel_->setCanBecomeKey(true);
    // A titled window on the same panel keeps hearing that it became key.
    window->panel_->onBecameKey = [weak, previous = window->panel_->onBecameKey] {
        if (previous) previous();
        if (auto self = weak.lock()) self->didBecomeKey();
    };
    return window;
}

void FocusOnTabWindow::show() {
    panel_->orderFront();
    panel_->makeKey();
}

void FocusOnTabWindow::orderOut() {
    panel_->orderOut();
    // The next appearance starts without focus again.
    clearsFocusOnAppear_ = true;
}

void FocusOnTabWindow::clearFocus() { panel_->makeFirstResponder(nullptr); }

void FocusOnTabWindow::didBecomeKey() {
    if (!clearsFocusOnAppear_) return;
    // Lowered at once, so becoming key again while the window stays up keeps the user's focus;
    // ordering out raises it again.
    clearsFocusOnAppear_ = false;
    clearFocus();
    // Once more on the next turn: a control that claims focus while the content is shown loses it.
    std::weak_ptr<FocusOnTabWindow> weak = weak_from_this();
    main_->post([weak] {
        if (auto self = weak.lock()) self->clearFocus();
    });
}

void FocusOnTabWindow::moveFocus(bool backwards) {
    std::vector<std::shared_ptr<platform::View>> focusable;
    collectFocusable(panel_->contentView(), focusable);
    if (focusable.empty()) return;
    auto current = panel_->firstResponder();
    auto it = std::find(focusable.begin(), focusable.end(), current);
    std::size_t next = 0;
    if (it != focusable.end()) {
        const std::size_t index = static_cast<std::size_t>(it - focusable.begin());
        // Wraps at both ends. With three controls, going back from index 0 gives (0 + 3 - 1) % 3 =
        // 2; adding the size first keeps the unsigned index from dropping below zero. Without a
        // current control, Tab starts at the first and Shift-Tab at the last.
        next = backwards ? (index + focusable.size() - 1) % focusable.size() : (index + 1) % focusable.size();
    } else if (backwards) {
        next = focusable.size() - 1;
    }
    panel_->makeFirstResponder(focusable[next]);
}

bool FocusOnTabWindow::sendEvent(const platform::InputEvent& event) {
    const bool modified = (event.flags & platform::EventFlags::modifiers) != 0;
    // Shift is left out of the test because it sets the direction; Tab with Control, Option or
    // Command goes on to the panel.
    if (event.type == platform::InputEventType::keyDown && event.keyCode == platform::KeyCode::tab &&
        !(event.flags & (platform::EventFlags::control | platform::EventFlags::option | platform::EventFlags::command))) {
        moveFocus(event.has(platform::EventFlags::shift));
        return true;
    }
    if (event.isKey() && (event.keyCode == platform::KeyCode::returnKey || event.keyCode == keypadEnter) && !modified) {
        auto responder = panel_->firstResponder();
        // A text field gets its Return unchanged, and so does the panel when nothing has focus.
        if (responder && !dynamic_cast<platform::TextField*>(responder.get())) {
            // Return presses the focused control: the same event as a plain Space.
            platform::InputEvent space = event;
            space.keyCode = platform::KeyCode::space;
            space.flags = 0;
            space.characters = " ";
            space.isRepeat = false;
            return panel_->sendKeyEvent(space);
        }
    }
    return panel_->sendKeyEvent(event);
}

void FocusOnTabWindow::click(platform::Point point) {
    if (auto content = panel_->contentView()) {
        if (auto target = content->hitTest(point)) {
            // The hit test takes the window's point, but the mouse calls are given the target's
            // own coordinates.
            const platform::Point local = target->convertFromRoot(point);
            target->mouseDown(local);
            target->mouseUp(local);
        }
    }
    // Runs even when no view was hit, so a click on empty space drops focus too.
    clearFocus();
}

}  // namespace marlow::ui
