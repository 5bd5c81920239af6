#include "MarlowCore/gating/SiteKey+Migration.hpp"

#include <gtest/gtest.h>

namespace site_key_tests {
using namespace marlow;
using namespace marlow::gating;

TEST(SiteKeyTest, Clean) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Example.COM..  ", "example.com"},
        {"\n\tWWW.Example.com.\n", "www.example.com"},
        {".", ""},
        {"   ", ""},
        {"", ""},
        {"a.b", "a.b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SiteKey::clean(in), out) << in;
}

TEST(SiteKeyTest, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"www.example.com", "example.com"},
        {"WWW.Example.com.", "example.com"},
        {"www.", "www"},  // the trailing dot goes first; nothing is left to strip
        {"www.x", "x"},
        {"blog.example.com", "blog.example.com"},  // no declared domain: kept whole
        {"old.reddit.com", "reddit.com"},          // a declared domain wins
        {"www.reddit.com", "reddit.com"},
        {"a.b.docs.google.com", "docs.google.com"},
        {"docs.google.com", "docs.google.com"},
        {"mail.google.com", "mail.google.com"},
        {"google.com", "google.com"},
        {"   ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SiteKey::normalize(in), out) << in;
}

TEST(SiteKeyTest, Candidates) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"a.b.example.com", V{"a.b.example.com", "b.example.com", "example.com"}},
        {"example.com", V{"example.com"}},
        {"localhost", V{"localhost"}},
        {"LOCALHOST.", V{"localhost"}},
        {"a..example.com", V{"a.example.com", "example.com"}},
        {"www.example.com", V{"www.example.com", "example.com"}},  // no "www." removal here
        {"old.reddit.com", V{"old.reddit.com", "reddit.com"}},     // no site-domain mapping either
        {"  ", V{}},
        {"", V{}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SiteKey::candidates(in), out) << in;
}

TEST(SiteKeyMigrationTest, PerSiteEntriesMergeInVisitOrder) {
    const FeatureToggles off{.proactive = false};
    GatingSettings::ToggleMap stored{
        {"example.com", FeatureToggles{.proactive = false}},
        {"www.example.com", FeatureToggles{.proactive = true, .completion = false}},
        {"empty.com", FeatureToggles{}},
    };
    const auto migrated = SiteKey::migrate(stored);
    EXPECT_EQ(migrated, (GatingSettings::ToggleMap{
                            {"example.com", FeatureToggles{.proactive = false, .completion = false}},
                        }));

    // Two non-canonical keys differing in case and a trailing dot: plain string order decides,
    // whatever order the map yields them in.
    GatingSettings::ToggleMap twins{
        {"www.Example.com", FeatureToggles{.correction = true}},
        {"www.example.com.", FeatureToggles{.correction = false, .completion = true}},
    };
    EXPECT_EQ(SiteKey::migrate(twins),
              (GatingSettings::ToggleMap{{"example.com", FeatureToggles{.correction = true, .completion = true}}}));

    // A canonical upper-case key is visited before a "www." key even when it sorts after it.
    GatingSettings::ToggleMap canonicalFirst{
        {"example.com", FeatureToggles{.correction = false}},
        {"WWW.example.com", FeatureToggles{.correction = true}},
    };
    EXPECT_EQ(SiteKey::migrate(canonicalFirst),
              (GatingSettings::ToggleMap{{"example.com", FeatureToggles{.correction = false}}}));

    // A subdomain of a declared domain moves to that domain.
    GatingSettings::ToggleMap reddit{{"old.reddit.com", off}};
    EXPECT_EQ(SiteKey::migrate(reddit), (GatingSettings::ToggleMap{{"reddit.com", off}}));

    // Canonical keys come back unchanged.
    GatingSettings::ToggleMap canonical{{"example.com", off}, {"blog.example.org", FeatureToggles{.completion = true}}};
    EXPECT_EQ(SiteKey::migrate(canonical), canonical);
}

TEST(SiteKeyMigrationTest, PausesKeepTheStronger) {
    const auto early = PauseUntil::untilReferenceSeconds(100);
    const auto late = PauseUntil::untilReferenceSeconds(200);
    struct Case {
        PauseState::Map stored;
        PauseState::Map expected;
    };
    const Case cases[] = {
        {{{"example.com", early}, {"www.example.com", late}}, {{"example.com", late}}},
        {{{"example.com", late}, {"www.example.com", early}}, {{"example.com", late}}},
        {{{"example.com", early}, {"WWW.example.com", PauseUntil::indefinite()}}, {{"example.com", PauseUntil::indefinite()}}},
        {{{"example.com", PauseUntil::indefinite()}, {"www.example.com", late}}, {{"example.com", PauseUntil::indefinite()}}},
        {{{"old.reddit.com", early}}, {{"reddit.com", early}}},
        {{{" . ", early}}, {{"", early}}},  // nothing is dropped, not even a blank key
    };
    for (const auto& c : cases) EXPECT_EQ(SiteKey::migrate(c.stored), c.expected);
}

}  // namespace site_key_tests
