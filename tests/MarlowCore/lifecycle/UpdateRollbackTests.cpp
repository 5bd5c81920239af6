// The update probation record, the rollback copy and the failed-build ledger.
#include <gtest/gtest.h>

#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace update_rollback_tests {
using namespace marlow::lifecycle;

namespace updaterollbacktests {

using Dictionary = platform::PropertyValue::Dictionary;

struct Fixture {
    testsupport::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    UpdateRollback rollback{dir / "Marlow.app", *defaults};

    void installed(const std::string& build) {
        dir.write("Marlow.app/Contents/Info.plist",
                  platform::PropertyList::toXML(platform::PropertyValue(Dictionary{{"CFBundleVersion", build}})));
    }
    void payload() { std::filesystem::create_directories(dir / ".Marlow-rollback.app/Contents"); }
    std::optional<Dictionary> record() { return defaults->dictionaryForKey(UpdateRollback::probationKey); }
    std::vector<std::string> entries() {
        auto names = platform::Files::listDirectory(dir.path()).value();
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::chrono::system_clock::time_point wallAt(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace updaterollbacktests

using namespace updaterollbacktests;

TEST(UpdateRollback, RollbackCopyNameAndDisposal) {
    Fixture f;
    EXPECT_EQ(f.rollback.payloadURL(), f.dir / ".Marlow-rollback.app");
    f.payload();
    f.rollback.arm(42, false);
    f.rollback.confirmHealthy();
    EXPECT_FALSE(f.record());
    EXPECT_FALSE(f.rollback.payloadExists());
    EXPECT_TRUE(f.entries().empty());
}

TEST(UpdateRollback, LaunchesOfABuildOnProbation) {
    Fixture f;
    f.payload();
    f.rollback.arm(42, true);
    using O = UpdateRollback::LaunchOutcome;
    EXPECT_EQ(f.rollback.resolveAtLaunch(41), O::none);
    EXPECT_EQ(f.rollback.resolveAtLaunch(42), O::proving);
    EXPECT_EQ(f.rollback.resolveAtLaunch(42), O::proving);
    EXPECT_EQ(f.rollback.resolveAtLaunch(42), O::rollBack);
    EXPECT_EQ(f.record()->at("attempts"), platform::PropertyValue(2));
    f.rollback.markLaunched(42);
    EXPECT_EQ(f.rollback.resolveAtLaunch(42), O::proving);
    EXPECT_TRUE(f.rollback.isProving(42));
    EXPECT_FALSE(f.rollback.isProving(41));
    std::filesystem::remove_all(f.rollback.payloadURL());
    const auto before = f.record();
    EXPECT_EQ(f.rollback.resolveAtLaunch(42), O::none);
    EXPECT_EQ(f.record(), before);
    EXPECT_FALSE(f.rollback.isPending());
    // A record without an integer build is no record.
    f.defaults->set(UpdateRollback::probationKey, platform::PropertyValue(Dictionary{{"build", "42"}}));
    EXPECT_FALSE(f.rollback.probationBuild());
}

TEST(UpdateRollback, SweepKeepsOnlyAProbationUnderWay) {
    {
        Fixture f;  // a record for another build than the installed one
        f.installed("41");
        f.payload();
        f.rollback.arm(42, false);
        f.dir.write(".Marlow-rollback.app.deleting-OLD/x", "");
        f.rollback.sweepOrphans();
        EXPECT_FALSE(f.record());
        EXPECT_EQ(f.entries(), std::vector<std::string>{"Marlow.app"});
    }
    {
        Fixture f;  // the installed bundle cannot be read: both stay
        f.payload();
        f.rollback.arm(42, false);
        f.rollback.sweepOrphans();
        EXPECT_TRUE(f.record());
        EXPECT_TRUE(f.rollback.payloadExists());
    }
    {
        Fixture f;  // a copy without a record, and a record without its copy
        f.installed("42");
        f.payload();
        f.rollback.sweepOrphans();
        EXPECT_FALSE(f.rollback.payloadExists());
        f.rollback.arm(42, false);
        f.rollback.sweepOrphans();
        EXPECT_FALSE(f.record());
    }
}

TEST(UpdateRollback, FailedBuildLedger) {
    Fixture f;
    f.payload();
    f.rollback.arm(42, true);
    f.rollback.recordFailure(42, "1.2", wallAt(1000));
    EXPECT_FALSE(f.record());
    EXPECT_EQ(f.rollback.unannouncedFailure(), (UpdateRollback::Failure{42, "1.2", true}));
    f.rollback.recordFailure(42, "1.3", wallAt(2000));
    EXPECT_EQ(f.rollback.failureCount(42), 2);
    EXPECT_FALSE(f.rollback.unannouncedFailure());  // the second failure came with no probation record
    auto ledger = f.defaults->dictionaryForKey(UpdateRollback::failedBuildsKey).value();
    const auto& entry = *ledger.at("42").dictionaryValue();
    EXPECT_EQ(entry.at("version"), platform::PropertyValue("1.3"));
    EXPECT_EQ(entry.at("at"), platform::PropertyValue(2000.0));

    const double day = UpdateRollback::retryFailedBuildAfter;
    struct Case {
        Dictionary entry;
        bool refused;
    };
    const Case cases[] = {
        {{{"count", 2}, {"at", 0.0}}, true},
        {{{"count", 1}, {"at", 10'000.0 - 3600}}, true},
        {{{"count", 1}, {"at", 10'000.0 - 2 * day}}, false},
        {{{"count", 1}}, true},
        {{{"count", "1"}, {"at", 0.0}}, false},
    };
    for (const auto& c : cases) {
        f.defaults->set(UpdateRollback::failedBuildsKey, platform::PropertyValue(Dictionary{{"7", platform::PropertyValue(c.entry)}}));
        EXPECT_EQ(f.rollback.isRefused(7, wallAt(10'000)), c.refused);
    }
    EXPECT_FALSE(f.rollback.isRefused(8, wallAt(10'000)));

    f.defaults->set(UpdateRollback::failedBuildsKey,
                    platform::PropertyValue(Dictionary{{"7", platform::PropertyValue(Dictionary{{"count", 3}})}, {"8", 5}}));
    EXPECT_EQ(f.rollback.distinctFailedBuilds(), 0);  // one value that is no dictionary spoils the ledger
    EXPECT_FALSE(f.rollback.isRefused(7, wallAt(0)));

    f.defaults->set(UpdateRollback::failedBuildsKey,
                    platform::PropertyValue(Dictionary{{"x", platform::PropertyValue(Dictionary{{"announce", true}})},
                                                       {"9", platform::PropertyValue(Dictionary{{"announce", true}})}}));
    EXPECT_EQ(f.rollback.unannouncedFailure(), (UpdateRollback::Failure{9, "9", true}));
    f.rollback.markFailureAnnounced();
    EXPECT_FALSE(f.rollback.unannouncedFailure());
    f.rollback.clearFailure(9);
    EXPECT_EQ(f.rollback.distinctFailedBuilds(), 1);
    f.rollback.clearFailures();
    EXPECT_EQ(f.rollback.distinctFailedBuilds(), 0);
}

TEST(UpdateRollback, ProbationPeriodOverriddenOnlyOutsideTheProductionBundle) {
    auto defaults = platform::UserDefaults::inMemory();
    defaults->set("com.marlow.test.probationSeconds", 5);
    EXPECT_EQ(UpdateRollback::probationPeriod(*defaults, "com.marlow.Marlow"), 90.0);
    EXPECT_EQ(UpdateRollback::probationPeriod(*defaults, "com.marlow.Marlow.dev"), 5.0);
    defaults->set("com.marlow.test.probationSeconds", -1);
    EXPECT_EQ(UpdateRollback::probationPeriod(*defaults, "com.marlow.Marlow.dev"), 90.0);
}

}  // namespace update_rollback_tests
