/*
 * Builds menus as trees of items and runs an item's action from a key press. A menu owns its items
 * and an item owns its submenu, while the links upward are weak, so a tree makes no ownership
 * cycle. Adding an item sets those upward links, and key events travel down them from a menu into
 * its submenus.
 */
#include "platform/desktop/Menu.hpp"

#include "platform/foundation/Text.hpp"

namespace platform {

namespace {
constexpr std::string_view imageVisibilityKey = "preferredImageVisibility";
constexpr std::string_view imageVisibilitySetter = "setPreferredImageVisibility:";
}  // namespace

MenuItem::MenuItem(std::string title, std::string actionName, Action action, std::string keyEquivalent)
    : title_(std::move(title)), actionName_(std::move(actionName)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::string actionName, Action action, std::string keyEquivalent) {
    return std::make_shared<MenuItem>(std::move(title), std::move(actionName), std::move(action), std::move(keyEquivalent));
}

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

void MenuItem::setAction(std::string name, Action action) {
    actionName_ = std::move(name);
    action_ = std::move(action);
}

// Does not look at the enabled state; performKeyEquivalent checks that before calling. An item
// with an action must be owned by a shared_ptr, or shared_from_this throws.
bool MenuItem::performAction() {
    if (!action_) return false;
    // The action may rebuild the menu that holds this item: keep both alive for the call.
    auto keep = shared_from_this();
    Action action = action_;
    action(*this);
    return true;
}

bool MenuItem::matchesKeyEquivalent(const InputEvent& event) const {
    if (event.type != InputEventType::keyDown || keyEquivalent_.empty() || separator_) return false;
    // Flags outside the modifier mask are ignored, but those inside must be equal: an extra
    // modifier held down prevents the match.
    if ((event.flags & EventFlags::modifiers) != (keyModifiers_ & EventFlags::modifiers)) return false;
    // Case is ignored on both sides, so "Q" matches "q".
    return Text::lowercased(event.characters) == Text::lowercased(keyEquivalent_);
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
    if (submenu_) submenu_->supermenu_.reset();
    submenu_ = std::move(submenu);
    // For an item not yet in a menu this link is empty; addItem fills it in later.
    if (submenu_) submenu_->supermenu_ = menu_;
}

bool MenuItem::respondsTo(std::string_view selector) const {
    return selector == imageVisibilitySetter && knowsImageVisibility_;
}

void MenuItem::setValue(std::any value, std::string_view key) {
    if (key == imageVisibilityKey && knowsImageVisibility_) imageVisibility_ = std::move(value);
}

std::any MenuItem::value(std::string_view key) const {
    if (key == imageVisibilityKey && knowsImageVisibility_) return imageVisibility_;
    return {};
}

bool MenuItem::showsImage() const {
    if (!image_) return false;
    // The pointer form of any_cast gives null for another type instead of throwing, so a value
    // stored as a long 2 does not hide the image, while an int 2 does.
    const int* visibility = std::any_cast<int>(&imageVisibility_);
    return !(knowsImageVisibility_ && visibility && *visibility == MenuImageVisibility::hidden);
}

MenuItemPtr Menu::addItem(MenuItemPtr item) {
    item->menu_ = weak_from_this();
    if (item->submenu_) item->submenu_->supermenu_ = weak_from_this();
    items_.push_back(item);
    return item;
}

MenuItemPtr Menu::addItem(std::string title, std::string actionName, MenuItem::Action action, std::string keyEquivalent) {
    return addItem(MenuItem::make(std::move(title), std::move(actionName), std::move(action), std::move(keyEquivalent)));
}

void Menu::removeAllItems() {
    for (const auto& item : items_) item->menu_.reset();
    items_.clear();
}

MenuItemPtr Menu::item(std::string_view title) const {
    for (const auto& item : items_)
        if (item->title() == title) return item;
    return nullptr;
}

void Menu::update() {
    // The locked pointer keeps the delegate alive during the call; an expired or unset one is
    // skipped.
    if (auto delegate = delegate_.lock()) delegate->menuNeedsUpdate(*this);
}

bool Menu::performKeyEquivalent(const InputEvent& event) {
    // The items may change while an action runs: walk a copy.
    const auto items = items_;
    for (const auto& item : items) {
        if (item->matchesKeyEquivalent(event)) {
            // A disabled match ends the search of this menu, but the false result lets a parent
            // menu go on to its later items.
            if (!item->isEnabled()) return false;
            return item->performAction();
        }
        if (item->submenu() && item->submenu()->performKeyEquivalent(event)) return true;
    }
    return false;
}

}  // namespace platform
