/*
 * Checks how a menu or a single item is stripped of its images and marked hidden, and which
 * default is registered for action images. The menu tests build small trees with a filled square
 * as the image, call apply, then read each item back through imageVisibility. Applying to a menu
 * reaches into submenus, while applying to one item stops at that item.
 */
#include <gtest/gtest.h>

#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"

using marlow::ui::MenuImagePolicy::apply;
using marlow::ui::MenuImagePolicy::imageVisibility;

namespace menu_image_policy_tests {

platform::MenuImage dot() { return platform::MenuImage{platform::Image::filled(4, 4, platform::Color{0, 0, 0, 1}, 2), true, {}}; }

TEST(MenuImagePolicyTest, HidesImagesOfEveryItemAndSubmenu) {
    auto menu = platform::Menu::make();
    auto top = menu->addItem("Top");
    top->setImage(dot());
    auto parent = menu->addItem("Parent");
    auto submenu = platform::Menu::make();
    auto nested = submenu->addItem("Nested");
    nested->setImage(dot());
    parent->setSubmenu(submenu);
    // An item of a system without the property only loses its image.
    auto old = menu->addItem("Old");
    old->setKnowsPreferredImageVisibility(false);
    old->setImage(dot());

    // Taken before apply, so the hidden value read later must come from the call.
    EXPECT_EQ(imageVisibility(*top), platform::MenuImageVisibility::automatic);
    apply(*menu);
    // The parent never had an image, yet it is marked too.
    for (const auto& item : {top, parent, nested}) {
        EXPECT_FALSE(item->image()) << item->title();
        EXPECT_EQ(imageVisibility(*item), marlow::ui::MenuImagePolicy::hidden) << item->title();
    }
    EXPECT_FALSE(old->image());
    EXPECT_EQ(imageVisibility(*old), std::nullopt);
}

TEST(MenuImagePolicyTest, OneItemLeavesItsSubmenuAndNonIntegersReadAsAbsent) {
    auto item = platform::MenuItem::make("Parent");
    auto submenu = platform::Menu::make();
    auto nested = submenu->addItem("Nested");
    nested->setImage(dot());
    item->setSubmenu(submenu);
    apply(*item);
    EXPECT_EQ(imageVisibility(*item), 2);
    EXPECT_TRUE(nested->image());
    // The text "2" replaces the number 2 under the same key, and the reader gives nothing instead
    // of converting it.
    item->setValue(std::string("2"), "preferredImageVisibility");
    EXPECT_EQ(imageVisibility(*item), std::nullopt);
}

TEST(MenuImagePolicyTest, RegistersActionImagesOff) {
    platform::testkit::TestEnvironment env;
    auto& defaults = platform::UserDefaults::standard();
    marlow::ui::MenuImagePolicy::installProcessDefaults(defaults);
    EXPECT_FALSE(defaults.boolForKey("NSMenuEnableActionImages"));
    // A missing key could also read as false, so this shows a value is present.
    EXPECT_TRUE(defaults.object("NSMenuEnableActionImages").has_value());
}

}  // namespace menu_image_policy_tests
