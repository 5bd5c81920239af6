// Unpacking update archives: nothing lands outside the folder it is unpacked into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/Files.hpp"
#include "platform/linux/Archive.hpp"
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

TEST(Archive, HostileEntriesWriteNothingOutside) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
    };
    const std::vector<Case> cases = {
        {"dot-dot name", {{"../x", K::file, "evil"}}},
        {"dot-dot inside", {{"X.app/../../x", K::file, "evil"}}},
        {"absolute name", {{"ABSOLUTE", K::file, "evil"}}},
        {"link out, absolute", {{"X.app/l", K::link, "ABSOLUTE_DIR"}, {"X.app/l/x", K::file, "evil"}}},
        {"link out, relative", {{"X.app/l", K::link, "../../"}, {"X.app/l/x", K::file, "evil"}}},
        {"link through a link to the top", {{"d", K::link, "."}, {"e", K::link, "d/../x"}}},
        {"write through a link inside", {{"d", K::folder, "", 0755}, {"l", K::link, "d"}, {"l/x", K::file, "x"}}},
    };
    for (auto c : cases) {
        testsupport::TempDir dir;
        const fs::path into = dir / "stage/unpack";
        fs::create_directories(into);
        for (auto& e : c.entries) {
            if (e.name == "ABSOLUTE") e.name = (dir / "x").string();
            if (e.content == "ABSOLUTE_DIR") e.content = dir.path().string();
        }
        testsupport::writeZip(dir / "a.zip", c.entries);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        EXPECT_FALSE(unpacked) << c.name;
        EXPECT_FALSE(fs::exists(dir / "x")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "stage/x")) << c.name;
    }
}

TEST(Archive, NotAZipFails) {
    testsupport::TempDir dir;
    auto file = dir.write("a.zip", "not a zip");
    fs::create_directories(dir / "out");
    EXPECT_FALSE(platform::Archive::unpackZip(file, dir / "out"));
}
