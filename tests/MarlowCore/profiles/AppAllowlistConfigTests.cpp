/*
 * Checks which apps and browser tabs the allowlist lets through, and which hosts count as sign-in
 * pages. Bundle identifiers are tested first against the denied, browser and allowed sets. For a
 * browser, the tab's host or title then decides, with a provider lookup from AppContextRegistry
 * passed in as a function. Most tests read the shared default configuration, and those that need
 * other entries change a copy or a fresh object.
 */
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/profiles/WebHosts.hpp"

namespace app_allowlist_config_tests {
using namespace marlow;
using namespace marlow::context;
using namespace marlow::profiles;

namespace {

// Returned as a const reference, so a test that wants different entries has to copy it first and
// cannot disturb the others.
const AppAllowlistConfig& config() { return AppAllowlistConfig::defaultConfig(); }

}  // namespace

// The sizes fit together: 13 messaging, 4 email and 9 document entries make the 26 allowed, and 11
// terminals plus 24 IDEs make the 35 denied. A new entry in one of the small tables may therefore
// need two numbers changed here.
TEST(AppAllowlistConfigTest, BuiltInTablesHaveTheirSizes) {
    EXPECT_EQ(AppAllowlistConfig::messagingBundleIDs().size(), 13u);
    EXPECT_EQ(AppAllowlistConfig::emailBundleIDs().size(), 4u);
    EXPECT_EQ(AppAllowlistConfig::documentBundleIDs().size(), 9u);
    EXPECT_EQ(AppAllowlistConfig::defaultBrowserBundleIDs().size(), 14u);
    EXPECT_EQ(AppAllowlistConfig::terminalBundleIDs().size(), 11u);
    EXPECT_EQ(AppAllowlistConfig::ideBundleIDs().size(), 24u);
    EXPECT_EQ(AppAllowlistConfig::defaultAllowedBundleIDs().size(), 26u);
    EXPECT_EQ(AppAllowlistConfig::defaultDeniedBundleIDs().size(), 35u);
    EXPECT_EQ(AppAllowlistConfig::defaultSignInHostLabels().size(), 12u);
    // The whole list is compared, so spelling and spaces count. The leading space in " r/" lets
    // "Cats r/aww" match, while a word that merely ends in "r" before a slash does not.
    EXPECT_EQ(AppAllowlistConfig::defaultBrowserTitleKeywords(),
              (AppAllowlistConfig::StringList{"gmail", "outlook", "yahoo", "google docs", "docs.google", "reddit", " r/",
                                              "twitter", "x.com", "linkedin", "facebook", "messenger"}));
    EXPECT_EQ(AppAllowlistConfig::documentBrowserHosts().size(), 3u);
    EXPECT_EQ(AppAllowlistConfig::emailBrowserHosts().size(), 5u);
    // The title word is the Google Docs host without its last label.
    EXPECT_EQ(std::string(WebHosts::googleDocs).rfind(std::string(WebHosts::googleDocsTitleWord) + ".", 0), 0u);

    // The default configuration must start out equal to the built-in tables, with nothing added or
    // dropped on the way.
    const auto& c = config();
    EXPECT_EQ(c.allowedBundleIDs, AppAllowlistConfig::defaultAllowedBundleIDs());
    EXPECT_EQ(c.browserBundleIDs, AppAllowlistConfig::defaultBrowserBundleIDs());
    EXPECT_EQ(c.deniedBundleIDs, AppAllowlistConfig::defaultDeniedBundleIDs());
    EXPECT_EQ(c.signInHostLabels, AppAllowlistConfig::defaultSignInHostLabels());
    EXPECT_EQ(c.browserTitleKeywords, AppAllowlistConfig::defaultBrowserTitleKeywords());
}

TEST(AppAllowlistConfigTest, BundleIdentifierMatch) {
    struct Case {
        const char* id;
        bool denied, browser, allowed;
    };
    // Denied and browser entries match the identifier itself or anything that continues it after a
    // ".", whatever the case. That is how "com.apple.Safari.helper" counts as a browser, and being
    // a browser is enough to be allowed. "com.apple.mail.extra" fails because the allowed set has
    // no such prefix rule.
    const Case cases[] = {
        {"com.jetbrains.intellij", true, false, false},
        {"com.jetbrains.pycharm.ce", true, false, false},
        {"com.jetbrainsfoo", false, false, false},  // no "." after the family prefix
        {"org.eclipse.platform.ide", true, false, false},
        {"COM.APPLE.TERMINAL", true, false, false},
        {"com.apple.Safari", false, true, true},
        {"COM.APPLE.SAFARI", false, true, true},  // browsers match whatever the case
        {"com.apple.SafariTechnologyPreview", false, true, true},
        {"com.apple.Safari.helper", false, true, true},
        {"com.apple.mail", false, false, true},
        {"COM.APPLE.MAIL", false, false, false},  // the allowed set is exact and case-sensitive
        {"com.apple.mail.extra", false, false, false},
        {"com.example.Unknown", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config().isDenied(c.id), c.denied) << c.id;
        EXPECT_EQ(config().isBrowser(c.id), c.browser) << c.id;
        EXPECT_EQ(config().isAllowed(c.id), c.allowed) << c.id;
    }
    // A missing identifier is a plain no to all three questions, unlike in isAllowedInBrowser,
    // where it is let through.
    EXPECT_FALSE(config().isDenied(std::nullopt));
    EXPECT_FALSE(config().isBrowser(std::nullopt));
    EXPECT_FALSE(config().isAllowed(std::nullopt));
    EXPECT_TRUE(config().isBrowserBundleID("com.google.Chrome"));
    // "com.apple.SafariTechnologyPreview" is a browser through its own entry only.
    AppAllowlistConfig onlySafari;
    // With this single entry, the longer identifier does begin with the same letters, but the next
    // character is "T" and not ".", so the prefix rule rejects it.
    onlySafari.browserBundleIDs = {"com.apple.Safari"};
    EXPECT_FALSE(onlySafari.isBrowser("com.apple.SafariTechnologyPreview"));
    // Entries are lower-cased too.
    EXPECT_TRUE(AppAllowlistConfig::matches("org.example.app", {"ORG.Example"}));
}

TEST(AppAllowlistConfigTest, DeniedComesFirst) {
    // Terminal is put into both sets that would allow it, yet the denied entry still wins. The
    // edit is made on a copy because the default configuration is shared.
    AppAllowlistConfig c = config();
    c.allowedBundleIDs.insert("com.apple.Terminal");
    c.browserBundleIDs.insert("com.apple.Terminal");
    EXPECT_FALSE(c.isAllowed("com.apple.Terminal"));
}

// The rows follow the order of decisions. With no identifier, an empty one or an app that isn't a
// browser, the tab test doesn't apply and the answer is true. For a browser, a known host settles
// it alone, and the title keywords are used only when the host is missing or empty.
TEST(AppAllowlistConfigTest, BrowserTabs) {
    struct Case {
        std::optional<std::string> bundleID;
        std::string title;
        std::optional<std::string> host;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, "", std::nullopt, true},
        {"", "", std::nullopt, true},
        {"com.apple.mail", "", "example.com", true},  // not a browser
        {"com.google.Chrome", "", "docs.google.com", true},
        {"com.google.Chrome", "", "DOCS.GOOGLE.COM", true},
        {"com.google.Chrome", "", "notdocs.google.com.evil.example", true},  // plain containment
        {"com.google.Chrome", "", "mail.yahoo.com", true},
        {"com.google.Chrome", "", "www.notion.so", true},
        {"com.google.Chrome", "", "outlook.office365.com", true},
        {"com.google.Chrome", "", "www.reddit.com", true},  // a reader serves it
        {"com.google.Chrome", "", "reddit.com", true},
        {"com.google.Chrome", "", "notreddit.com", false},
        {"com.google.Chrome", "Gmail - Inbox", "example.com", false},  // a host is known: no title test
        {"com.google.Chrome", "Inbox - GMAIL", "", true},
        {"com.google.Chrome", "Inbox - GMAIL", std::nullopt, true},
        {"com.google.Chrome", "Cats r/aww", std::nullopt, true},
        {"com.google.Chrome", "Weather", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The views borrow the strings held by the case, which outlive the call. An absent value
        // stays nullopt instead of turning into "", so both forms are really tested.
        std::optional<std::string_view> id, host;
        if (c.bundleID) id = *c.bundleID;
        if (c.host) host = *c.host;
        EXPECT_EQ(config().isAllowedInBrowser(id, c.title, host, AppContextRegistry::hasProviderForHost), c.expected)
            << c.bundleID.value_or("(none)") << " / " << c.title << " / " << c.host.value_or("(none)");
    }
    // A keyword stored with capitals never matches: only the title is lower-cased.
    AppAllowlistConfig c = config();
    c.browserTitleKeywords = {"Gmail"};
    EXPECT_FALSE(c.isAllowedInBrowser("com.google.Chrome", "Gmail", std::nullopt, AppContextRegistry::hasProviderForHost));
}

TEST(AppAllowlistConfigTest, SignInSurfaces) {
    struct Case {
        std::optional<std::string> host;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"login.example.com", true},
        {"auth.example.com", true},
        {"LOGIN.Example.COM.", true},
        {"a.accounts.example.com", true},
        {"sso.com", false},              // two labels never are
        {"www.login.com", false},        // the last two labels are never tested
        {"loginpage.example.com", false},  // whole labels only
        {"www.example.com", false},
        {"login..example.com", true},    // empty labels are dropped
    };
    for (const auto& c : cases) {
        // A host that is absent and one that is empty reach the call as different values, and both
        // must give false.
        std::optional<std::string_view> host;
        if (c.host) host = *c.host;
        EXPECT_EQ(config().isSignInSurface(host), c.expected) << c.host.value_or("(none)");
    }
}

}  // namespace app_allowlist_config_tests
