// The rollback runner: the launch decision and the swap back to the kept copy, on real folders.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace rollback_runner_tests {
using namespace marlow::lifecycle;

namespace rollbackrunnertests {

namespace fs = std::filesystem;

// An installed build 57 with the kept build 56 beside it, both signed with the same key. The
// members are initialised in the order declared, and app and payload are built from dir, so dir
// has to stay first.
struct RollbackInstall {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    fs::path app = testsupport::makeBundle(dir.path(), {.build = "57", .version = "2.0"});
    fs::path payload = dir / ".Marlow-rollback.app";
    std::vector<fs::path> relaunched;
    RollbackInstall() {
        key.sign(app);
        fs::create_directories(dir / "old");
        // The bundle is made as Marlow.app, which would collide with the installed one, so it is
        // built and signed in a folder of its own and then renamed to the payload's name.
        key.sign(testsupport::makeBundle(dir / "old", {.build = "56", .version = "1.9"}));
        fs::rename(dir / "old/Marlow.app", payload);
    }
    // Makes a new object on each call. What a test reads back has therefore gone through the
    // stored state and not through an object kept in memory.
    UpdateRollback rollback() { return UpdateRollback(app, *defaults); }
    // Checks real signatures but trusts the fixture's key alone. The error is reduced to its
    // description, which the runner puts in its log after "rollback refused: ". The function keeps
    // a pointer to the fixture and must not outlive it.
    RollbackRunner::VerifySignature verify() {
        return [this](const fs::path& p, const fs::path& r) -> std::expected<void, std::string> {
            auto v = AppUpdater::verifyCodeSignature(p, r, key.trusted());
            if (!v) return std::unexpected(v.error().describe());
            return {};
        };
    }
    // The last argument stands in for the real relaunch and notes the path, so no process is
    // started.
    bool perform(std::int64_t build, const fs::path& from) {
        return RollbackRunner::performRollback(app, build, from, *defaults, verify(),
                                               [this](const fs::path& a) { relaunched.push_back(a); });
    }
    // value() throws when there is no bundle at the path, so a missing app fails the test instead
    // of passing for some build number.
    std::int64_t buildAt(const fs::path& p) { return AppUpdater::bundleBuild(platform::Bundle::at(p).value()); }
};

}  // namespace rollbackrunnertests

using namespace rollbackrunnertests;

TEST(RollbackRunner, ThirdLaunchOfAFailingBuildRollsBack) {
    RollbackInstall f;
    f.rollback().arm(57, false);
    // The calls have identical arguments, so the different third answer comes from what the
    // earlier ones recorded: each counts as one more launch of the build on probation.
    auto decide = [&] { return RollbackRunner::resolveLaunch(f.app, 57, f.dir / "models", *f.defaults); };
    EXPECT_EQ(decide(), RollbackRunner::LaunchDecision(RollbackRunner::Proceed{}));
    EXPECT_EQ(decide(), RollbackRunner::LaunchDecision(RollbackRunner::Proceed{}));
    EXPECT_EQ(decide(), RollbackRunner::LaunchDecision(RollbackRunner::RollBackApp{f.payload, f.app, 57}));
}

TEST(RollbackRunner, SuccessfulRollbackPutsTheKeptCopyBack) {
    RollbackInstall f;
    f.rollback().arm(57, true);
    // Must exist before the rollback runs, or the line checked at the end would be missed.
    testsupport::ScopedLogCapture logs;
    EXPECT_TRUE(f.perform(57, f.payload));
    EXPECT_EQ(f.buildAt(f.app), 56);
    // The kept copy was moved into the app's place, so there is nothing to roll back to a second
    // time.
    EXPECT_FALSE(fs::exists(f.payload));
    EXPECT_FALSE(f.rollback().probationBuild());
    EXPECT_EQ(f.rollback().failureCount(57), 1);
    EXPECT_EQ(f.rollback().unannouncedFailure(), (UpdateRollback::Failure{57, "2.0", true}));
    // Same path as before, but it now holds build 56.
    EXPECT_EQ(f.relaunched, std::vector<fs::path>{f.app});
    EXPECT_TRUE(logs.contains("rolled back build 57 (2.0)"));
}

// Whatever the reason for refusing, the installed build 57 stays, is started again exactly once,
// and no failure is counted against it.
TEST(RollbackRunner, RefusedRollbacksLeaveTheAppAndRelaunchIt) {
    struct Case {
        const char* name;
        std::function<fs::path(RollbackInstall&)> setUp;  // gives the payload passed in
        // The build reported as failing. The record is armed for 57, so 58 makes the two disagree.
        std::int64_t expected;
        // A report about another build leaves the record alone, because it says nothing about the
        // build on probation. A payload that can't be used ends the probation.
        bool recordStays;
        const char* log;  // empty: nothing logged
    };
    const std::vector<Case> cases = {
        {"no record", [](RollbackInstall& f) { f.rollback().clearProbation(); return f.payload; }, 57, false, ""},
        {"record for another build", [](RollbackInstall& f) { return f.payload; }, 58, true,
         "refusing rollback: probation is for build 57, the failure was build 58"},
        {"payload in another folder",
         [](RollbackInstall& f) {
             fs::create_directories(f.dir / "elsewhere");
             fs::rename(f.payload, f.dir / "elsewhere/.Marlow-rollback.app");
             return f.dir / "elsewhere/.Marlow-rollback.app";
         },
         57, false, ".Marlow-rollback.app is not Marlow.app's payload; abandoning probation"},
        {"payload named differently",
         [](RollbackInstall& f) {
             // Folder, contents and signature stay right, so the name alone has to cause the
             // refusal.
             fs::rename(f.payload, f.dir / ".Other-rollback.app");
             return f.dir / ".Other-rollback.app";
         },
         57, false, ".Other-rollback.app is not Marlow.app's payload"},
        {"payload tampered",
         [](RollbackInstall& f) {
             (void)platform::Files::writeAtomically(f.payload / "Contents/MacOS/Marlow", "#!/bin/sh\nexit 1\n", 0755);
             return f.payload;
         },
         57, false, "rollback refused: code signature rejected: .Marlow-rollback.app: modified item"},
        {"payload signed by someone else",
         [](RollbackInstall& f) {
             // A key made on the spot: the bundle is signed, but not with the key that verify()
             // trusts.
             testsupport::TestKey().sign(f.payload);
             return f.payload;
         },
         57, false, "rollback refused: code signature rejected"},
    };
    for (const auto& c : cases) {
        RollbackInstall f;
        // Armed before setUp, so that the first case can take the record away again.
        f.rollback().arm(57, false);
        const auto payload = c.setUp(f);
        testsupport::ScopedLogCapture logs;
        EXPECT_FALSE(f.perform(c.expected, payload)) << c.name;
        EXPECT_EQ(f.buildAt(f.app), 57) << c.name;
        EXPECT_EQ(f.relaunched, std::vector<fs::path>{f.app}) << c.name;
        EXPECT_EQ(f.rollback().probationBuild().has_value(), c.recordStays) << c.name;
        EXPECT_EQ(f.rollback().failureCount(57), 0) << c.name;
        if (*c.log) {
            EXPECT_TRUE(logs.contains(c.log)) << c.name;
        }
        // The payload need not survive a refusal, but if it is still there it must be the kept
        // build and not a copy of the installed one.
        if (fs::exists(payload)) {
            EXPECT_EQ(f.buildAt(payload), 56) << c.name;
        }
    }
}

}  // namespace rollback_runner_tests
