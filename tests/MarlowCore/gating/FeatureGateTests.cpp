/*
 * Checks the gate's stateless decision functions and the JSON coding of the policy they work on.
 * Settings, pauses, allowlist and current time are all passed in as arguments, so the tests build
 * plain values and need no store. One table sets the rules against each other to fix which of them
 * wins; the other tests cover window context, reachability and the configuration keys. The JSON
 * part compares encoded text and decoded values, and checks which malformed input makes a strict
 * decode fail.
 */
#include "MarlowCore/gating/FeatureGate.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/Env.hpp"
#include "MarlowCore/gating/GatingPolicy+JSON.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "tests/support/TestSupport.hpp"

namespace feature_gate_tests {

using namespace marlow;
using namespace marlow::gating;
using namespace marlow::profiles;

using platform::WallTime;
using testsupport::ScopedEnv;

namespace {

// A fixed instant used as the current time. The pauses judged here are indefinite or empty, so no
// expected answer depends on its value.
const WallTime now = WallTime(std::chrono::seconds(1'750'000'000));

constexpr auto proactive = AssistFeature::proactive;
constexpr auto correction = AssistFeature::correction;
constexpr auto completion = AssistFeature::completion;

// Settings with no switch set anywhere except outside the allowlist (off), as the defaults are
// without configuration keys.
GatingSettings plainSettings() {
    GatingSettings s;
    s.outsideWhitelist = FeatureToggles{.proactive = false, .correction = false, .completion = false};
    return s;
}

struct Surface {
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
};

// The string views point into the surface's own strings, so the surface has to live until the call
// returns. An unset field is passed on as no value, not as an empty string.
bool enabled(AssistFeature f, const Surface& s, const GatingSettings& settings, const PauseState& pause = {},
             const AppAllowlistConfig& allowlist = AppAllowlistConfig::defaultConfig()) {
    std::optional<std::string_view> id, host;
    if (s.bundleID) id = *s.bundleID;
    if (s.host) host = *s.host;
    return FeatureGate::isEnabled(f, "Some App", id, host, false, allowlist, pause, now, settings);
}

const Surface chrome(const char* host) { return {"com.google.Chrome", host}; }

}  // namespace

TEST(FeatureGateTest, RulePrecedence) {
    const GatingSettings plain = plainSettings();
    // Switches are turned on even for a denied application and a sign-in page. A false answer
    // under these settings can then only come from a rule that is stronger than a switch.
    GatingSettings allOn = plain;
    allOn.perApp["com.apple.Terminal"] = FeatureToggles{.proactive = true};
    allOn.perApp["com.example.Outside"] = FeatureToggles{.proactive = true};
    allOn.perSite["login.example.com"] = FeatureToggles{.proactive = true};
    allOn.perSite["example.com"] = FeatureToggles{.proactive = true};
    allOn.outsideWhitelist = FeatureToggles{.proactive = true, .correction = true, .completion = true};

    // Only proactive is set. Correction and completion stay unset, which is how a later row shows
    // that one global switch leaves the other features alone.
    GatingSettings globalOff = plain;
    globalOff.global = FeatureToggles{.proactive = false};

    // The example.com entry tests that a parent covers its subdomains. The google.com entry tests
    // the limit of that: it is on, yet must not override the shipped docs.google.com entry.
    GatingSettings parentSite = plain;
    parentSite.perSite["example.com"] = FeatureToggles{.proactive = false};
    parentSite.perSite["google.com"] = FeatureToggles{.proactive = true};
    GatingSettings docsExact = plain;
    docsExact.perSite["docs.google.com"] = FeatureToggles{.proactive = true};
    // The two entries contradict each other for the same browser tab, so the answer shows which of
    // them was consulted first.
    GatingSettings siteBeatsApp = plain;
    siteBeatsApp.perSite["example.com"] = FeatureToggles{.proactive = true};
    siteBeatsApp.perApp["com.google.Chrome"] = FeatureToggles{.proactive = false};
    GatingSettings appOff = plain;
    appOff.perApp["com.apple.mail"] = FeatureToggles{.proactive = false};

    const PauseState sitePaused{.sites = {{"example.com", PauseUntil::indefinite()}}};
    const PauseState appPaused{.apps = {{"com.apple.mail", PauseUntil::indefinite()}}};

    struct Case {
        const char* label;
        AssistFeature feature;
        Surface surface;
        const GatingSettings* settings;
        PauseState pause;
        bool expected;
    };
    // Together the rows fix an order: denial, a sign-in page and a pause each beat a switch that
    // is on, and a site entry beats an application entry. Among site entries the user's exact host
    // wins over the shipped one, which wins over the user's parent domain. For example, with
    // google.com on, docs.google.com is still off through the shipped entry, while mail.google.com
    // has no shipped entry and is on.
    const Case cases[] = {
        {"allowlisted app, defaults", proactive, {"com.apple.mail", {}}, &plain, {}, true},
        {"browser tab, defaults", completion, chrome("example.com"), &plain, {}, true},
        {"outside the allowlist, defaults", proactive, {"com.example.Outside", {}}, &plain, {}, false},
        {"no bundle identifier", proactive, {{}, {}}, &plain, {}, false},
        {"denied beats a per-app on", proactive, {"com.apple.Terminal", {}}, &allOn, {}, false},
        {"denied family member", proactive, {"com.jetbrains.goland", {}}, &allOn, {}, false},
        {"sign-in page beats every switch", proactive, chrome("login.example.com"), &allOn, {}, false},
        {"site pause", proactive, chrome("www.example.com"), &allOn, sitePaused, false},
        {"app pause", proactive, {"com.apple.mail", {}}, &plain, appPaused, false},
        {"per-app on outside the allowlist", proactive, {"com.example.Outside", {}}, &allOn, {}, true},
        {"outside on", correction, {"com.example.Other", {}}, &allOn, {}, true},
        {"global off in an allowlisted app", proactive, {"com.apple.mail", {}}, &globalOff, {}, false},
        {"global off in a browser", proactive, chrome("example.com"), &globalOff, {}, false},
        {"global off leaves other features", completion, {"com.apple.mail", {}}, &globalOff, {}, true},
        {"per-app off", proactive, {"com.apple.mail", {}}, &appOff, {}, false},
        {"per-app exact identifier", proactive, {"COM.APPLE.MAIL", {}}, &appOff, {}, false},  // not allowed either
        {"parent site entry covers subdomain", proactive, chrome("a.example.com"), &parentSite, {}, false},
        {"site beats app", proactive, chrome("example.com"), &siteBeatsApp, {}, true},
        {"shipped Docs entry", proactive, chrome("docs.google.com"), &plain, {}, false},
        {"shipped Docs entry, completion", completion, chrome("docs.google.com"), &plain, {}, false},
        {"user's exact Docs entry beats shipped", proactive, chrome("docs.google.com"), &docsExact, {}, true},
        {"user's parent entry does not", proactive, chrome("docs.google.com"), &parentSite, {}, false},
        {"shipped entry for Docs subdomain", correction, chrome("x.docs.google.com"), &plain, {}, false},
        {"parent entry for another Google host", proactive, chrome("mail.google.com"), &parentSite, {}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enabled(c.feature, c.surface, *c.settings, c.pause), c.expected) << c.label;
}

TEST(FeatureGateTest, WindowContextAndAllowlistedSurfaces) {
    // Correction is left unset and so stays on in allowlisted applications. It is the one feature
    // left there, and window context is still needed.
    GatingSettings onlyCorrections = plainSettings();
    onlyCorrections.global = FeatureToggles{.proactive = false, .completion = false};
    GatingSettings outsideCorrection = plainSettings();
    outsideCorrection.perApp["com.example.Outside"] = FeatureToggles{.correction = true};

    const auto& allowlist = AppAllowlistConfig::defaultConfig();
    auto needed = [&](const char* id, const GatingSettings& s) {
        return FeatureGate::windowContextNeeded("App", id, std::nullopt, false, allowlist, PauseState{}, now, s);
    };
    EXPECT_TRUE(needed("com.google.Chrome", onlyCorrections));
    EXPECT_TRUE(needed("com.apple.mail", onlyCorrections));
    // Window context follows the allowlisted surface, not the switch: the same settings enable
    // correction in this application, as the next check shows, without calling for its window
    // context.
    EXPECT_FALSE(needed("com.example.Outside", outsideCorrection));
    EXPECT_TRUE(FeatureGate::isEnabled(correction, "App", "com.example.Outside", std::nullopt, false, allowlist,
                                       PauseState{}, now, outsideCorrection));
    EXPECT_TRUE(needed("com.apple.mail", plainSettings()));

    // The browser test comes before the denial here.
    AppAllowlistConfig both = allowlist;
    both.browserBundleIDs.insert("com.apple.Terminal");
    EXPECT_TRUE(FeatureGate::surfaceAllowlisted("App", "com.apple.Terminal", false, both));
    // isAllowed does apply the denial, so the two functions give opposite answers for this
    // identifier and cannot stand in for each other.
    EXPECT_FALSE(both.isAllowed("com.apple.Terminal"));
    EXPECT_FALSE(FeatureGate::surfaceAllowlisted("App", "", false, allowlist));
    // Identifiers are compared with their case, so an upper-case spelling of an allowlisted
    // application does not match.
    EXPECT_FALSE(FeatureGate::surfaceAllowlisted("App", "COM.APPLE.MAIL", false, allowlist));
    EXPECT_TRUE(FeatureGate::isDenied("com.apple.Terminal", allowlist));
}

TEST(FeatureGateTest, ReachableAnywhere) {
    const GatingSettings plain = plainSettings();
    // An unset global switch counts as reachable. Only an explicit false can rule a feature out.
    for (auto f : allAssistFeatures) EXPECT_TRUE(FeatureGate::isReachableAnywhere(f, plain));

    GatingSettings off = plain;
    // The switches outside the allowlist are already off in the plain settings, so with the global
    // ones off as well nothing can turn a feature on.
    off.global = FeatureToggles{.proactive = false, .correction = false, .completion = false};
    for (auto f : allAssistFeatures) EXPECT_FALSE(FeatureGate::isReachableAnywhere(f, off)) << rawValue(f);

    // Starting from everything off, a single on entry for a site, for an application or outside
    // the allowlist is enough. It counts for its own feature only: completion on example.com
    // leaves proactive unreachable.
    GatingSettings viaSite = off;
    viaSite.perSite["example.com"] = FeatureToggles{.completion = true};
    EXPECT_TRUE(FeatureGate::isReachableAnywhere(completion, viaSite));
    EXPECT_FALSE(FeatureGate::isReachableAnywhere(proactive, viaSite));
    GatingSettings viaApp = off;
    viaApp.perApp["a"] = FeatureToggles{.proactive = true};
    EXPECT_TRUE(FeatureGate::isReachableAnywhere(proactive, viaApp));
    GatingSettings viaOutside = off;
    viaOutside.outsideWhitelist.correction = true;
    EXPECT_TRUE(FeatureGate::isReachableAnywhere(correction, viaOutside));
}

TEST(GatingSettingsTest, ConfigurationKeys) {
    struct Case {
        std::optional<std::string> value;
        std::optional<bool> expected;
    };
    // The word "false" in any letter case is the one value that turns a feature off. Other
    // non-empty text reads as true, even "0", "no" and " false", whose leading space is not
    // trimmed. An empty value is the same as an unset one.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"false", false}, {"FaLsE", false},
        {"0", true},                  {"no", true},       {"true", true},   {" false", true},
    };
    for (const auto& c : cases) {
        // All three keys are set or cleared on every pass, so values in the environment that runs
        // the tests cannot reach the result. ScopedEnv limits each to one pass.
        ScopedEnv proactiveKey("PROACTIVE_ENABLED", c.value);
        ScopedEnv completionKey("COMPLETION_ENABLED", "false");
        ScopedEnv correctionKey("CORRECTION_ENABLED", std::nullopt);
        const GatingSettings s = GatingSettings::fromConfiguration();
        EXPECT_EQ(s.global.proactive, c.expected) << c.value.value_or("(unset)");
        EXPECT_EQ(s.global.completion, false);
        EXPECT_EQ(s.global.correction, std::nullopt);
        // The keys act on the global switches only: with PROACTIVE_ENABLED set to "true",
        // proactive outside the allowlist is still off.
        EXPECT_EQ(s.outsideWhitelist, (FeatureToggles{.proactive = false, .correction = false, .completion = false}));
        EXPECT_TRUE(s.perApp.empty() && s.perSite.empty() && s.appNames.empty());
    }
    const auto& shipped = GatingSettings::shippedPerSite();
    // Asserted and not merely expected, because the next check dereferences begin().
    ASSERT_EQ(shipped.size(), 1u);
    EXPECT_EQ(shipped.begin()->first, "docs.google.com");
}

TEST(GatingPolicyTest, JSONForms) {
    namespace Json = platform::Json;
    // Toggles: unset switches are left out.
    EXPECT_EQ(Json::dump(GatingCoding::encode(FeatureToggles{})), "{}");
    EXPECT_EQ(Json::dump(GatingCoding::encode(FeatureToggles{.correction = false})), R"({"correction":false})");
    EXPECT_EQ(*Json::decodeText("{}", GatingCoding::decodeToggles), FeatureToggles{});
    // An explicit null reads as unset, the same as a missing key.
    EXPECT_EQ(*Json::decodeText(R"({"proactive":true,"completion":null})", GatingCoding::decodeToggles),
              FeatureToggles{.proactive = true});
    // A number is not taken for a boolean, and one wrong value fails the whole decode.
    EXPECT_FALSE(Json::decodeText(R"({"proactive":1})", GatingCoding::decodeToggles));

    // Settings: all five keys required.
    EXPECT_FALSE(Json::decodeText(R"({"global":{},"perApp":{},"perSite":{},"outsideWhitelist":{}})",
                                  GatingCoding::decodeSettings));
    // Puts one entry into each of the three maps, so the round trip would show any section that
    // the encoder or the decoder left out.
    GatingSettings settings = plainSettings();
    settings.perApp["com.apple.mail"] = FeatureToggles{.completion = false};
    settings.perSite["example.com"] = FeatureToggles{.proactive = true};
    settings.appNames["com.apple.mail"] = "Mail";
    auto back = Json::decodeText(Json::dump(GatingCoding::encode(settings)), GatingCoding::decodeSettings);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, settings);

    // Allowlist: absent keys take the built-in tables, empty arrays stay empty.
    auto empty = Json::decodeText("{}", GatingCoding::decodeAllowlist);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, AppAllowlistConfig::defaultConfig());
    auto noDenials = Json::decodeText(R"({"deniedBundleIDs":[]})", GatingCoding::decodeAllowlist);
    ASSERT_TRUE(noDenials);
    // Only the denials are emptied. Equality with this copy also shows that the absent keys still
    // took their built-in tables.
    AppAllowlistConfig expected = AppAllowlistConfig::defaultConfig();
    expected.deniedBundleIDs.clear();
    EXPECT_EQ(*noDenials, expected);
    auto dupes = Json::decodeText(R"({"signInHostLabels":["sso","sso"],"browserTitleKeywords":["b","a","b"]})",
                                  GatingCoding::decodeAllowlist);
    ASSERT_TRUE(dupes);
    // The labels are a set, so the repeated "sso" collapses into one. The title keywords are a
    // list and keep both their order and the repeated "b".
    EXPECT_EQ(dupes->signInHostLabels, (AppAllowlistConfig::StringSet{"sso"}));
    EXPECT_EQ(dupes->browserTitleKeywords, (AppAllowlistConfig::StringList{"b", "a", "b"}));
    // A single string is not accepted in place of an array, and a number is not accepted as one of
    // its elements.
    EXPECT_FALSE(Json::decodeText(R"({"allowedBundleIDs":"com.apple.mail"})", GatingCoding::decodeAllowlist));
    EXPECT_FALSE(Json::decodeText(R"({"allowedBundleIDs":[1]})", GatingCoding::decodeAllowlist));
    auto allowlistBack = Json::decodeText(Json::dump(GatingCoding::encode(AppAllowlistConfig::defaultConfig())),
                                          GatingCoding::decodeAllowlist);
    ASSERT_TRUE(allowlistBack);
    EXPECT_EQ(*allowlistBack, AppAllowlistConfig::defaultConfig());

    // Policy: an empty object is the default policy; a wrong shape fails.
    auto policy = Json::decodeText("{}", GatingCoding::decodePolicy);
    ASSERT_TRUE(policy);
    EXPECT_EQ(*policy, GatingPolicy::defaultPolicy());
    // This decoder is all or nothing. The store's loading is more lenient: with the same version
    // 2.5 it drops that section and keeps the rest.
    EXPECT_FALSE(Json::decodeText(R"({"schemaVersion":2.5})", GatingCoding::decodePolicy));
    EXPECT_FALSE(Json::decodeText(R"({"pause":3})", GatingCoding::decodePolicy));
    GatingPolicy full = GatingPolicy::defaultPolicy();
    full.settings = settings;
    // The half second makes the round trip show that a pause's end keeps its fraction.
    full.pause.global = PauseUntil::untilReferenceSeconds(1234.5);
    auto fullBack = Json::decodeText(Json::dump(GatingCoding::encode(full)), GatingCoding::decodePolicy);
    ASSERT_TRUE(fullBack);
    EXPECT_EQ(*fullBack, full);
}

}  // namespace feature_gate_tests
