// An update payload with a damaged entry fails to stage as an unpack failure that names the entry,
// and leaves neither the archive nor the unpack folder in the staging root.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/RawZip.hpp"
#include "tests/support/TestSupport.hpp"

namespace damagedupdatearchivetests {

namespace fs = std::filesystem;
using marlow::lifecycle::AppUpdater;

TEST(DamagedUpdateArchive, AnEntryWithAWrongCRCFailsToStageAndLeavesNothing) {
    testsupport::TempDir dir;
    const fs::path apps = dir / "Applications";
    fs::create_directories(apps);
    auto binary = testsupport::storedEntry("Marlow.app/Contents/MacOS/Marlow", "#!/bin/sh\nexit 0\n", 0755);
    // Flips one bit of the recorded checksum and leaves the data alone, so the entry looks well
    // formed until its contents are compared with the checksum.
    binary.crc32 ^= 0x10;
    testsupport::writeRawZip(dir / "a.zip", {testsupport::folderEntry("Marlow.app/"), testsupport::folderEntry("Marlow.app/Contents/"),
                                             testsupport::folderEntry("Marlow.app/Contents/MacOS/"),
                                             testsupport::storedEntry("Marlow.app/Contents/Info.plist", "<plist/>"), binary});
    const auto bytes = platform::Files::read(dir / "a.zip").value();
    testsupport::LoopbackServer server;
    server.reply("GET", "/a.zip", {200, bytes, "application/zip"});
    // Hash and size are taken from the archive as damaged. The download therefore agrees with its
    // manifest, and the failure has to come from unpacking.
    const AppUpdater::Manifest manifest{"2.0", 57, "Marlow.zip", server.url("/a.zip"),
                                        platform::Crypto::hex(platform::Crypto::sha256(bytes)),
                                        static_cast<std::int64_t>(bytes.size()), std::nullopt};
    // The running build is 56, one below the 57 on offer.
    auto updater = std::make_shared<AppUpdater>(platform::URL::parse(server.url("/manifest.json")).value(), 56,
                                                std::make_shared<platform::HttpSession>(), std::vector<std::int64_t>{26, 0, 1});
    auto staged = updater->stageNow(manifest, apps);
    // Ends the test on success, because error() may be read only from a failed result.
    ASSERT_FALSE(staged);
    // Just the beginning is compared: it fixes the kind of failure and the entry, and leaves the
    // wording of the cause open.
    EXPECT_TRUE(staged.error().describe().starts_with("unpack failed: entry Marlow.app/Contents/MacOS/Marlow is damaged: "))
        << staged.error().describe();
    // The folder was created empty above, so whatever is found here, hidden items included, was
    // left by staging.
    EXPECT_TRUE(fs::is_empty(apps)) << testsupport::itemsBelow(apps).size() << " items left";
}

}  // namespace damagedupdatearchivetests
