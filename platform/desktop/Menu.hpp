#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace platform {

class Menu;

// An image a menu item or a status item shows: a bitmap at its scale. A template image is drawn
// from its alpha alone, in the foreground colour of what it sits on (the menu bar's, light or dark).
struct MenuImage {
    Image bitmap;
    bool isTemplate = false;
    std::string accessibilityDescription;
    Size size() const { return bitmap.pointSize(); }
    bool operator==(const MenuImage&) const = default;
};

// Values of a menu item's preferred image visibility.
namespace MenuImageVisibility {
inline constexpr int automatic = 0;
inline constexpr int visible = 1;
inline constexpr int hidden = 2;
}  // namespace MenuImageVisibility

// Told just before a menu opens; the place to rebuild it.
class MenuDelegate {
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu& menu) {}
};

// One entry of a menu: a title, an action run with the item as its sender (named, as a selector
// is), a key equivalent with its modifiers (Command by default), an enabled state, an optional
// submenu, a represented object and an image. Main thread only.
class MenuItem : public std::enable_shared_from_this<MenuItem> {
public:
    using Action = std::function<void(MenuItem& sender)>;

    explicit MenuItem(std::string title = {}, std::string actionName = {}, Action action = {}, std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> make(std::string title, std::string actionName = {}, Action action = {},
                                          std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> separator();

    bool isSeparator() const { return separator_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // The action's name (empty: none) and the action itself.
    const std::string& actionName() const { return actionName_; }
    bool hasAction() const { return static_cast<bool>(action_); }
    void setAction(std::string name, Action action);
    // Runs the action with this item as the sender; false without one.
    bool performAction();

    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    std::uint64_t keyEquivalentModifierMask() const { return keyModifiers_; }
    void setKeyEquivalentModifierMask(std::uint64_t mask) { keyModifiers_ = mask; }
    // Whether a key-down event is this item's key equivalent.
    bool matchesKeyEquivalent(const InputEvent& event) const;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu);
    bool hasSubmenu() const { return submenu_ != nullptr; }

    const std::any& representedObject() const { return represented_; }
    void setRepresentedObject(std::any object) { represented_ = std::move(object); }

    const std::optional<MenuImage>& image() const { return image_; }
    void setImage(std::optional<MenuImage> image) { image_ = std::move(image); }

    // Key-value coding of the item's properties that not every system has. An item answers the
    // selector "setPreferredImageVisibility:" unless it was made as on a system without it; then
    // setting "preferredImageVisibility" does nothing and reading it gives an empty value.
    bool respondsTo(std::string_view selector) const;
    void setValue(std::any value, std::string_view key);
    std::any value(std::string_view key) const;
    void setKnowsPreferredImageVisibility(bool knows) { knowsImageVisibility_ = knows; }
    // Whether the image is drawn: present and its visibility is not hidden.
    bool showsImage() const;

    // The menu the item is in (null: none).
    std::shared_ptr<Menu> menu() const { return menu_.lock(); }

private:
    friend class Menu;
    std::string title_;
    std::string actionName_;
    Action action_;
    std::string keyEquivalent_;
    std::uint64_t keyModifiers_ = EventFlags::command;
    bool enabled_ = true;
    bool separator_ = false;
    std::shared_ptr<Menu> submenu_;
    std::any represented_;
    std::optional<MenuImage> image_;
    bool knowsImageVisibility_ = true;
    std::any imageVisibility_ = MenuImageVisibility::automatic;
    std::weak_ptr<Menu> menu_;
};

using MenuItemPtr = std::shared_ptr<MenuItem>;

// A list of items with an optional delegate that is asked to update it before it opens. Main
// thread only.
class Menu : public std::enable_shared_from_this<Menu> {
public:
    explicit Menu(std::string title = {}) : title_(std::move(title)) {}
    static std::shared_ptr<Menu> make(std::string title = {}) { return std::make_shared<Menu>(std::move(title)); }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    const std::vector<MenuItemPtr>& items() const { return items_; }
    std::size_t numberOfItems() const { return items_.size(); }
    MenuItemPtr addItem(MenuItemPtr item);
    MenuItemPtr addItem(std::string title, std::string actionName = {}, MenuItem::Action action = {}, std::string keyEquivalent = {});
    void addSeparator() { addItem(MenuItem::separator()); }
    void removeAllItems();
    // The first item with that title (null: none).
    MenuItemPtr item(std::string_view title) const;

    void setDelegate(std::weak_ptr<MenuDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
    // What the system does just before the menu opens: tells the delegate.
    void update();

    // Runs the enabled item (here or in a submenu) whose key equivalent the event is; true when one
    // ran.
    bool performKeyEquivalent(const InputEvent& event);

    // The menu this one is a submenu of (null: none).
    std::shared_ptr<Menu> supermenu() const { return supermenu_.lock(); }

private:
    friend class MenuItem;
    std::string title_;
    std::vector<MenuItemPtr> items_;
    std::weak_ptr<MenuDelegate> delegate_;
    std::weak_ptr<Menu> supermenu_;
};

using MenuPtr = std::shared_ptr<Menu>;

}  // namespace platform
