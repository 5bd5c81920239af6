/*
 * Checks the gate's decisions when they are asked through a Gate bound to a GatingStore, instead
 * of with a policy and a time passed by hand. The fixture joins a store, in-memory defaults and a
 * mock clock; tests change the store and then ask the gate, so an answer that lagged behind the
 * store would show. The other tests cover the solo rule: how its value is normalised, how
 * application names are matched against it, and that the process-wide value is read a single time.
 */
#include "MarlowCore/gating/FeatureGate+Store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace feature_gate_entry_point_tests {

using namespace marlow;
using namespace marlow::gating;
using namespace marlow::profiles;

using namespace std::chrono_literals;
using Scope = GatingStore::Scope;

namespace {

constexpr auto proactive = AssistFeature::proactive;
constexpr auto correction = AssistFeature::correction;
constexpr auto completion = AssistFeature::completion;

const std::string mail = "com.apple.mail";
const std::string notes = "com.apple.Notes";
const std::string outside = "com.example.Outside";

// A store of the test's own on a mock clock, asked through the entry points.
class FeatureGateEntryPointTest : public ::testing::Test {
protected:
    GatingStore& store() { return store_; }
    FeatureGate::Gate gate(std::optional<std::string> solo = std::nullopt) const { return {store_, std::move(solo)}; }

    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    // Members are built in declaration order, so the runner and the defaults have to stay above
    // the store that is constructed from them.
    GatingStore store_{*defaults, std::make_shared<DefaultGatingPolicyProvider>(), runner};
};

}  // namespace

TEST_F(FeatureGateEntryPointTest, EveryCallReadsThePolicyInForce) {
    EXPECT_TRUE(gate().isEnabled(proactive, "Mail", mail, std::nullopt, false));
    EXPECT_FALSE(gate().isEnabled(proactive, "Outside", outside, std::nullopt, false));

    // The entry turns on proactive alone. Completion in the same application still falls back to
    // the switches for applications outside the allowlist, which are off by default.
    store().set(proactive, true, Scope::app(outside, "Outside"));
    EXPECT_TRUE(gate().isEnabled(proactive, "Outside", outside, std::nullopt, false));
    EXPECT_FALSE(gate().isEnabled(completion, "Outside", outside, std::nullopt, false));

    store().pause(Scope::app(mail, "Mail"), PauseUntil::indefinite());
    EXPECT_FALSE(gate().anyFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(gate().windowContextNeeded("Mail", mail, std::nullopt, false));
    store().resume(Scope::app(mail, "Mail"));
    EXPECT_TRUE(gate().anyFeatureEnabled("Mail", mail, std::nullopt, false));

    store().set(completion, false, Scope::site("example.com"));
    store().set(correction, false, Scope::site("example.com"));
    EXPECT_FALSE(gate().anyKeystrokeFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));
    EXPECT_TRUE(gate().anyFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));
    store().set(proactive, false, Scope::global());
    EXPECT_FALSE(gate().anyFeatureEnabled("Chrome", "com.google.Chrome", "www.example.com", false));

    // Reachability follows the store's settings.
    for (auto f : allAssistFeatures) store().set(f, false, Scope::global());
    // Asked about correction because proactive still has a per-application on entry from earlier
    // in this test and would remain reachable.
    EXPECT_FALSE(gate().isReachableAnywhere(correction));
    store().set(correction, true, Scope::site("example.com"));
    EXPECT_TRUE(gate().isReachableAnywhere(correction));

    EXPECT_TRUE(gate().isDenied("com.apple.Terminal"));
    EXPECT_FALSE(gate().isDenied(mail));
    EXPECT_TRUE(gate().isSignInSurface("login.example.com"));
    EXPECT_FALSE(gate().isSignInSurface("example.com"));
}

TEST_F(FeatureGateEntryPointTest, AnEndedPauseStopsCountingWithoutAChange) {
    store().pause(Scope::site("example.com"), PauseUntil::until(store().clock().now() + 60s));
    EXPECT_FALSE(gate().isEnabled(completion, "Chrome", "com.google.Chrome", "a.example.com", false));
    // Only the clock moves between the two questions. Advancing by exactly 60 seconds also fixes
    // the boundary: a pause whose end equals the current time no longer holds.
    runner->fastForwardBy(platform::Seconds(60));
    EXPECT_TRUE(gate().isEnabled(completion, "Chrome", "com.google.Chrome", "a.example.com", false));
}

TEST(FeatureGateSoloTest, TheEnvironmentValueIsNormalisedOrIgnoredWhenBlank) {
    struct Case {
        const char* value;
        std::optional<std::string> solo;
    };
    // Blank covers the ideographic space U+3000 as well as ASCII whitespace. Zero-width characters
    // are removed, and lower-casing reaches beyond ASCII.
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
    // The name is normalised like the solo value and then searched for it, so "Sticky Notes"
    // passes on the substring "notes" while "Note" is one letter short.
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
    // Built before the changes below. The answer after the pause at the end shows that a gate
    // reads the store as it is now, not as it was at construction.
    const FeatureGate::Gate solo = gate("notes");
    store().set(proactive, true, Scope::app(outside, "Outside"));
    store().set(completion, true, Scope::app(mail, "Mail"));

    EXPECT_TRUE(solo.isEnabled(completion, "Notes", notes, std::nullopt, false));
    EXPECT_FALSE(solo.isEnabled(completion, "Mail", mail, std::nullopt, false));
    EXPECT_FALSE(solo.anyFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(solo.anyKeystrokeFeatureEnabled("Mail", mail, std::nullopt, false));
    EXPECT_FALSE(solo.isEnabled(proactive, "Outside", outside, std::nullopt, false));
    // The rule looks at the application name, not the bundle identifier, so an empty name fails
    // even with the identifier of Notes.
    EXPECT_FALSE(solo.isEnabled(completion, "", notes, std::nullopt, false));
    // The rule belongs to the feature decisions only.
    EXPECT_TRUE(solo.windowContextNeeded("Mail", mail, std::nullopt, false));
    EXPECT_TRUE(solo.isReachableAnywhere(proactive));

    // Passing the rule does not turn anything on by itself.
    store().pause(Scope::app(notes, "Notes"), PauseUntil::indefinite());
    EXPECT_FALSE(solo.anyFeatureEnabled("Notes", notes, std::nullopt, false));
}

TEST(FeatureGateSoloTest, TheProcessEnvironmentIsReadOnceOnFirstUse) {
    // Runs in a freshly started copy of this test program, where nothing has read the value yet.
    const std::string styleBefore = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before the child process starts, so that its first read finds this value.
    testsupport::ScopedEnv env("MARLOW_SOLO_APP", "  Sticky NOTES ");
    // The child changes the variable between two reads and exits with 0 only if both gave "sticky
    // notes". Reading the environment again would return "mail" and fail.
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

}  // namespace feature_gate_entry_point_tests
