// Hostile update archives at real size through staging: refused as unpack failures, quickly, with
// nothing left in the staging root.
#include <gtest/gtest.h>
#include <limits.h>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Http.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace updatearchivelimitstests {

namespace fs = std::filesystem;
using marlow::lifecycle::AppUpdater;

TEST(UpdateArchiveLimits, HostileArchivesFailToStageAndLeaveNothing) {
    testsupport::TempDir parent;
    const fs::path apps = parent / "Applications";
    const std::size_t room = PATH_MAX - 1 - fs::weakly_canonical(apps).string().size() - 64;
    struct Case {
        const char* name;
        std::vector<testsupport::ZipEntry> entries;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"deep names", testsupport::deepNameEntries(room), "unpack failed: the archive holds more than 100000 items"},
        {"a link target of 64 KiB", testsupport::longTargetEntries(64 << 10), "unpack failed: link X.app/l has too long a target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LoopbackServer server;
        testsupport::TempDir dir;
        testsupport::writeZip(dir / "a.zip", c.entries);
        const auto bytes = platform::Files::read(dir / "a.zip").value();
        server.reply("GET", "/a.zip", {200, bytes, "application/zip"});
        const AppUpdater::Manifest manifest{"2.0", 57, "Marlow.zip", server.url("/a.zip"),
                                            platform::Crypto::hex(platform::Crypto::sha256(bytes)),
                                            static_cast<std::int64_t>(bytes.size()), std::nullopt};
        auto updater = std::make_shared<AppUpdater>(platform::URL::parse(server.url("/manifest.json")).value(), 56,
                                                    std::make_shared<platform::HttpSession>(), std::vector<std::int64_t>{26, 0, 1});
        auto staged = updater->stageNow(manifest, apps);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().describe(), c.expected);
        EXPECT_TRUE(fs::is_empty(apps)) << testsupport::itemsBelow(apps).size() << " items left";
    }
}

}  // namespace updatearchivelimitstests
