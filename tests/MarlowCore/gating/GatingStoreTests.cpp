/*
 * Follows the policy document through its life in user defaults: loading, repair, changes, saving,
 * announcements and replacement by a provider. Tests place raw bytes under the main key, open a
 * store, and compare its policy, its app-owned record, the copies set aside and the log lines.
 * Loading may drop, merge or prune parts in memory but leaves the main key as it was; the next
 * change then writes the repaired form. Time comes from a mock runner, which also carries the
 * provider's answers, so both move only when a test advances them.
 */
#include "MarlowCore/gating/GatingStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "MarlowCore/gating/GatingPolicy+JSON.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace gating_store_tests {

using namespace marlow;
using namespace marlow::gating;
using namespace marlow::profiles;

using nlohmann::json;
using platform::Log;
using platform::PropertyValue;
using platform::UserDefaults;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view key = GatingStore::defaultsKey;
constexpr auto proactive = AssistFeature::proactive;
constexpr auto correction = AssistFeature::correction;
constexpr auto completion = AssistFeature::completion;

// Builds a data value. Text stored as a property-list string would be a different type, which the
// store does not accept as a document.
PropertyValue bytes(std::string_view text) { return PropertyValue(PropertyValue::Data(text.begin(), text.end())); }

std::string text(const PropertyValue::Data& data) { return std::string(data.begin(), data.end()); }

// Private log arguments are shown in development environments only; the tests read them.
class ScopedDevelopmentLog {
public:
    // The flag is shared by the whole process, so the old value is kept and put back. Otherwise
    // later tests would run with private arguments visible.
    ScopedDevelopmentLog() : previous_(Log::isDevelopmentEnvironment()) { Log::setDevelopmentEnvironment(true); }
    ~ScopedDevelopmentLog() { Log::setDevelopmentEnvironment(previous_); }

private:
    bool previous_;
};

class GatingStoreTest : public ::testing::Test {
protected:
    // The helpers below look at this pointer when they are called, so a test can assign new empty
    // defaults and carry on with the same helpers.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    testsupport::ScopedLogCapture logs;
    ScopedDevelopmentLog developmentLog;

    platform::WallTime now() { return runner->clock().now(); }
    // Stored documents give the end of a pause in reference seconds, so tests that write raw JSON
    // need the mock time in that unit.
    double nowSeconds() { return platform::Dates::toReferenceSeconds(now()); }

    // Writes past the store, as if an earlier launch had left the document there.
    void storeDocument(std::string_view document) { defaults->set(key, bytes(document)); }

    // The store is given a reference to the current defaults object. After swapping the defaults a
    // test has to open a new store to work on them.
    std::unique_ptr<GatingStore> open(std::shared_ptr<GatingPolicyProvider> provider =
                                          std::make_shared<DefaultGatingPolicyProvider>()) {
        return std::make_unique<GatingStore>(*defaults, std::move(provider), runner);
    }

    // Returns a JSON null both when the key is absent and when its bytes do not parse, so a
    // comparison with null checks for a readable document.
    json storedDocument() {
        auto data = defaults->dataForKey(key);
        if (!data) return nullptr;
        auto parsed = platform::Json::parse(text(*data));
        return parsed ? *parsed : json(nullptr);
    }

    // No value means that no copy was made, which keeps that case apart from an empty copy.
    std::optional<std::string> sideCopy(std::string_view sideKey) {
        auto data = defaults->dataForKey(sideKey);
        if (!data) return std::nullopt;
        return text(*data);
    }

    // Keeps only the gating data category, so lines logged by other parts cannot upset the exact
    // counts the tests expect.
    std::vector<Log::Record> gatingLines() {
        std::vector<Log::Record> out;
        for (auto& r : logs.sink().records())
            if (r.category == "gating.data") out.push_back(r);
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(GatingStoreTest, FirstLaunchUsesTheBuildDefaultsAndWritesNothing) {
    auto store = open();
    EXPECT_EQ(store->policy(), GatingPolicy::defaultPolicy());
    EXPECT_FALSE(store->appOwned());
    EXPECT_TRUE(gatingLines().empty());
    // Looks at all of the defaults and not just the main key, so a needless copy under one of the
    // side keys would fail here too.
    EXPECT_TRUE(defaults->persistentValues().empty());
}

TEST_F(GatingStoreTest, AValueThatIsNotADocumentIsKeptAsAPropertyList) {
    struct Case {
        PropertyValue value;
        const char* typeName;
    };
    // The string holds text that would be a valid document. It is refused all the same, because
    // the type of the stored value is checked before its content.
    const Case cases[] = {
        {PropertyValue("{\"perApp\":{}}"), "string"},
        {PropertyValue(7), "number"},
        {PropertyValue(PropertyValue::Array{PropertyValue("a"), PropertyValue(true)}), "array"},
        {PropertyValue(PropertyValue::Dictionary{{"perApp", PropertyValue(PropertyValue::Dictionary{})}}), "dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeName);
        // Each case needs empty defaults: a copy already under the unreadable key is not replaced,
        // so the first case's copy would otherwise stay for all the others.
        defaults = UserDefaults::inMemory();
        logs.sink().clear();
        defaults->set(key, c.value);

        auto store = open();
        EXPECT_EQ(store->policy(), GatingPolicy::defaultPolicy());
        EXPECT_FALSE(store->appOwned());
        auto copy = sideCopy(GatingStore::unreadableKey);
        ASSERT_TRUE(copy);
        // A value that is not data has no bytes to copy, so it is kept as an XML property list.
        // Parsing the copy has to give back an equal value.
        EXPECT_EQ(*copy, platform::PropertyList::toXML(c.value));
        EXPECT_EQ(platform::PropertyList::parse(*copy), c.value);
        EXPECT_NE(copy->find("<plist version=\"1.0\">"), std::string::npos);

        auto lines = gatingLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Log::Level::fault);
        EXPECT_EQ(lines[0].message, std::string("gating policy is a ") + c.typeName +
                                        ", not a document; every rule reset to defaults");
        // The key itself is left alone.
        EXPECT_EQ(defaults->object(key), c.value);
    }
}

TEST_F(GatingStoreTest, UnreadableBytesAreSetAsideOnceAndEveryRuleIsReset) {
    struct Case {
        const char* document;
        const char* error;
    };
    // The first document is cut off and does not parse. The other two are valid JSON whose top
    // level is an array or a string, where an object is required.
    const Case cases[] = {
        {"{\"perApp\": {", "malformed"},
        {"[1, 2]", "not an object"},
        {"\"perApp\"", "not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        defaults = UserDefaults::inMemory();
        logs.sink().clear();
        storeDocument(c.document);

        auto store = open();
        EXPECT_EQ(store->policy(), GatingPolicy::defaultPolicy());
        EXPECT_EQ(sideCopy(GatingStore::unreadableKey), c.document);
        EXPECT_FALSE(sideCopy(GatingStore::fromNewerBuildKey));
        auto lines = gatingLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Log::Level::fault);
        // The expected reason follows from whether the document parses at all: if it does, the
        // fault must be that the top level is not an object.
        EXPECT_EQ(lines[0].message, "gating policy unreadable, every rule reset to defaults: " +
                                        std::string(platform::Json::describe(
                                            platform::Json::parse(c.document) ? platform::Json::DecodeError::notAnObject
                                                                              : platform::Json::DecodeError::malformed)));
    }

    // A second broken document at a later launch leaves the first copy in place.
    storeDocument("not json either");
    // The returned store is discarded at once; only what loading does to the defaults matters
    // here.
    open();
    // The defaults are still those of the loop's last pass, so the copy to be found is that last
    // document.
    EXPECT_EQ(sideCopy(GatingStore::unreadableKey), cases[std::size(cases) - 1].document);
}

TEST_F(GatingStoreTest, BrokenSectionsAndEntriesAreDroppedAndListed) {
    struct Case {
        const char* label;
        std::string document;
        std::string lost;
        std::size_t count;
    };
    // Every document carries the same sound entry for a.b, so the loop can check that it survives
    // whatever is broken beside it. A broken entry is listed as section and key and a broken
    // section by its name alone, each counting as one: perSite as an array and appNames as a
    // string give "perSite, appNames" and 2. A pause is not split up, so one bad entry inside it
    // loses the whole section.
    const Case cases[] = {
        {"schema version a string", R"({"schemaVersion":"2","perApp":{"a.b":{"proactive":false}}})", "schemaVersion", 1},
        {"schema version a fraction", R"({"schemaVersion":2.5,"perApp":{"a.b":{"proactive":false}}})", "schemaVersion", 1},
        {"per-site entry a number", R"({"perApp":{"a.b":{"proactive":false}},"perSite":{"bad.com":3,"good.com":{}}})",
         "perSite.bad.com", 1},
        {"per-app entry of the wrong shape and a null one",
         R"({"perApp":{"a.b":{"proactive":false},"c.d":{"completion":"yes"},"e.f":null}})", "perApp.c.d, perApp.e.f", 2},
        {"name a number", R"({"perApp":{"a.b":{"proactive":false}},"appNames":{"a.b":"A","x.y":1}})", "appNames.x.y", 1},
        {"section not an object", R"({"perApp":{"a.b":{"proactive":false}},"perSite":[],"appNames":"x"})",
         "perSite, appNames", 2},
        {"pause a number", R"({"perApp":{"a.b":{"proactive":false}},"pause":5})", "pause", 1},
        {"pause with a broken entry", R"({"perApp":{"a.b":{"proactive":false}},"pause":{"apps":{"x":{}},"sites":{}}})",
         "pause", 1},
        {"app-owned field of the wrong form", R"({"perApp":{"a.b":{"proactive":false}},"appOwned":{"global":[]}})",
         "appOwned", 1},
        {"newer build with a dropped entry", R"({"schemaVersion":3,"perApp":{"a.b":{"proactive":false},"z":7}})",
         "perApp.z", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        defaults = UserDefaults::inMemory();
        logs.sink().clear();
        storeDocument(c.document);

        auto store = open();
        // What could be read is used.
        EXPECT_EQ(store->settings().perApp.at("a.b"), FeatureToggles{.proactive = false});
        // Holds for the row with a malformed appOwned field as well: a record that cannot be read
        // counts as no record.
        EXPECT_FALSE(store->appOwned());
        EXPECT_EQ(sideCopy(GatingStore::unreadableKey), c.document);
        // Matters for the version 3 row. When something was dropped, the document goes under the
        // unreadable key only, with one log line and not a second one about the newer build.
        EXPECT_FALSE(sideCopy(GatingStore::fromNewerBuildKey));
        auto lines = gatingLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Log::Level::error);
        EXPECT_EQ(lines[0].message, "gating policy partially unreadable: " + std::to_string(c.count) +
                                        " section(s)/entries dropped [" + c.lost + "]");
        // Loading wrote nothing to the main key.
        EXPECT_EQ(text(*defaults->dataForKey(key)), c.document);
    }

    // The list itself is private data.
    Log::setDevelopmentEnvironment(false);
    // The loop's lines are cleared so that the first line found belongs to the load below.
    logs.sink().clear();
    defaults = UserDefaults::inMemory();
    storeDocument(cases[2].document);
    open();
    // The count stays readable while the list is hidden, since it would name the user's
    // applications and sites, here perSite.bad.com.
    EXPECT_EQ(gatingLines().at(0).message, "gating policy partially unreadable: 1 section(s)/entries dropped [<private>]");
}

TEST_F(GatingStoreTest, ThePartsThatReadSurviveAndTheNextChangeDropsTheRest) {
    const double later = nowSeconds() + 3600;
    // The per-application, per-site and name sections each pair a sound entry with a broken one,
    // and the pause section is intact. What is lost and what is kept can therefore be told apart
    // within one section.
    storeDocument(json{{"schemaVersion", 2},
                       {"perApp", {{"com.apple.mail", {{"completion", false}}}, {"com.broken", 1}}},
                       {"perSite", {{"example.com", {{"proactive", true}}}, {"bad.com", 3}}},
                       {"appNames", {{"com.apple.mail", "Mail"}, {"com.broken", nullptr}}},
                       {"pause", {{"apps", {{"com.apple.mail", {{"until", {{"_0", later}}}}}}}, {"sites", json::object()}}}}
                      .dump());
    auto store = open();
    EXPECT_EQ(store->settings().perApp,
              (GatingSettings::ToggleMap{{"com.apple.mail", FeatureToggles{.completion = false}}}));
    EXPECT_EQ(store->settings().perSite, (GatingSettings::ToggleMap{{"example.com", FeatureToggles{.proactive = true}}}));
    EXPECT_EQ(store->settings().appNames, (GatingSettings::NameMap{{"com.apple.mail", "Mail"}}));
    EXPECT_EQ(store->policy().pause.apps.at("com.apple.mail"), PauseUntil::untilReferenceSeconds(later));

    // The change concerns an unrelated site, yet the whole document is written from memory. That
    // is the moment when the entries dropped at loading disappear from the main key.
    store->set(correction, true, GatingStore::Scope::site("other.org"));
    const json doc = storedDocument();
    EXPECT_EQ(doc["perApp"], json({{"com.apple.mail", {{"completion", false}}}}));
    EXPECT_EQ(doc["perSite"], json({{"example.com", {{"proactive", true}}}, {"other.org", {{"correction", true}}}}));
    EXPECT_EQ(doc["appNames"], json({{"com.apple.mail", "Mail"}}));
    EXPECT_EQ(doc["schemaVersion"], 2);
}

TEST_F(GatingStoreTest, ADocumentFromANewerBuildIsUsedAndSetAside) {
    // Version 3 is one above this build's version 2, and "rules" is a key that this build does not
    // know.
    const std::string document =
        R"({"schemaVersion":3,"perApp":{"com.apple.mail":{"proactive":false}},"perSite":{},"appNames":{},)"
        R"("pause":{"apps":{},"sites":{}},"rules":{"future":true}})";
    storeDocument(document);
    auto store = open();
    // The version in memory is this build's own, not the 3 that was stored.
    EXPECT_EQ(store->policy().schemaVersion, 2);
    EXPECT_EQ(store->settings().perApp.at("com.apple.mail"), FeatureToggles{.proactive = false});
    EXPECT_EQ(sideCopy(GatingStore::fromNewerBuildKey), document);
    EXPECT_FALSE(sideCopy(GatingStore::unreadableKey));
    auto lines = gatingLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Log::Level::error);
    EXPECT_EQ(lines[0].message,
              "gating policy written by a newer build (v3 > v2); anything this build does not understand will be "
              "dropped on the next edit");

    // The next edit writes version 2 without "rules". From then on the copy set aside is the only
    // place that still holds them.
    store->set(completion, false, GatingStore::Scope::app("com.apple.mail", "Mail"));
    const json doc = storedDocument();
    EXPECT_EQ(doc["schemaVersion"], 2);
    EXPECT_FALSE(doc.contains("rules"));

    // A later launch with another newer document keeps the first copy.
    storeDocument(R"({"schemaVersion":4})");
    open();
    EXPECT_EQ(sideCopy(GatingStore::fromNewerBuildKey), document);
}

TEST_F(GatingStoreTest, AppOwnedValuesReplaceTheBuildsAsAWhole) {
    // Only the allowed identifiers are filled in. The comparison below then shows that a stored
    // allowlist is taken as it stands and not merged with the build's tables.
    AppAllowlistConfig allowlist;
    allowlist.allowedBundleIDs = {"com.example.Only"};
    storeDocument(json{{"appOwned",
                        {{"global", {{"proactive", false}}}, {"allowlist", GatingCoding::encode(allowlist)}}}}
                      .dump());
    auto store = open();
    EXPECT_EQ(store->settings().global, FeatureToggles{.proactive = false});
    EXPECT_EQ(store->policy().allowlist, allowlist);
    // The stored record has no value for this scope, so the build's switches stay in force here
    // while the global ones are replaced.
    EXPECT_EQ(store->settings().outsideWhitelist, GatingSettings::defaultSettings().outsideWhitelist);
    ASSERT_TRUE(store->appOwned());
    EXPECT_EQ(store->appOwned()->global, FeatureToggles{.proactive = false});
    EXPECT_FALSE(store->appOwned()->outsideWhitelist);

    // An empty record lays nothing over the defaults and is written back empty.
    defaults = UserDefaults::inMemory();
    storeDocument(R"({"appOwned":{}})");
    store = open();
    EXPECT_EQ(store->policy(), GatingPolicy::defaultPolicy());
    // An empty record is not the same as none: the store reports a record without values, where a
    // first launch reports no record at all.
    EXPECT_EQ(store->appOwned(), GatingStore::PersistedAppOwned{});
    store->set(proactive, true, GatingStore::Scope::app("a.b", "A"));
    EXPECT_EQ(storedDocument()["appOwned"], json::object());
}

TEST_F(GatingStoreTest, LoadingReKeysSitesAndPrunesPausesWithoutWriting) {
    // Ten seconds ago, in ten minutes and in two hours on the mock clock. The first is pruned at
    // loading, and the other two compete for one site key.
    const double ended = nowSeconds() - 10;
    const double soon = nowSeconds() + 600;
    const double later = nowSeconds() + 7200;
    const std::string document =
        json{{"perApp", {{"com.empty", json::object()}}},
             {"perSite",
              {{"example.com", {{"proactive", false}}},
               {"WWW.Example.com.", {{"proactive", true}, {"completion", false}}},
               {"unset.org", json::object()}}},
             {"pause",
              {{"global", {{"until", {{"_0", ended}}}}},
               {"apps", {{"com.ended", {{"until", {{"_0", ended}}}}}, {"com.kept", {{"indefinite", json::object()}}}}},
               {"sites",
                {{"www.paused.net", {{"until", {{"_0", soon}}}}},
                 {"Paused.NET", {{"until", {{"_0", later}}}}},
                 {"gone.org", {{"until", {{"_0", ended}}}}}}}}}}
            .dump();
    storeDocument(document);
    auto store = open();
    // The unset.org entry is gone too: a site entry with no switch set is dropped at loading.
    EXPECT_EQ(store->settings().perSite,
              (GatingSettings::ToggleMap{{"example.com", FeatureToggles{.proactive = false, .completion = false}}}));
    // An entry with nothing set is kept until the next change.
    EXPECT_TRUE(store->settings().perApp.contains("com.empty"));
    EXPECT_EQ(store->policy().pause, (PauseState{.apps = {{"com.kept", PauseUntil::indefinite()}},
                                                 .sites = {{"paused.net", PauseUntil::untilReferenceSeconds(later)}}}));
    // The stored bytes are still the original text, although the policy in memory already differs
    // from it.
    EXPECT_EQ(text(*defaults->dataForKey(key)), document);
    // Merging and pruning are ordinary upkeep, so they are not reported as parts that could not be
    // read.
    EXPECT_TRUE(gatingLines().empty());

    // Any change would do. This one writes the document and so brings the cleaned-up sections to
    // the main key.
    store->pause(GatingStore::Scope::global(), PauseUntil::untilReferenceSeconds(later));
    const json doc = storedDocument();
    EXPECT_EQ(doc["perSite"], json({{"example.com", {{"proactive", false}, {"completion", false}}}}));
    // The empty entry for com.empty was kept at loading and goes with this write.
    EXPECT_EQ(doc["perApp"], json::object());
    EXPECT_EQ(doc["pause"]["sites"], json({{"paused.net", {{"until", {{"_0", later}}}}}}));
}

// ---------------------------------------------------------------------------------------------
// Changes

TEST_F(GatingStoreTest, EveryChangeSurvivesAReload) {
    using Scope = GatingStore::Scope;
    // Relative to the mock clock, which this test never advances, so the pause is still running at
    // each reload.
    const auto inAnHour = PauseUntil::until(now() + 1h);
    struct Step {
        const char* label;
        std::function<void(GatingStore&)> change;
    };
    const Step steps[] = {
        {"app switch on", [](GatingStore& s) { s.set(proactive, true, Scope::app("com.apple.mail", "Mail")); }},
        {"app switch off", [](GatingStore& s) { s.set(completion, false, Scope::app("com.example.Other", "Other")); }},
        {"site switch", [](GatingStore& s) { s.set(correction, false, Scope::site("Docs.Example.ORG.")); }},
        {"global switch", [](GatingStore& s) { s.set(completion, false, Scope::global()); }},
        {"outside switch", [](GatingStore& s) { s.set(proactive, true, Scope::outsideWhitelist()); }},
        {"pause app", [&](GatingStore& s) { s.pause(Scope::app("com.apple.Notes", "Notes"), inAnHour); }},
        {"pause site", [](GatingStore& s) { s.pause(Scope::site("www.news.example"), PauseUntil::indefinite()); }},
        {"pause everything", [&](GatingStore& s) { s.pause(Scope::global(), inAnHour); }},
        {"pause outside", [](GatingStore& s) { s.pause(Scope::outsideWhitelist(), PauseUntil::indefinite()); }},
        {"resume app", [](GatingStore& s) { s.resume(Scope::app("com.apple.Notes", "Notes")); }},
        {"resume site", [](GatingStore& s) { s.resume(Scope::site("NEWS.example")); }},
        {"resume everything", [](GatingStore& s) { s.resume(Scope::global()); }},
        {"clear app switch", [](GatingStore& s) { s.set(proactive, std::nullopt, Scope::app("com.apple.mail", "Mail")); }},
        {"clear global switch", [](GatingStore& s) { s.set(completion, std::nullopt, Scope::global()); }},
    };
    auto store = open();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        step.change(*store);
        EXPECT_NE(storedDocument(), nullptr);
        // A second store over the same defaults stands in for a relaunch. It has to arrive at the
        // same policy from the saved document alone.
        auto reloaded = open();
        EXPECT_EQ(reloaded->policy(), store->policy());
        EXPECT_EQ(reloaded->appOwned(), store->appOwned());
    }
    // Where the steps left things.
    EXPECT_EQ(store->settings().perApp,
              (GatingSettings::ToggleMap{{"com.example.Other", FeatureToggles{.completion = false}}}));
    EXPECT_EQ(store->settings().perSite,
              (GatingSettings::ToggleMap{{"docs.example.org", FeatureToggles{.correction = false}}}));
    // Names outlive the entries that brought them in. Notes has been resumed and the switch for
    // Mail cleared, but both names are still there.
    EXPECT_EQ(store->settings().appNames, (GatingSettings::NameMap{{"com.apple.Notes", "Notes"},
                                                                   {"com.apple.mail", "Mail"},
                                                                   {"com.example.Other", "Other"}}));
    EXPECT_TRUE(store->policy().pause.isEmpty());
    ASSERT_TRUE(store->appOwned());
    // Clearing the only global switch that was set emptied that scope, so it is no longer
    // app-owned. The switches outside the allowlist were changed and never cleared, so they still
    // are.
    EXPECT_FALSE(store->appOwned()->global);
    EXPECT_TRUE(store->appOwned()->outsideWhitelist);
}

TEST_F(GatingStoreTest, TheFirstGlobalChangeOwnsTheWholeScopeUntilItIsEmptyAgain) {
    using Scope = GatingStore::Scope;
    auto store = open();
    // Copied before the change, since the settings in force afterwards no longer show what the
    // build supplied.
    const FeatureToggles buildOutside = store->settings().outsideWhitelist;

    // The build has all three switches off in this scope. Turning proactive on gives a record of
    // true, false, false, and not one that holds proactive alone.
    store->set(proactive, true, Scope::outsideWhitelist());
    FeatureToggles expected = buildOutside;
    expected.proactive = true;
    ASSERT_TRUE(store->appOwned());
    // The switches still holding the build's values became app-owned too.
    EXPECT_EQ(store->appOwned()->outsideWhitelist, expected);
    EXPECT_FALSE(store->appOwned()->global);
    EXPECT_FALSE(store->appOwned()->allowlist);
    EXPECT_EQ(storedDocument()["appOwned"], json({{"outsideWhitelist", GatingCoding::encode(expected)}}));

    // Clearing one or two switches would leave the scope owned. Only when all three are unset does
    // the record go, and the appOwned key then leaves the document entirely and is not kept as an
    // empty object.
    for (auto f : allAssistFeatures) store->set(f, std::nullopt, Scope::outsideWhitelist());
    EXPECT_FALSE(store->appOwned());
    EXPECT_FALSE(storedDocument().contains("appOwned"));

    // Per-application, per-site and pause changes leave the record alone.
    store->set(proactive, false, Scope::global());
    // Taken after the global change, so there is a record that the three changes below could
    // disturb. The global pause is one of them: it belongs to the pause section although its scope
    // is global.
    const auto owned = store->appOwned();
    store->set(proactive, true, Scope::app("a.b", "A"));
    store->set(proactive, true, Scope::site("a.com"));
    store->pause(Scope::global(), PauseUntil::indefinite());
    EXPECT_EQ(store->appOwned(), owned);
}

TEST_F(GatingStoreTest, SwitchesAndPausesLandWhereTheScopeSays) {
    using Scope = GatingStore::Scope;
    auto store = open();

    // A per-application switch set and cleared: the entry goes, the name stays.
    store->set(proactive, true, Scope::app("com.Example.App", "Example"));
    // Clearing the last switch that was set removes the entry itself, so no empty object stays
    // behind under the identifier.
    store->set(proactive, std::nullopt, Scope::app("com.Example.App", "Example"));
    EXPECT_FALSE(store->settings().perApp.contains("com.Example.App"));
    EXPECT_EQ(storedDocument()["appNames"], json({{"com.Example.App", "Example"}}));
    // So does a per-site entry, reached again through another spelling of the site.
    store->set(completion, false, Scope::site("a.com"));
    store->set(completion, std::nullopt, Scope::site("WWW.A.com"));
    EXPECT_TRUE(store->settings().perSite.empty());
    EXPECT_EQ(storedDocument()["perSite"], json::object());

    // Sites go under their normalised key.
    store->pause(Scope::site("  WWW.Example.COM.. "), PauseUntil::indefinite());
    EXPECT_EQ(store->policy().pause.sites, (PauseState::Map{{"example.com", PauseUntil::indefinite()}}));
    store->resume(Scope::site("example.com."));
    EXPECT_TRUE(store->policy().pause.sites.empty());

    // An application pause records the name; resuming keeps it.
    store->pause(Scope::app("com.apple.Notes", "Notes"), PauseUntil::indefinite());
    store->resume(Scope::app("com.apple.Notes", "Notes"));
    EXPECT_EQ(store->settings().appNames.at("com.apple.Notes"), "Notes");

    // A pause ending already is never written.
    store->pause(Scope::app("com.past", "Past"), PauseUntil::until(now() - 1s));
    // An end equal to the current time already counts as past, in line with how the gate judges a
    // running pause.
    store->pause(Scope::site("now.org"), PauseUntil::until(now()));
    // Both maps are written even when empty, while a global pause that is not set has no key at
    // all.
    EXPECT_EQ(storedDocument()["pause"], json({{"apps", json::object()}, {"sites", json::object()}}));

    // A pause that ends later is pruned by the next change after it ends.
    store->pause(Scope::global(), PauseUntil::until(now() + 60s));
    EXPECT_TRUE(storedDocument()["pause"].contains("global"));
    // One second beyond the pause's end. Time passing does not rewrite the document by itself;
    // that waits for the next change.
    runner->fastForwardBy(platform::Seconds(61));
    // Has nothing of its own to lift. It is used because every change, even one without effect,
    // prunes ended pauses and saves.
    store->resume(Scope::outsideWhitelist());
    EXPECT_FALSE(store->policy().pause.global);
    EXPECT_FALSE(storedDocument()["pause"].contains("global"));
}

TEST_F(GatingStoreTest, AStoredKeyResumesExactlyThatEntry) {
    using Scope = GatingStore::Scope;
    auto store = open();
    store->pause(Scope::site("example.com"), PauseUntil::indefinite());
    store->pause(Scope::site("mail.example.com"), PauseUntil::indefinite());

    // By host the subdomain's own key is lifted; by stored key exactly the named entry.
    store->resume(Scope::storedSite("www.mail.example.com", "example.com"));
    // The stored key given as the second argument decides, so example.com is lifted although the
    // host has a closer entry of its own.
    EXPECT_EQ(store->policy().pause.sites, (PauseState::Map{{"mail.example.com", PauseUntil::indefinite()}}));
    // Without a stored key the host itself is normalised, which gives mail.example.com.
    store->resume(Scope::site("www.mail.example.com"));
    EXPECT_TRUE(store->policy().pause.sites.empty());
}

TEST_F(GatingStoreTest, EveryChangeIsAnnouncedAfterOnChange) {
    using Scope = GatingStore::Scope;
    auto store = open();
    std::vector<std::string> events;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(GatingStore::didChangeNotification), [&](const platform::Notification& n) {
            EXPECT_TRUE(n.userInfo.empty());
            events.push_back("notification");
        });
    // Writes into the same list as the observer, so the order of the two calls can be checked and
    // not only that both took place.
    store->onChange = [&] { events.push_back("onChange"); };

    // Mixes real changes with calls that alter nothing, because both kinds are expected to save
    // and to announce.
    const std::function<void()> changes[] = {
        [&] { store->set(proactive, true, Scope::site("a.com")); },
        [&] { store->set(proactive, std::nullopt, Scope::site("a.com")); },
        // Nothing to change, still a change step.
        [&] { store->pause(Scope::outsideWhitelist(), PauseUntil::indefinite()); },
        [&] { store->resume(Scope::outsideWhitelist()); },
        [&] { store->resume(Scope::app("never.paused", "Never")); },
    };
    for (const auto& change : changes) {
        events.clear();
        // With the key removed first, finding it afterwards proves that this change saved the
        // document, even when the policy stayed the same.
        defaults->removeObject(key);
        change();
        // Exact equality also rules out a second announcement for a single change.
        EXPECT_EQ(events, (std::vector<std::string>{"onChange", "notification"}));
        EXPECT_TRUE(defaults->dataForKey(key));  // written again
    }

    // Loading and a refresh without a replacement announce nothing and write nothing.
    events.clear();
    defaults->removeObject(key);
    auto other = open();
    other->refreshFromProvider();
    // Runs whatever the refresh may have queued, so an announcement that came late would still be
    // caught.
    runner->fastForwardUntilNoTasksRemain();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(defaults->dataForKey(key));
}

namespace {

// Answers later, from the test, as a provider doing its work elsewhere would.
class ManualProvider final : public GatingPolicyProvider {
public:
    // Keeps the callback without calling it, so the test decides when the answer arrives and
    // whether the store still exists by then. A further request replaces the stored callback.
    void loadPolicy(std::function<void(std::optional<GatingPolicy>)> done) override { pending = std::move(done); }
    std::function<void(std::optional<GatingPolicy>)> pending;
};

}  // namespace

TEST_F(GatingStoreTest, AReplacementPolicyIsAppliedOnTheMainQueueAndOwnsEverything) {
    auto provider = std::make_shared<ManualProvider>();
    auto store = open(provider);
    int notifications = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(GatingStore::didChangeNotification), [&](const platform::Notification&) { ++notifications; });

    // Differs from the default in the allowlist, the global switches, one application entry and
    // one pause, so each kind of content has to be taken over for the comparison to hold.
    GatingPolicy replacement = GatingPolicy::defaultPolicy();
    replacement.allowlist.allowedBundleIDs = {"com.example.Only"};
    replacement.settings.global = FeatureToggles{.completion = false};
    replacement.settings.perApp["x.y"] = FeatureToggles{.proactive = true};
    replacement.pause.apps.insert_or_assign("x.y", PauseUntil::indefinite());

    store->refreshFromProvider();
    ASSERT_TRUE(provider->pending);
    provider->pending(replacement);
    // The answer has been given but only queued. The policy and the notification count move
    // together once the runner has run.
    EXPECT_EQ(store->policy(), GatingPolicy::defaultPolicy());  // not before the main queue runs
    EXPECT_EQ(notifications, 0);
    runner->runUntilIdle();
    EXPECT_EQ(store->policy(), replacement);
    // All three parts are owned, including the switches outside the allowlist, which the
    // replacement left at the build's values.
    EXPECT_EQ(store->appOwned(), (GatingStore::PersistedAppOwned{replacement.allowlist, replacement.settings.global,
                                                                 replacement.settings.outsideWhitelist}));
    EXPECT_EQ(notifications, 1);
    // Opened with the default provider, so the replacement can only have come from the saved
    // document.
    EXPECT_EQ(open()->policy(), replacement);

    // No replacement: nothing happens.
    store->refreshFromProvider();
    // The provider may answer with no value. The store then keeps its policy and announces
    // nothing.
    provider->pending(std::nullopt);
    runner->runUntilIdle();
    EXPECT_EQ(notifications, 1);

    // An answer arriving after the store is gone is dropped.
    store->refreshFromProvider();
    // Destroys the store while its request is still open. The provider belongs to the test and
    // still holds the callback, which must not reach the store any more.
    store.reset();
    provider->pending(replacement);
    runner->runUntilIdle();
    EXPECT_EQ(notifications, 1);
}

TEST_F(GatingStoreTest, AChangeThatCannotBeEncodedStaysInMemoryOnly) {
    using Scope = GatingStore::Scope;
    auto store = open();
    // Saves a sound document first, so that the failed save below has something it could wrongly
    // overwrite.
    store->set(proactive, false, Scope::app("a.b", "A"));
    const auto saved = defaults->dataForKey(key);
    int notifications = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(GatingStore::didChangeNotification), [&](const platform::Notification&) { ++notifications; });

    // JSON has no number for infinity, so a pause with this end works in memory but makes the
    // encoding fail.
    const auto forever = PauseUntil::untilReferenceSeconds(std::numeric_limits<double>::infinity());
    store->pause(Scope::site("a.com"), forever);
    EXPECT_EQ(store->policy().pause.sites.at("a.com"), forever);
    // The document from before the failed change is kept whole. A relaunch would go back to it and
    // lose only this change.
    EXPECT_EQ(defaults->dataForKey(key), saved);
    // Announced all the same, because the policy in force did change even though it could not be
    // saved.
    EXPECT_EQ(notifications, 1);
    auto lines = gatingLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Log::Level::fault);
    // A result of 0 from this search means that the message starts with the given text. What
    // follows is the encoder's own reason and is left open.
    EXPECT_EQ(lines[0].message.rfind("failed to encode gating policy, the change was not saved: ", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Across a relaunch, with the standard file-backed defaults

TEST(GatingStoreRelaunchTest, ThePolicySurvivesARestartOfTheProcess) {
    using Scope = GatingStore::Scope;
    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    testsupport::TempDir dir;
    const auto file = dir / "defaults.json";
    // Both launches use the same runner, so the mock time runs on across the restart and the
    // two-hour pause is still valid when the file is read again.
    auto launch = [&](const std::shared_ptr<UserDefaults>& defaults) {
        return std::make_unique<GatingStore>(*defaults, std::make_shared<DefaultGatingPolicyProvider>(), runner);
    };

    auto defaults = UserDefaults::atPath(file);
    auto store = launch(defaults);
    store->set(correction, false, Scope::app("com.apple.mail", "Mail"));
    // Stored as docs.example.com, so the file holds the normalised key and the second launch has
    // nothing to re-key.
    store->set(completion, true, Scope::site("Docs.Example.com"));
    store->set(proactive, false, Scope::global());
    store->pause(Scope::site("news.example"), PauseUntil::until(runner->clock().now() + 2h));
    store->pause(Scope::app("com.apple.Notes", "Notes"), PauseUntil::indefinite());
    // Copied by value, since the store it is read from is destroyed before the comparison.
    const GatingPolicy before = store->policy();
    const auto ownedBefore = store->appOwned();
    defaults->synchronize();  // the file is written off the caller's thread
    EXPECT_TRUE(std::filesystem::exists(file));

    // A new process: the defaults are read from disk again and the store is created anew.
    store.reset();
    // Released after the store, which was built on a reference to it. Dropping it also makes sure
    // that nothing held in memory can supply the values read below.
    defaults.reset();
    auto reread = UserDefaults::atPath(file);
    auto relaunched = launch(reread);
    // The changes covered an application, a site, the global switches and both kinds of pause, so
    // equality means that each of them came through the file.
    EXPECT_EQ(relaunched->policy(), before);
    EXPECT_EQ(relaunched->appOwned(), ownedBefore);
}

}  // namespace gating_store_tests
