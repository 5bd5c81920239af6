#include "MarlowCore/gating/FeatureGate+Store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

using namespace std::chrono_literals;
using Scope = GatingStore::Scope;

namespace {

constexpr auto proactive = AssistFeature::proactive;
constexpr auto correction = AssistFeature::correction;
constexpr auto completion = AssistFeature::completion;

const std::string mail = "com.apple.mail";
const std::string notes = "com.apple.Notes";
const std::string outside = "com.example.Outside";

// The shared store, fresh for each test, on a mock clock.
class FeatureGateEntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        soloBefore = FeatureGate::soloApp();
        FeatureGate::setSoloAppForTesting(std::nullopt);
        platform::UserDefaults::standard().removeObject(GatingStore::defaultsKey);
        GatingStore::resetSharedForTesting(&runner);
    }
    void TearDown() override {
        FeatureGate::setSoloAppForTesting(soloBefore);
        platform::UserDefaults::standard().removeObject(GatingStore::defaultsKey);
        GatingStore::resetSharedForTesting();
    }

    GatingStore& store() { return GatingStore::shared(); }

    platform::MockTimeTaskRunner runner;
    std::optional<std::string> soloBefore;
};

}  // namespace

TEST_F(FeatureGateEntryPointTest, EveryCallReadsThePolicyInForce) {
    EXPECT_TRUE(FeatureGate::isEnabled(proactive, "Mail", mail, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::isEnabled(proactive, "Outside", outside, std::nullopt, false));

    store().set(proactive, true, Scope::app(outside, "Outside"));
    EXPECT_TRUE(FeatureGate::isEnabled(proactive, "Outside", outside, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::isEnabled(completion, "Outside", outside, std::nullopt, false));

    store().pause(Scope::app(mail, "Mail"), PauseUntil::indefinite());
    EXPECT_FALSE(FeatureGate::anyFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::windowContextNeeded("Mail", mail, std::nullopt, false));
    store().resume(Scope::app(mail, "Mail"));
    EXPECT_TRUE(FeatureGate::anyFeatureEnabled("Mail", mail, std::nullopt, false));

    store().set(completion, false, Scope::site("example.com"));
    store().set(correction, false, Scope::site("example.com"));
    EXPECT_FALSE(FeatureGate::anyKeystrokeFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));
    EXPECT_TRUE(FeatureGate::anyFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));
    store().set(proactive, false, Scope::global());
    EXPECT_FALSE(FeatureGate::anyFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));

    // Reachability follows the store's settings.
    for (auto f : allAssistFeatures) store().set(f, false, Scope::global());
    EXPECT_FALSE(FeatureGate::isReachableAnywhere(correction));
    store().set(correction, true, Scope::site("example.com"));
    EXPECT_TRUE(FeatureGate::isReachableAnywhere(correction));

    EXPECT_TRUE(FeatureGate::isDenied("com.apple.Terminal"));
    EXPECT_FALSE(FeatureGate::isDenied(mail));
    EXPECT_TRUE(FeatureGate::isSignInSurface("login.example.com"));
    EXPECT_FALSE(FeatureGate::isSignInSurface("example.com"));
}

TEST_F(FeatureGateEntryPointTest, AnEndedPauseStopsCountingWithoutAChange) {
    store().pause(Scope::site("example.com"), PauseUntil::until(store().clock().now() + 60s));
    EXPECT_FALSE(FeatureGate::isEnabled(completion, "Chrome", "com.google.Chrome", "a.example.com", false));
    runner.fastForwardBy(platform::Seconds(60));
    EXPECT_TRUE(FeatureGate::isEnabled(completion, "Chrome", "com.google.Chrome", "a.example.com", false));
}

TEST(FeatureGateSoloTest, TheEnvironmentValueIsNormalisedOrIgnoredWhenBlank) {
    struct Case {
        const char* value;
        std::optional<std::string> solo;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"\u3000", std::nullopt},
        {"Notes", "notes"},
        {"  NoTeS \t", "notes"},
        {"\u00A0Notes\u00A0", "notes"},
        {"\u200BNotes\u200D", "notes"},
        // Newlines are controls: removed, not merely trimmed.
        {"Google\nChrome", "googlechrome"},
        {"\u00C9CRIT", "\u00E9crit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeatureGate::soloAppFrom(c.value), c.solo) << (c.value ? c.value : "(unset)");
}

TEST(FeatureGateSoloTest, OnlyApplicationsWhoseNameContainsTheSoloValuePass) {
    const std::optional<std::string> solo = "notes";
    struct Case {
        const char* app;
        bool passes;
    };
    const Case cases[] = {
        {"Notes", true},
        {"NOTES", true},
        {"  Notes  ", true},
        {"Notes Beta", true},
        {"Sticky Notes", true},
        {"No\u00ADtes", true},  // a soft hyphen is ignorable
        {"Mail", false},
        {"Note", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FeatureGate::passesSoloRule(c.app, solo), c.passes) << c.app;
    EXPECT_TRUE(FeatureGate::passesSoloRule("", std::nullopt));
    EXPECT_TRUE(FeatureGate::passesSoloRule("Mail", std::nullopt));
}

TEST_F(FeatureGateEntryPointTest, TheSoloRuleTurnsEveryOtherApplicationOff) {
    FeatureGate::setSoloAppForTesting("notes");
    store().set(proactive, true, Scope::app(outside, "Outside"));
    store().set(completion, true, Scope::app(mail, "Mail"));

    EXPECT_TRUE(FeatureGate::isEnabled(completion, "Notes", notes, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::isEnabled(completion, "Mail", mail, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::anyFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::anyKeystrokeFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::isEnabled(proactive, "Outside", outside, std::nullopt, false));
    EXPECT_FALSE(FeatureGate::isEnabled(completion, "", notes, std::nullopt, false));
    // The rule belongs to the feature decisions only.
    EXPECT_TRUE(FeatureGate::windowContextNeeded("Mail", mail, std::nullopt, false));
    EXPECT_TRUE(FeatureGate::isReachableAnywhere(proactive));

    // Passing the rule does not turn anything on by itself.
    store().pause(Scope::app(notes, "Notes"), PauseUntil::indefinite());
    EXPECT_FALSE(FeatureGate::anyFeatureEnabled("Notes", notes, std::nullopt, false));
}

TEST(FeatureGateSoloTest, TheProcessEnvironmentIsReadOnceOnFirstUse) {
    // Runs in a freshly started copy of this test program, where nothing has read the value yet.
    const std::string styleBefore = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::ScopedEnv env("MARLOW_SOLO_APP", "  Sticky NOTES ");
    EXPECT_EXIT(
        {
            const bool first = FeatureGate::soloApp() == std::optional<std::string>("sticky notes");
            ::setenv("MARLOW_SOLO_APP", "Mail", 1);
            const bool fixed = FeatureGate::soloApp() == std::optional<std::string>("sticky notes");
            std::exit(first && fixed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, styleBefore);
}
