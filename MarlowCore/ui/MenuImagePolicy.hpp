#pragma once
#include <optional>
#include <string_view>

#include "platform/desktop/Menu.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::ui {

// Keeps images out of the app's menus: no automatic action images, and no image on any item.
namespace MenuImagePolicy {

// The preferred image visibility that never shows the image.
inline constexpr int hidden = platform::MenuImageVisibility::hidden;
// The selector that newer systems answer and older ones do not.
inline constexpr std::string_view setter = "setPreferredImageVisibility:";

// Registers "NSMenuEnableActionImages" = false, before any menu is built.
void installProcessDefaults(platform::UserDefaults& defaults);
// Every item of the menu and of its submenus loses its image and, where it knows the property,
// has its preferred image visibility set to hidden.
void apply(platform::Menu& menu);
// The same for one item, without its submenu.
void apply(platform::MenuItem& item);
// The item's preferred image visibility; absent when it does not know the property or its value
// is not an integer.
std::optional<int> imageVisibility(const platform::MenuItem& item);

}  // namespace MenuImagePolicy

}  // namespace marlow::ui
