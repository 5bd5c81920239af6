// Unpacking update archives: nothing lands outside the folder it is unpacked into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/foundation/Files.hpp"
#include "platform/linux/Archive.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace archivetests {
namespace fs = std::filesystem;
using testsupport::ZipEntry;
using K = ZipEntry::Kind;
}  // namespace archivetests

using namespace archivetests;

TEST(Archive, UnpacksFilesFoldersLinksAndPermissionBits) {
    testsupport::TempDir dir;
    testsupport::writeZip(dir / "a.zip", {{"X.app/", K::folder, "", 0755},
                                          {"X.app/run", K::file, "#!/bin/sh\n", 04755},
                                          {"X.app/data", K::file, "d", 0600},
                                          {"X.app/current", K::link, "data", 0777}});
    fs::create_directories(dir / "out");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(platform::Files::read(dir / "out/X.app/data").value(), "d");
    // Permission bits only: no set-id bit survives.
    EXPECT_EQ(platform::Files::permissions(dir / "out/X.app/run"), mode_t(0755));
    EXPECT_EQ(platform::Files::permissions(dir / "out/X.app/data"), mode_t(0600));
    EXPECT_EQ(fs::read_symlink(dir / "out/X.app/current"), "data");
}

TEST(Archive, HostileEntriesAreRefusedWithNothingWrittenOutside) {
    for (const auto& c : testsupport::hostileArchives(fs::path("/nonexistent"))) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        // The unpack folder is the only item of a sealed parent; absolute names and targets point
        // into a folder of their own.
        const fs::path parent = dir / "parent";
        const fs::path into = parent / "unpack";
        const fs::path outside = dir / "outside";
        fs::create_directories(into);
        fs::create_directories(outside);
        auto entries = testsupport::hostileArchives(outside);
        auto own = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == c.name; });
        ASSERT_NE(own, entries.end());
        testsupport::writeZip(dir / "a.zip", own->entries);

        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        if (own->zipReadsAsFolder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(into / own->entries.front().name)));
        } else {
            EXPECT_FALSE(unpacked);
            for (const auto& item : testsupport::itemsBelow(into)) EXPECT_EQ(item.find("ESCAPED"), std::string::npos) << item;
        }
        std::vector<std::string> inParent;
        for (const auto& item : fs::directory_iterator(parent)) inParent.push_back(item.path().filename().string());
        EXPECT_EQ(inParent, std::vector<std::string>{"unpack"});
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(testsupport::anyLinkLeaves(into));

        // The same entries in a tar archive are refused before anything is unpacked.
        testsupport::writeTarGz(dir / "a.tar.gz", own->entries);
        EXPECT_FALSE(platform::Archive::checkFilesAndFoldersOnly(dir / "a.tar.gz"));
    }
}

TEST(Archive, BundleLinksInsideTheBundleUnpack) {
    // A framework's usual links: through "Versions/Current" to the current version.
    testsupport::TempDir dir;
    testsupport::writeZip(dir / "a.zip", {{"X.app/Contents/Frameworks/F.framework/Versions/A/", K::folder, "", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/F", K::file, "lib", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/Resources/", K::folder, "", 0755},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/Current", K::link, "A"},
                                          {"X.app/Contents/Frameworks/F.framework/F", K::link, "Versions/Current/F"},
                                          {"X.app/Contents/Frameworks/F.framework/Resources", K::link, "Versions/Current/Resources"},
                                          {"X.app/Contents/Frameworks/F.framework/Versions/A/Resources/r", K::file, "r"}});
    fs::create_directories(dir / "out");
    auto unpacked = platform::Archive::unpackZip(dir / "a.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error();
    const fs::path framework = dir / "out/X.app/Contents/Frameworks/F.framework";
    EXPECT_EQ(fs::read_symlink(framework / "F"), "Versions/Current/F");
    EXPECT_EQ(platform::Files::read(framework / "F").value_or(""), "lib");
    EXPECT_EQ(platform::Files::read(framework / "Resources/r").value_or(""), "r");
}

TEST(Archive, PlainTarMembersPass) {
    testsupport::TempDir dir;
    testsupport::writeTarGz(dir / "a.tar.gz", {{"./", K::folder, "", 0755},
                                               {"./model/", K::folder, "", 0755},
                                               {"./model/weights", K::file, "w"},
                                               {"config.json", K::file, "{}"}});
    EXPECT_TRUE(platform::Archive::checkFilesAndFoldersOnly(dir / "a.tar.gz"));
    testsupport::writeTarGz(dir / "b.tar.gz", {{"model/", K::folder, "", 0755}, {"model/link", K::link, "weights"}});
    EXPECT_EQ(platform::Archive::checkFilesAndFoldersOnly(dir / "b.tar.gz").error(),
              (platform::Archive::MemberRefusal{platform::Archive::MemberRefusal::Kind::notFileOrFolder, "model/link"}));
}

TEST(Archive, NotAZipFails) {
    testsupport::TempDir dir;
    auto file = dir.write("a.zip", "not a zip");
    fs::create_directories(dir / "out");
    EXPECT_FALSE(platform::Archive::unpackZip(file, dir / "out"));
}
