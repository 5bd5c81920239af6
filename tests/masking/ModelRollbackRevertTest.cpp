// Reverts that must download the previous release again, and reverts that cannot move the link.
#include <gtest/gtest.h>

#include <future>

#include "masking/ModelInstaller.hpp"
#include "masking/ModelRollback.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/masking/MaskingTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace model_rollback_revert_test {

namespace fs = std::filesystem;
using Hushmark::ModelInstaller;
using Hushmark::ModelPin;
using Hushmark::ModelRollback;
using Outcome = ModelRollback::LaunchOutcome;

namespace {

const ModelRollback::SettingsKeys kKeys{"test.probation", "test.failedVersions"};
// The pin's URL and the server's replies and request count are keyed by this one string; if they
// differed, the download would ask for a path the server has no reply for.
constexpr const char* kPath = "/models/gliner/v1.tar.gz";

// Members are initialised in the order they are declared, and root and defaults are built from
// dir, so dir has to stay above them.
class ModelRollbackRevertTest : public testing::Test {
protected:
    maskingtest::ScopedModelStore store;
    testsupport::TempDir dir;
    testsupport::LoopbackServer server;
    fs::path root = dir / "models";
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::atPath(dir / "defaults.json");
    testsupport::ModelArchive archive;
    // The releases this build knows: only "v1", served by the loopback server.
    std::vector<ModelPin> known;
    // What a revert download uses, and the runner its answer comes back on.
    std::shared_ptr<platform::HttpSession> session =
        std::make_shared<platform::HttpSession>(ModelInstaller::defaultSessionConfiguration());
    std::shared_ptr<platform::SerialExecutor> installerExecutor =
        std::make_shared<platform::SerialExecutor>("com.marlow.test.installer");
    std::shared_ptr<platform::SerialExecutor> reply = std::make_shared<platform::SerialExecutor>("com.marlow.test.reply");

    void SetUp() override {
        archive = testsupport::packFolder(testsupport::modelFolderCopy(dir / "src", maskingtest::modelFolder()),
                                          dir / "v1.tar.gz");
        // The digests and the size are read from the archive packed just above, so packing comes
        // first and the pin describes exactly the bytes the server will send.
        known = {ModelPin{"v1", server.url(kPath), archive.sha256, archive.weightsSHA256, archive.size(), 12, 768}};
        // "v2" is active and on probation; "v1", the release to return to, is gone from disk.
        testsupport::modelFolderCopy(root / "v2", maskingtest::modelFolder());
        ASSERT_TRUE(ModelInstaller::pointCurrent("v2", root));
        // Since v1 is not on disk, the record is accepted because `known` lists it as a release
        // that can be downloaded. That is why `known` is filled before arming.
        rollback().arm("v2", "v1");
        ASSERT_TRUE(rollback().isPending());
    }

    // Each call builds a new object, so whatever a later call sees has come through the model
    // folder and the defaults, not through memory of an earlier call.
    ModelRollback rollback() {
        return ModelRollback(root, *defaults, kKeys, Hushmark::MaskerLogging::silent(), known);
    }
    // Starts the revert and blocks the test thread until its answer arrives, which also keeps the
    // locals captured by reference alive for the callback.
    bool revertInstalling() {
        std::promise<bool> promise;
        auto future = promise.get_future();
        bool onReply = false;
        rollback().revertInstallingIfNeeded(session, installerExecutor, reply, [&](bool reverted) {
            // Written before set_value, whose hand-over to the future makes this plain bool
            // visible to the test thread.
            onReply = reply->runsTasksInCurrentSequence();
            promise.set_value(reverted);
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(onReply);
        return future.get();
    }
    // Gives the link's own target text, the bare version name that pointCurrent wrote, without
    // following it. read_symlink throws if `current` is not a link.
    std::string current() { return fs::read_symlink(root / "current").string(); }
};

}  // namespace

TEST_F(ModelRollbackRevertTest, TheKnownReleasesDecideWhetherARevertCanDownload) {
    // v1 is missing from disk and is listed in `known`, so its full pin comes back as the thing to
    // fetch.
    EXPECT_EQ(rollback().pendingRevertDownload(), known.front());
    // With this build's own list the test release is unknown: nothing to download, no way back.
    ModelRollback builtIn(root, *defaults, kKeys, Hushmark::MaskerLogging::silent());
    EXPECT_FALSE(builtIn.pendingRevertDownload());
}

TEST_F(ModelRollbackRevertTest, ARevertDownloadsThePreviousReleaseAndFinishes) {
    server.reply("GET", kPath, {200, archive.bytes, "application/gzip"});
    testsupport::ScopedLogCapture logs;
    EXPECT_TRUE(revertInstalling());
    EXPECT_EQ(current(), "v1");
    EXPECT_TRUE(ModelInstaller::isCompleteModelDir(root / "v1"));
    EXPECT_FALSE(rollback().isPending());
    // The release that was left is blocked, not the one returned to.
    EXPECT_EQ(rollback().blockedVersions(), std::set<std::string>{"v2"});
    EXPECT_TRUE(logs.contains("model v1 is not on disk; a revert needs to re-download it"));
    EXPECT_TRUE(logs.contains("model reverted to v1; v2 blocked"));
    // One request is enough for the whole revert; the calls made afterwards to inspect the result
    // fetch nothing.
    EXPECT_EQ(server.count(kPath), 1u);
}

TEST_F(ModelRollbackRevertTest, AFailedDownloadKeepsTheRecordAndALaterRevertFinishes) {
    server.reply("GET", kPath, {404, "gone", "text/plain"});
    {
        testsupport::ScopedLogCapture logs;
        // The 404 ends the attempt with false on the reply runner, so the caller gets an answer
        // for a failed download too.
        EXPECT_FALSE(revertInstalling());
        EXPECT_TRUE(logs.contains("model revert download failed: download failed: HTTP 404"));
    }
    // A failed download changes none of the three pieces of state: the link stays on v2, the
    // record stays pending and nothing is blocked.
    EXPECT_EQ(current(), "v2");
    EXPECT_TRUE(rollback().isPending());
    EXPECT_TRUE(rollback().blockedVersions().empty());
    // No folder may appear under the release's final name unless the download succeeded, or the
    // next revert would find a v1 on disk and skip the download.
    EXPECT_FALSE(fs::exists(root / "v1"));

    // The archive is back: the same record now reverts.
    server.reply("GET", kPath, {200, archive.bytes, "application/gzip"});
    EXPECT_TRUE(revertInstalling());
    EXPECT_EQ(current(), "v1");
    EXPECT_FALSE(rollback().isPending());
    EXPECT_EQ(rollback().blockedVersions(), std::set<std::string>{"v2"});
}

TEST_F(ModelRollbackRevertTest, ALinkThatCannotMoveBackKeepsTheRecord) {
    // With v1 on disk no download is needed, so the failure below can come from the link alone.
    testsupport::modelFolderCopy(root / "v1", maskingtest::modelFolder());
    // "current" is a real folder now: no link can be renamed over it.
    fs::remove(root / "current");
    // The fs::remove before this deleted the link itself and not its target, so the v2 folder is
    // still there.
    fs::create_directories(root / "current/keep");
    testsupport::ScopedLogCapture logs;
    EXPECT_FALSE(rollback().revert());
    EXPECT_TRUE(logs.contains("model revert failed: model store unwritable: could not update current symlink"));
    // Blocking v2 here would be wrong, as it is still the release in use; the record and the
    // blocklist change only once the link has moved.
    EXPECT_TRUE(rollback().isPending());
    EXPECT_TRUE(rollback().blockedVersions().empty());

    // At launch the same failure leaves the decision to the app build.
    defaults->set(kKeys.probation,
                  platform::PropertyValue::Dictionary{{"new", "v2"}, {"previous", "v1"}, {"attempts", 2}});
    // With two attempts stored, this launch tries to revert instead of counting on. The link
    // cannot move, so the outcome is none and not rolledBack.
    EXPECT_EQ(rollback().resolveAtLaunch(), Outcome::none());
    EXPECT_TRUE(rollback().isPending());
    // symlink_status does not follow links, so a link to a folder would fail this check; only a
    // real directory passes.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "current")));
    // The new link is made under a temporary name before it is renamed, and a failed rename must
    // not leave that name behind in the store.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".current-")) << entry.path();
}

}  // namespace model_rollback_revert_test
