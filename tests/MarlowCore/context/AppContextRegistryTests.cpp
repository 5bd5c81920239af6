/*
 * The tests check two lookups of the registry: which web hosts have a reader and under which
 * domain, and how an application's behavior profile is put together from layers. Expected profiles
 * are mostly built by hand from a default one and compared whole, so a field that changes
 * unexpectedly fails as well. Obsidian's profile is checked field by field instead.
 */
#include "MarlowCore/context/AppContextRegistry.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"

namespace app_context_registry_tests {
using namespace marlow;
using namespace marlow::context;
using namespace marlow::profiles;

// A host matches an entry when it equals it or ends in a dot followed by it, in any case, and the
// answer is the entry, not the host: old.reddit.com gives reddit.com. It does not work upwards:
// docs.google.com is an entry, so google.com is not served.
TEST(AppContextRegistryTest, HostTest) {
    struct Case {
        const char* host;
        bool served;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {"", false, std::nullopt},
        {"reddit.com", true, "reddit.com"},
        {"old.reddit.com", true, "reddit.com"},
        {"WWW.Reddit.COM", true, "reddit.com"},
        {"notreddit.com", false, std::nullopt},  // no "." before the entry
        {"docs.google.com", true, "docs.google.com"},
        {"google.com", false, std::nullopt},
        {"app.slack.com", true, "app.slack.com"},
        {"slack.com", false, std::nullopt},
        {"x.com", true, "x.com"},
        {"mobile.x.com", true, "x.com"},
        {"www.messenger.com", true, "messenger.com"},
        {"outlook.office365.com", true, "outlook.office365.com"},
        {"example.com", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppContextRegistry::hasProviderForHost(c.host), c.served) << c.host;
        EXPECT_EQ(AppContextRegistry::siteDomain(c.host), c.domain) << c.host;
    }
}

// Layers are laid one over another and a later one wins. A missing or unknown identifier gets no
// layer and so equals a default profile.
TEST(AppContextRegistryTest, ProfileComposition) {
    using AppContextRegistry::profile;
    EXPECT_EQ(profile(std::nullopt), AppBehaviorProfile());
    EXPECT_EQ(profile("com.example.Unknown"), AppBehaviorProfile());

    // A browser gets the browser base; Firefox adds its own record on top.
    AppBehaviorProfile safari;
    safari.placeholder.placeholderRules = {PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription,
                                           PlaceholderRule::trailingNewlineChromeUnlessBlankBlock};
    safari.rendering.paintLoadingLabelAtSynthCaret = true;
    EXPECT_EQ(profile("com.apple.Safari"), safari);
    EXPECT_EQ(profile("COM.APPLE.SAFARI"), safari);  // the browser match ignores case
    AppBehaviorProfile firefox = safari;
    firefox.caret.axValueDropsBlockNewlines = true;
    EXPECT_EQ(profile("org.mozilla.firefox"), firefox);

    // A document editor loses every placeholder rule.
    AppBehaviorProfile notes;
    notes.placeholder.placeholderRules = {};
    notes.apply.nativePasteReplace = true;
    EXPECT_EQ(profile("com.apple.Notes"), notes);

    // Obsidian: Electron record, document base, then its own record, which turns back the
    // Electron record's whitespace-tail snap.
    const auto obsidian = profile("md.obsidian");
    // Only fields that show the effect of the separate layers are checked here, not the whole
    // profile.
    EXPECT_TRUE(obsidian.textExtraction.skipExpensiveTextFallbacks);
    EXPECT_FALSE(obsidian.caret.snapCaretToWhitespaceTail);
    EXPECT_TRUE(obsidian.caret.tolerateCaretLagTail);
    EXPECT_TRUE(obsidian.placeholder.placeholderRules.empty());
    EXPECT_FALSE(obsidian.caret.followsAXCaretAcrossParagraphs);
    EXPECT_TRUE(obsidian.llm.markdownSurface);
    EXPECT_EQ(obsidian.apply.correctionWritePreference, CorrectionWritePreference::selectAllRetype);

    // Telegram is no Electron app: its reader's record and its own record.
    AppBehaviorProfile telegram;
    telegram.textExtraction.skipExpensiveTextFallbacks = true;
    telegram.apply.correctionWritePreference = CorrectionWritePreference::ranged;
    EXPECT_EQ(profile("ru.keepcoder.Telegram"), telegram);
    // Reader and per-application records are looked up exactly.
    EXPECT_EQ(profile("RU.KEEPCODER.TELEGRAM"), AppBehaviorProfile());

    EXPECT_TRUE(AppContextRegistry::isElectronApp("com.hnc.Discord"));
    // The Electron list is compared with case, unlike the browser match above, so the same
    // identifier in capitals is not found.
    EXPECT_FALSE(AppContextRegistry::isElectronApp("COM.HNC.DISCORD"));
    EXPECT_FALSE(AppContextRegistry::isElectronApp(""));
    EXPECT_FALSE(AppContextRegistry::appIsBrowser(std::nullopt));
}

}  // namespace app_context_registry_tests
