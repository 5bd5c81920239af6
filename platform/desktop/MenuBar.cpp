/*
 * Stores a status button's image and tells whoever draws it, and supplies a menu bar for running
 * without a display. The headless bar only remembers what it is given: the main menu and its
 * visible flag read back as set, while openMenus() stays empty.
 */
#include "platform/desktop/MenuBar.hpp"

namespace platform {

void StatusBarButton::setImage(std::optional<MenuImage> image) {
    image_ = std::move(image);
    ++imageSets_;
    if (onChange) onChange();
}

namespace {

class HeadlessStatusItem final : public StatusItem {
public:
    StatusBarButton* button() override { return &button_; }

private:
    StatusBarButton button_;
};

class HeadlessMenuBar final : public MenuBar {
public:
    std::shared_ptr<StatusItem> statusItem(double length) override {
        // The bar keeps no reference of its own, so the item and the button inside it live only as
        // long as the caller holds the pointer.
        auto item = std::make_shared<HeadlessStatusItem>();
        item->setLength(length);
        return item;
    }
    void setMainMenu(std::shared_ptr<Menu> menu) override { main_ = std::move(menu); }
    std::shared_ptr<Menu> mainMenu() const override { return main_; }
    void setMainMenuVisible(bool visible) override { visible_ = visible; }
    bool isMainMenuVisible() const override { return visible_; }
    std::vector<std::shared_ptr<Menu>> openMenus() const override { return {}; }
    void cancelTracking() override {}

private:
    std::shared_ptr<Menu> main_;
    bool visible_ = false;
};

}  // namespace

std::unique_ptr<MenuBar> MenuBar::headless() { return std::make_unique<HeadlessMenuBar>(); }

}  // namespace platform
