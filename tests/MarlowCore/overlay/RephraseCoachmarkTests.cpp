/*
 * Pins down when the rephrase hint may show and how its counters persist. A policy object works on
 * a UserDefaults store passed in by reference, so each test creates an in-memory store that must
 * outlive the policy using it. Time is an argument as well, which lets the tests sit exactly on
 * the interval's edge without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "platform/foundation/UserDefaults.hpp"

using marlow::overlay::RephraseCoachmark;

namespace {

// The cast truncates to the clock's own tick, so a fractional offset such as 299.9 s stays below
// 300 instead of being rounded up to it.
platform::WallTime epoch(double seconds) {
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

constexpr double kLast = 1'700'000'000;  // whole seconds: exact in the clock's nanoseconds

}  // namespace

TEST(RephraseCoachmarkPolicy, ShowsOnlyBelowTheLimitsAndAfterTheInterval) {
    const RephraseCoachmark::Config config;
    struct Case {
        const char* name;
        std::int64_t accepted;
        std::int64_t impressions;
        double secondsSinceLast;
        bool expected;
    };
    // The first row sits on every edge at once: 4 is under 5 accepts, 9 is under 10 impressions,
    // and exactly 300 s already counts as enough. Each of the next three rows breaks one limit
    // only, so a failure points to its rule.
    for (const Case& c : {Case{"4 accepts, 9 impressions, 300 s", 4, 9, 300, true},
                          Case{"299.9 s", 4, 9, 299.9, false}, Case{"5 accepts", 5, 0, 1e6, false},
                          Case{"10 impressions", 0, 10, 1e6, false}, Case{"never shown", 0, 0, 1e6, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RephraseCoachmark::shouldShow(c.accepted, c.impressions, kLast, epoch(kLast + c.secondsSinceLast), config),
                  c.expected);
        // The same case runs again through stored values, so the instance method must agree with
        // the static one. The keys are set before the policy is built.
        auto defaults = platform::UserDefaults::inMemory();
        defaults->set(RephraseCoachmark::acceptedKey, platform::PropertyValue(c.accepted));
        defaults->set(RephraseCoachmark::impressionsKey, platform::PropertyValue(c.impressions));
        defaults->set(RephraseCoachmark::lastShownKey, platform::PropertyValue(kLast));
        RephraseCoachmark policy(*defaults, config);
        EXPECT_EQ(policy.shouldShow(epoch(kLast + c.secondsSinceLast)), c.expected);
    }
}

TEST(RephraseCoachmarkPolicy, AFreshInstallCountsZeroAndShowsAtOnce) {
    auto defaults = platform::UserDefaults::inMemory();
    RephraseCoachmark policy(*defaults, {});
    EXPECT_EQ(policy.acceptedCount(), 0);
    EXPECT_EQ(policy.impressions(), 0);
    EXPECT_EQ(policy.lastShownEpoch(), 0);
    EXPECT_TRUE(policy.isActive());
    EXPECT_TRUE(policy.shouldShow(std::chrono::system_clock::now()));
    // The queries above must not write: a store that was only read still has no impressions key.
    EXPECT_FALSE(defaults->hasObject(RephraseCoachmark::impressionsKey));
}

TEST(RephraseCoachmarkPolicy, CountersAreWrittenAndReadBack) {
    auto defaults = platform::UserDefaults::inMemory();
    {
        RephraseCoachmark policy(*defaults, {});
        policy.recordShown(epoch(kLast));
        policy.recordAccepted();
        policy.recordAccepted();
        EXPECT_FALSE(policy.shouldShow(epoch(kLast + 10)));
        EXPECT_TRUE(policy.shouldShow(epoch(kLast + 300)));
    }
    // PropertyValue equality also covers the stored type here: the counts are 64-bit integers, the
    // time a double.
    EXPECT_EQ(defaults->object(RephraseCoachmark::impressionsKey), platform::PropertyValue(std::int64_t{1}));
    EXPECT_EQ(defaults->object(RephraseCoachmark::acceptedKey), platform::PropertyValue(std::int64_t{2}));
    EXPECT_EQ(defaults->object(RephraseCoachmark::lastShownKey), platform::PropertyValue(kLast));
    // A second policy on the same store can know these counts only from what the first one wrote.
    RephraseCoachmark again(*defaults, {});
    EXPECT_EQ(again.acceptedCount(), 2);
    EXPECT_EQ(again.impressions(), 1);
    EXPECT_DOUBLE_EQ(again.lastShownEpoch(), kLast);
    // The hint retires after the fifth accepted rephrase.
    for (int i = 0; i < 3; ++i) again.recordAccepted();
    EXPECT_FALSE(again.isActive());
}

TEST(RephraseCoachmarkPolicy, TheSharedInstanceIsTheInstalledOne) {
    // The slot keeps the policy for the rest of the process, so its store lives as long.
    static const auto defaults = platform::UserDefaults::inMemory();
    auto policy = std::make_shared<RephraseCoachmark>(*defaults, RephraseCoachmark::Config{});
    RephraseCoachmark::installShared(policy);
    // Comparing addresses proves that the installed object itself is returned, not an equal copy.
    EXPECT_EQ(&RephraseCoachmark::shared(), policy.get());
    EXPECT_EQ(RephraseCoachmark::shared().config(), (RephraseCoachmark::Config{5, 300, 10, 4, 1}));
}
