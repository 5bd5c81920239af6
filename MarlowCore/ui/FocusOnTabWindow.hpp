#pragma once
#include <memory>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Panel;
class View;
}  // namespace platform

namespace marlow::ui {

// A window of buttons that opens without a focused control: focus appears only when the user
// presses Tab, Return presses the focused control, and a click drops focus again. Works on a panel
// of the view layer, whose key events and clicks it receives first.
class FocusOnTabWindow : public std::enable_shared_from_this<FocusOnTabWindow> {
public:
    static std::shared_ptr<FocusOnTabWindow> make(std::shared_ptr<platform::Panel> panel,
                                                  std::shared_ptr<platform::TaskRunner> main);

    platform::Panel& panel() const { return *panel_; }
    // Orders the window front and makes it key.
    void show();
    void orderOut();
    // Key events: Tab moves focus; Return or keypad Enter without modifiers, with a focused
    // control that is not a text field, is sent as Space; everything else unchanged.
    bool sendEvent(const platform::InputEvent& event);
    // A click in window coordinates: delivered to the view under it; afterwards no control keeps
    // focus.
    void click(platform::Point point);
    bool clearsFocusOnAppear() const { return clearsFocusOnAppear_; }

    FocusOnTabWindow(std::shared_ptr<platform::Panel> panel, std::shared_ptr<platform::TaskRunner> main);

private:
    void didBecomeKey();
    void clearFocus();
    void moveFocus(bool backwards);

    std::shared_ptr<platform::Panel> panel_;
    std::shared_ptr<platform::TaskRunner> main_;
    bool clearsFocusOnAppear_ = true;
};

}  // namespace marlow::ui
