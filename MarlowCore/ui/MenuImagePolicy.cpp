/*
 * Strips images from menus by walking each menu and its submenus depth first.
 */
#include "MarlowCore/ui/MenuImagePolicy.hpp"

#include "platform/foundation/UserDefaults.hpp"

namespace marlow::ui::MenuImagePolicy {

namespace {
constexpr std::string_view imageVisibilityKey = "preferredImageVisibility";
}

void installProcessDefaults(platform::UserDefaults& defaults) {
    defaults.registerDefaults({{"NSMenuEnableActionImages", platform::PropertyValue(false)}});
}

void apply(platform::MenuItem& item) {
    if (item.image()) item.setImage(std::nullopt);
    // Items that do not answer the selector are skipped, since setting an unknown property by key
    // could fail.
    if (item.respondsTo(setter)) item.setValue(hidden, imageVisibilityKey);
}

void apply(platform::Menu& menu) {
    for (const auto& item : menu.items()) {
        apply(*item);
        if (item->submenu()) apply(*item->submenu());
    }
}

std::optional<int> imageVisibility(const platform::MenuItem& item) {
    if (!item.respondsTo(setter)) return std::nullopt;
    const std::any value = item.value(imageVisibilityKey);
    // The pointer form of any_cast gives null for an empty value or another type, where the
    // reference form would throw.
    if (const int* v = std::any_cast<int>(&value)) return *v;
    return std::nullopt;
}

}  // namespace marlow::ui::MenuImagePolicy
