// Install scope and transient locations.
#include <gtest/gtest.h>

#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace install_support_tests {
using namespace marlow;

TEST(InstallSupport, ScopeFallsBackForUnsafeIdentifiers) {
    EXPECT_EQ(InstallSupport::scopeID(std::optional<std::string>("com.marlow.Marlow.dev")), "com.marlow.Marlow.dev");
    // Dots alone are no reason to refuse: "..." is an ordinary file name, while "." and ".." below
    // stand for folders.
    EXPECT_EQ(InstallSupport::scopeID(std::optional<std::string>("...")), "...");
    // No identifier, an empty one, the two special folder names, a slash, a space, a colon and a
    // letter outside ASCII all end in the same fallback scope, so the result can be used as one
    // path component.
    for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("."), std::optional<std::string>(".."),
                                          std::optional<std::string>("a/b"), std::optional<std::string>("a b"),
                                          std::optional<std::string>("a:b"), std::optional<std::string>("caf\xc3\xa9")})
        EXPECT_EQ(InstallSupport::scopeID(id), "com.marlow.Marlow.no-bundle") << id.value_or("<none>");
}

TEST(InstallSupport, TransientLocations) {
    using T = InstallSupport::TransientLocation;
    EXPECT_EQ(InstallSupport::transientBundleLocation("/Volumes/Marlow/Marlow.app"), T::diskImage);
    EXPECT_EQ(InstallSupport::transientBundleLocation("/private/var/folders/x/T/AppTranslocation/Y/d/Marlow.app"), T::translocated);
    // Fits both kinds; the place under /Volumes decides before the folder name AppTranslocation
    // does.
    EXPECT_EQ(InstallSupport::transientBundleLocation("/Volumes/AppTranslocation/Marlow.app"), T::diskImage);
    // The volumes folder itself is no disk image, since a name has to follow it, and the
    // comparison is case-sensitive.
    for (const char* path : {"/Volumes", "/volumes/Marlow/Marlow.app", "/Applications/Marlow.app"}) {
        EXPECT_FALSE(InstallSupport::transientBundleLocation(path)) << path;
        EXPECT_FALSE(InstallSupport::isTransientBundleLocation(path)) << path;
    }
}

TEST(InstallSupport, TheVolumesFolderOfARedirectedHomeHoldsDiskImages) {
    using T = InstallSupport::TransientLocation;
    // Has to exist before the folder is asked for, because it is what redirects the home.
    platform::testkit::TestEnvironment test;
    const std::string volumes = platform::Folders::volumes().string();
    // Without the redirection the checks below would merely repeat those for "/Volumes/", so the
    // test stops here.
    ASSERT_TRUE(volumes.starts_with(test.home().string()));
    EXPECT_EQ(InstallSupport::transientBundleLocation(volumes + "/Marlow/Marlow.app"), T::diskImage);
    EXPECT_TRUE(InstallSupport::isTransientBundleLocation(volumes + "/Marlow/Marlow.app"));
    // "/Volumes/" keeps its meaning, and a folder that only begins with the same letters is none.
    EXPECT_EQ(InstallSupport::transientBundleLocation("/Volumes/Marlow/Marlow.app"), T::diskImage);
    for (const std::string& path : {volumes, volumes + "Old/Marlow.app", (test.home() / "Applications/Marlow.app").string()})
        EXPECT_FALSE(InstallSupport::transientBundleLocation(path)) << path;
}

}  // namespace install_support_tests
