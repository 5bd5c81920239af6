#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Menu.hpp"
#include "platform/desktop/Screens.hpp"

namespace platform {

// The button of a status item: the image it shows, and the window it sits in.
class StatusBarButton {
public:
    virtual ~StatusBarButton() = default;

    const std::optional<MenuImage>& image() const { return image_; }
    void setImage(std::optional<MenuImage> image);
    // How many times an image was set (tests count redraws with it).
    std::uint64_t imageSetCount() const { return imageSets_; }

    // The frame of the button's window in screen coordinates (origin bottom left, y up) and the
    // screen it is on; absent while the item is not in a menu bar.
    virtual std::optional<Rect> windowFrame() const { return std::nullopt; }
    virtual std::optional<Screen> windowScreen() const { return std::nullopt; }

    // Set by the menu bar that draws the button.
    std::function<void()> onChange;

private:
    std::optional<MenuImage> image_;
    std::uint64_t imageSets_ = 0;
};

// One item in the status area of the menu bar. It stays in the bar while its owner holds it; a
// click on its button opens its menu (after the menu's delegate has updated it).
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // Null when the item has no button.
    virtual StatusBarButton* button() = 0;
    double length() const { return length_; }
    void setLength(double length) { length_ = length; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }

private:
    double length_ = -1;
    std::shared_ptr<Menu> menu_;
};

// The system menu bar: this process's status items, and its main menu, drawn in the strip at the
// top of the main screen while the application shows it (a regular application does; an
// accessory one does not). Menus open below what was clicked; key equivalents reach the key
// window first, then the main menu. Main thread only.
class MenuBar {
public:
    static constexpr double variableLength = -1;
    static constexpr double height = 25;

    virtual ~MenuBar() = default;
    // A new status item of that length (variableLength: as wide as its image).
    virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;

    virtual void setMainMenu(std::shared_ptr<Menu> menu) = 0;
    virtual std::shared_ptr<Menu> mainMenu() const = 0;
    // Whether the main menu is drawn in the strip (the application's activation policy decides).
    virtual void setMainMenuVisible(bool visible) = 0;
    virtual bool isMainMenuVisible() const = 0;

    // The menus open now, outermost first.
    virtual std::vector<std::shared_ptr<Menu>> openMenus() const = 0;
    // Closes every open menu.
    virtual void cancelTracking() = 0;

    // A menu bar that shows nothing: items have no window and no menu ever opens.
    static std::unique_ptr<MenuBar> headless();
};

}  // namespace platform
