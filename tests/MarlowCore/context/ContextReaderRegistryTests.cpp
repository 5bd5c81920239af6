/*
 * The tests check the registry of context readers: how a reader is chosen by host, bundle
 * identifier or page title, what formatting follows from that choice, and what each reader adds to
 * the behavior profile. They fetch a reader by name or walk Registry::providers(), whose order is
 * itself checked because it settles ties between readers. The Electron test leaves something
 * behind: answers for registered bundles are kept for the life of the process, so it uses
 * identifiers of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/GoogleDocsContextProvider.hpp"
#include "MarlowCore/context/WebHosts.hpp"
#include "MarlowCore/gating/GatingSettings.hpp"
#include "platform/testing/LogCapture.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace context_reader_registry_tests {
using namespace marlow;
using namespace marlow::context;
using profiles::AppBehaviorProfile;
using profiles::CorrectionWritePreference;
using profiles::PlaceholderRule;
namespace Registry = marlow::context::AppContextRegistry;

namespace {

// A null reader becomes "none", so the case tables can hold plain strings and a miss is compared
// like any other answer.
std::string named(const AppContextProvider* reader) { return reader ? std::string(reader->name()) : std::string("none"); }

// Finds a reader by its name in the registry. An unknown name is recorded as a failure and the
// first reader is returned, so that the caller still holds a valid reference; later failures in
// that test may then concern the wrong reader. The registry must not be empty, since front() needs
// an element.
const AppContextProvider& reader(std::string_view name) {
    for (const auto& r : Registry::providers())
        if (r.name() == name) return r;
    ADD_FAILURE() << "no reader " << name;
    return Registry::providers().front();
}

}  // namespace

// The three ways to recognise a reader are asked of the reader itself here, without the registry's
// order of passes. Hosts match at a dot and in any case, titles by the first label of a host,
// bundle identifiers only exactly.
TEST(ContextReaderInterface, HostAndTitleMatching) {
    const auto& reddit = reader("RedditContextProvider");
    struct HostCase {
        const char* host;
        bool matches;
    };
    // Subdomains match at any depth. notreddit.com ends in the entry but has no dot before it, and
    // reddit.com.evil.example holds the entry only at its start, so neither is accepted.
    const HostCase hosts[] = {
        {"reddit.com", true},      {"REDDIT.COM", true}, {"old.Reddit.com", true}, {"a.b.reddit.com", true},
        {"notreddit.com", false},  {"reddit.com.evil.example", false},         {"", false},
    };
    for (const auto& c : hosts) EXPECT_EQ(reddit.matchesHost(c.host), c.matches) << c.host;

    // Titles: the first label, in any case; a label below the reader's minimum never matches.
    EXPECT_TRUE(reddit.matchesBrowserTitle("Front page - REDDIT"));
    EXPECT_FALSE(reddit.matchesBrowserTitle("Front page"));
    EXPECT_FALSE(reader("SlackWebContextProvider").matchesBrowserTitle("app"));  // "app" is 3 letters, minimum 4
    // The first label of x.com has one letter, below this reader's minimum of 3. Without the
    // minimum, a title with a stray "x" could select it.
    EXPECT_FALSE(reader("XContextProvider").matchesBrowserTitle("x"));
    EXPECT_FALSE(reader("SlackContextProvider").matchesBrowserTitle("Slack"));  // no hosts
    EXPECT_TRUE(reader("GoogleDocsContextProvider").matchesBrowserTitle("Plan - Google Docs (docs)"));

    // Bundle identifiers are exact.
    const auto& slack = reader("SlackContextProvider");
    EXPECT_TRUE(slack.supports("com.tinyspeck.slackmacgap"));
    EXPECT_FALSE(slack.supports("com.tinyspeck.SlackMacGap"));
    EXPECT_FALSE(slack.supports("com.tinyspeck.slackmacgap.beta"));
    EXPECT_FALSE(slack.supports(std::nullopt));
    // A host is not a bundle identifier: this reader serves a web site and lists no identifiers.
    EXPECT_FALSE(reddit.supports("reddit.com"));
}

// The names of the comment surfaces are matched exactly: "post" is known, "Post" is not. The rest
// of the test fixes what a reader answers when it keeps the base class's behavior.
TEST(ContextReaderInterface, PublicCommentSurfaceAndDefaults) {
    EXPECT_EQ(publicCommentSurface("post"), PublicCommentSurface::post);
    EXPECT_EQ(publicCommentSurface("reply"), PublicCommentSurface::reply);
    EXPECT_EQ(publicCommentSurface("Post"), std::nullopt);
    EXPECT_EQ(publicCommentSurface("comment"), std::nullopt);
    EXPECT_EQ(rawValue(PublicCommentSurface::reply), "reply");

    // A reader that keeps the defaults: document bodies format like contexts, the reply target
    // leaves the text alone, every question is unanswered.
    const auto& coda = reader("CodaContextProvider");
    // The text gives Coda's formatter real work, with a lone bullet, trailing spaces and a run of
    // blank lines, so the comparison is not made on text that would pass through unchanged.
    const std::string body = "\u2022\n\nApples  \n\n\n\nPears";
    EXPECT_EQ(coda.formatDocumentBody(body, nullptr, nullptr), coda.formatContext(body));
    // This reader stands for one that keeps the defaults. Null elements are passed throughout, so
    // these calls must answer without looking at a tree.
    const auto& docs = GoogleDocsContextProvider::instance();
    EXPECT_EQ(docs.appendReplyTarget("", nullptr, nullptr, {}), "");
    EXPECT_EQ(docs.appendReplyTarget("SENDER|MESSAGE\nA|b", nullptr, nullptr, {}), "SENDER|MESSAGE\nA|b");
    EXPECT_EQ(docs.extractContext(nullptr, nullptr, {}), "");
    EXPECT_EQ(docs.formatContext("  as is\n"), "  as is\n");
    EXPECT_FALSE(docs.isComposingReply(nullptr));
    EXPECT_FALSE(docs.draftIsAutoMention("@Ana", nullptr));
    // An empty optional means that the reader has no answer, which is different from false:
    // isGroupChat giving nullopt leaves it open whether the chat is a group.
    EXPECT_EQ(docs.autoMentionPrefix("@Ana", nullptr), std::nullopt);
    EXPECT_EQ(docs.hasDraftAboveHistory("x"), std::nullopt);
    EXPECT_EQ(docs.isGroupChat(nullptr, nullptr, {}), std::nullopt);
    EXPECT_EQ(docs.publicCommentSurface(nullptr, nullptr, {}), std::nullopt);
    EXPECT_EQ(docs.signedInHandle(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(docs.minTitleMatchLabelLength(), 3u);
}

// The passes are host, then bundle identifier, then title. A served host settles it at once:
// Slack's identifier together with mail.google.com gives Gmail's reader. The title is read only
// when no host is given, so Chrome on example.com finds nothing even under a Reddit title. Within
// a pass the earlier reader in the registry wins.
TEST(ContextReaderRegistry, ThreePassesInOrder) {
    struct Case {
        std::optional<std::string_view> bundleID, host, title;
        const char* expected;
    };
    const Case cases[] = {
        // A served host beats the browser's identifier and any other reader's identifier.
        {"com.google.Chrome", "www.notion.so", std::nullopt, "NotionContextProvider"},
        {"com.tinyspeck.slackmacgap", "mail.google.com", std::nullopt, "GmailContextProvider"},
        {"notion.id", std::nullopt, std::nullopt, "NotionContextProvider"},
        // An unserved host ends the search after the identifier pass: the title is not consulted.
        {"com.google.Chrome", "example.com", "Reddit - the front page", "none"},
        {"com.google.Chrome", "example.com", std::nullopt, "none"},
        // An empty host is no host: identifier, then title.
        {"com.apple.mail", "", std::nullopt, "MailContextProvider"},
        {"com.google.Chrome", "", "Reddit - the front page", "RedditContextProvider"},
        {"com.google.Chrome", std::nullopt, "Inbox - Mail", "GmailContextProvider"},  // Gmail before Yahoo Mail
        {"com.google.Chrome", std::nullopt, "", "none"},
        {std::nullopt, std::nullopt, std::nullopt, "none"},
        {"com.readdle.SparkDesktop.appstore", std::nullopt, std::nullopt, "SparkContextProvider"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(named(Registry::provider(c.bundleID, std::nullopt, c.host, c.title)), c.expected)
            << c.bundleID.value_or("-") << " " << c.host.value_or("-") << " " << c.title.value_or("-");
        // The application's URL must not change the answer: hasProvider is given one, provider
        // above was not, and the two have to agree. The std::string is needed because comparing
        // two char pointers would compare addresses.
        EXPECT_EQ(Registry::hasProvider(c.bundleID, "file:///Applications/X.app", c.host, c.title), std::string(c.expected) != "none");
    }
    // The answer is that of the chosen reader: yes for Obsidian's, no for Slack's web reader found
    // by host, and no when there is no reader.
    EXPECT_TRUE(Registry::formatsDocumentBody("md.obsidian", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(Registry::formatsDocumentBody("com.google.Chrome", std::nullopt, "app.slack.com", std::nullopt));
    EXPECT_FALSE(Registry::formatsDocumentBody("com.example.none", std::nullopt, std::nullopt, std::nullopt));

    // Formatting looks at identifiers only.
    EXPECT_EQ(Registry::formatContext("  Title\n\n", "notion.id"), "Title");
    // No reader claims this identifier, so the text comes back unchanged, spaces and newlines
    // included, where Notion's reader cut the same input down to "Title".
    EXPECT_EQ(Registry::formatContext("  Title\n\n", "com.google.Chrome"), "  Title\n\n");
    EXPECT_EQ(Registry::formatContext("  Title\n\n", std::nullopt), "  Title\n\n");
    // With no reader found, the mention questions fall back to false and to an empty optional. The
    // null element is harmless here because there is no reader to receive it.
    EXPECT_FALSE(Registry::draftIsAutoMention("@Ana", "com.google.Chrome", "example.com", std::nullopt, nullptr));
    EXPECT_EQ(Registry::autoMentionPrefix("@Ana", std::nullopt, std::nullopt, std::nullopt, nullptr), std::nullopt);
}

// The answer is the entry in its own lower-case spelling, so team.NOTION.so gives notion.so. The
// yes-or-no lookup must agree with the domain lookup in each row, which is why its expected value
// is derived from the domain.
TEST(ContextReaderRegistry, SiteDomainsAndHostTest) {
    struct Case {
        const char* host;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {"team.NOTION.so", "notion.so"}, {"x.notion.site", "notion.site"}, {"docs.google.com", "docs.google.com"},
        {"fakereddit.com", std::nullopt}, {"", std::nullopt},              {"MAIL.Google.com", "mail.google.com"},
        {"www.messenger.com", "messenger.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Registry::siteDomain(c.host), c.domain) << c.host;
        EXPECT_EQ(Registry::hasProviderForHost(c.host), c.domain.has_value()) << c.host;
    }
}

// Title matching depends on the first label of a host and on each reader's minimum length, so
// changing a host constant can silently change which reader a title selects. These checks tie the
// constants to that. Gmail and Yahoo Mail share the label "mail", so a title alone cannot tell
// them apart and registry order decides.
TEST(ContextReaderRegistry, WebHostsKeepTheirMatchingConstraints) {
    // A host without a dot would come back whole, because find then returns npos and substr takes
    // everything.
    auto firstLabel = [](std::string_view host) { return host.substr(0, host.find('.')); };
    // Slack's web app is chosen by host only: its first label is below its reader's minimum.
    EXPECT_LT(firstLabel(WebHosts::slackWeb).size(), reader("SlackWebContextProvider").minTitleMatchLabelLength());
    EXPECT_TRUE(WebHosts::slackWeb.ends_with("slack.com"));
    // Gmail and Yahoo Mail share their first label, X's is one letter.
    EXPECT_EQ(firstLabel(WebHosts::gmail), firstLabel(WebHosts::yahooMail));
    EXPECT_EQ(firstLabel(WebHosts::x).size(), 1u);
    // The title word followed by a dot opens the host, so the word is exactly the first label that
    // title matching looks for.
    EXPECT_TRUE(WebHosts::googleDocs.starts_with(std::string(WebHosts::googleDocsTitleWord) + "."));
    // Every reader host is lower case and a host of the table.
    for (const auto& r : Registry::providers())
        for (const auto& host : r.supportedHosts()) {
            EXPECT_EQ(host, loweredForMatching(host));
            // Each host must be answered with itself. That fails when a reader's host is missing
            // from the table, and also when another entry, such as a shorter parent domain, claims
            // it first.
            EXPECT_EQ(Registry::siteDomain(host), host);
        }
}

// Spaces, tabs, control characters and the zero-width space are cut from the ends, and letters are
// lowered beyond ASCII too: U+00C9 becomes U+00E9.
TEST(ContextReaderRegistry, AppNamesNormaliseOneWay) {
    EXPECT_EQ(Registry::normalizeAppName(" \tSlack\u200B "), "slack");
    EXPECT_EQ(Registry::normalizeAppName("Mail\x01"), "mail");
    EXPECT_EQ(Registry::normalizeAppName("Notes\n"), "notes");                // a control character
    EXPECT_EQ(Registry::normalizeAppName("Notes\u2028"), "notes\u2028");  // line separators are not trimmed
    EXPECT_EQ(Registry::normalizeAppName("\u00C9DITEUR"), "\u00E9diteur");
    // The gating settings must normalise in the same way, or a name stored by one side would not
    // be found by the other.
    EXPECT_EQ(gating::GatingSettings::normalize(" \tSlack\u200B "), Registry::normalizeAppName(" \tSlack\u200B "));
}

// An application counts as Electron either through a fixed list or because its registered bundle
// holds the Electron framework. The second answer is worked out in registerBundle and kept, so
// isElectronApp only looks it up.
TEST(ContextReaderRegistry, ElectronByListAndByBundle) {
    EXPECT_TRUE(Registry::isElectronApp("com.hnc.Discord"));
    EXPECT_FALSE(Registry::isElectronApp("com.example.never-registered"));
    EXPECT_FALSE(Registry::isElectronApp(std::nullopt));

    platform::testkit::TempDir dir;
    const auto electronApp = dir.path() / "My Electron.app";
    // The framework directory stays empty: its presence in the bundle is enough. The native bundle
    // below gets a Contents directory without it.
    std::filesystem::create_directories(electronApp / "Contents/Frameworks/Electron Framework.framework");
    const auto nativeApp = dir.path() / "Native.app";
    std::filesystem::create_directories(nativeApp / "Contents/MacOS");

    // Capturing starts before the registrations because the check and its log line belong to them,
    // not to the later isElectronApp calls.
    platform::testkit::ScopedLogCapture logs;
    // A file URL with an encoded space must lead to the folder "My Electron.app"; left undecoded,
    // the path would not exist and the framework would not be found. The next call passes a plain
    // path, so both forms are covered.
    Registry::registerBundle("file://" + std::string(dir.path() / "My%20Electron.app"), "com.example.ctx16.electron");
    Registry::registerBundle(nativeApp.string(), "com.example.ctx16.native");
    EXPECT_TRUE(Registry::isElectronApp("com.example.ctx16.electron"));
    EXPECT_FALSE(Registry::isElectronApp("com.example.ctx16.native"));
    EXPECT_TRUE(logs.contains("electron check: com.example.ctx16.electron → YES (Electron)"));
    EXPECT_TRUE(logs.contains("electron check: com.example.ctx16.native → no (native)"));

    // Each identifier is examined once per process: a later native build keeps the first answer.
    std::filesystem::remove_all(electronApp);
    // The bundle is gone from disk now, so a fresh look would find no framework. The answer can
    // stay yes only if the first one was kept.
    Registry::registerBundle(electronApp.string(), "com.example.ctx16.electron");
    EXPECT_TRUE(Registry::isElectronApp("com.example.ctx16.electron"));
    // The Electron record reaches the profile of a registered bundle.
    EXPECT_TRUE(Registry::profile("com.example.ctx16.electron").textExtraction.skipExpensiveTextFallbacks);
}

// Each reader's layer laid over the default profile.
TEST(ContextReaderRecords, EveryReaderCarriesItsRecord) {
    using Edit = std::function<void(AppBehaviorProfile&)>;
    // Shared by the rows for Teams, Signal and Spark. The list is assigned whole, so it replaces
    // the default's rules instead of adding to them.
    auto threeRules = [](AppBehaviorProfile& p) {
        // The third rule here is trailingNewlineChrome, a different one from the UnlessBlankBlock
        // rule that the browser base carries.
        p.placeholder.placeholderRules = {PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription,
                                          PlaceholderRule::trailingNewlineChrome};
    };
    // Used by the rows for Outlook on the web, Yahoo Mail and X, which go without a rule about
    // trailing newlines.
    auto twoRules = [](AppBehaviorProfile& p) {
        p.placeholder.placeholderRules = {PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription};
    };
    // What is expected of one reader: how many identifiers and hosts it lists, its minimum title
    // label, three flags, and an edit that turns a default profile into the one its record should
    // give.
    struct Row {
        const char* reader;
        std::size_t bundles, hosts, minTitle;
        bool documentBody, selfSufficient, confirmEmpty;
        Edit edit;
    };
    // The rows stand in registry order and are matched by index, so a new reader needs its row at
    // the same place. Rows that call threeRules or twoRules capture by reference, which holds
    // because the table is used only inside this test.
    const Row rows[] = {
        {"WhatsAppContextProvider", 2, 0, 3, false, false, false, [](auto& p) {
             p.visibility.latestMessagePolicy = profiles::LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows;
             p.apply.correctionWritePreference = CorrectionWritePreference::ranged;
         }},
        {"MessagesContextProvider", 1, 0, 3, false, false, false, [](auto& p) {
             // This row and the one for X set a minimum of 30; the others leave the default in
             // place.
             p.context.minContextChars = 30;
             p.apply.correctionWritePreference = CorrectionWritePreference::ranged;
             p.apply.richReplaceViaUIKitAttributedString = true;
         }},
        {"SlackContextProvider", 1, 0, 3, false, true, false, [](auto& p) {
             p.apply.moveToParagraphEndBeforeDelete = false;
             p.apply.richReplaceViaClipboardDelta = true;
         }},
        {"SlackWebContextProvider", 0, 1, 4, false, true, false, [](auto& p) {
             p.caret.tolerateCaretLagTail = true;
             p.caret.axValueSplitsInlineEmoji = true;
             p.caret.axOffsetExcludesNewlines = true;
             p.draftReconcile.normalizeDraftForTypedAhead = true;
             p.apply.richReplaceViaClipboardDelta = true;
             p.apply.spanSelectOffsetExcludesNewlines = true;
             p.apply.moveToParagraphEndBeforeDelete = false;
         }},
        {"DiscordContextProvider", 3, 0, 3, false, false, false, [](auto& p) { p.apply.plainInPlaceSpanReplace = true; }},
        {"TelegramContextProvider", 3, 0, 3, false, false, false, [](auto& p) {
             p.textExtraction.skipExpensiveTextFallbacks = true;
             p.apply.correctionWritePreference = CorrectionWritePreference::ranged;
         }},
        {"TeamsContextProvider", 2, 0, 3, false, false, false, [&](auto& p) {
             threeRules(p);
             p.apply.richReplaceViaHTMLClipboard = true;
         }},
        {"SignalContextProvider", 1, 0, 3, false, true, false, [&](auto& p) {
             threeRules(p);
             p.caret.axOffsetExcludesNewlines = true;
             p.apply.richReplaceViaSignalWebData = true;
         }},
        {"MailContextProvider", 1, 0, 3, true, false, false, [](auto& p) {
             // The six mail readers turn this off: Mail, Outlook, Spark, Outlook on the web, Gmail
             // and Yahoo Mail. No other row touches it.
             p.proactive.requiresSettleConfirmation = false;
             p.caret.webAreaCaretInTextSpace = true;
             p.apply.replaceViaSelectPaste = true;
             p.apply.pasteFormat = profiles::ParagraphPasteFormat::rtf;
             p.apply.richDocumentPasteReplace = true;
             p.rendering.readWebAreaFontViaMarkers = true;
         }},
        {"OutlookContextProvider", 1, 0, 3, true, false, false, [](auto& p) {
             p.proactive.requiresSettleConfirmation = false;
             p.apply.replaceViaSelectPaste = true;
             p.apply.selectParagraphViaOffsetRange = true;
             p.apply.selectParagraphViaLogicalLine = true;
             p.apply.richReplaceViaHTMLClipboard = true;
             p.apply.richReplaceHTMLExplicitStyles = true;
         }},
        {"SparkContextProvider", 2, 0, 3, true, false, false, [&](auto& p) {
             threeRules(p);
             p.proactive.requiresSettleConfirmation = false;
             p.caret.snapCaretBackFromBlockStart = true;
             p.apply.richReplaceViaHTMLClipboard = true;
             p.apply.richReplaceHTMLPreservesFontFamily = true;
         }},
        {"OutlookWebContextProvider", 0, 3, 3, false, true, false, [&](auto& p) {
             twoRules(p);
             p.proactive.requiresSettleConfirmation = false;
             p.caret.snapCaretToWhitespaceTail = true;
             p.caret.tolerateCaretLagTail = true;
             p.caret.axOffsetExcludesNewlines = true;
             p.caret.rangeReadDropsNewlines = true;
             p.caret.anchorNeedsCaretSplitRead = true;
             p.draftReconcile.normalizeDraftForTypedAhead = true;
             p.apply.richParagraphViaHTMLClipboard = true;
             p.apply.richParagraphHTMLExplicitStyles = true;
         }},
        {"NotionContextProvider", 1, 2, 3, false, true, false, [](auto& p) {
             p.apply.reconstructInlineFormat = true;
             p.apply.richReplaceViaNotionWebData = true;
         }},
        {"ObsidianContextProvider", 1, 0, 3, true, false, false, [](auto&) {}},
        {"CodaContextProvider", 1, 0, 3, true, false, false, [](auto& p) {
             p.caret.appendSpaceAtNewlineEnd = false;
             // Coda and Yahoo Mail are the two rows that turn on the difference tracker. Only Coda
             // also anchors the caret by reading the text back.
             p.caret.usesDiffTracker = true;
             p.caret.anchorsCaretByTextReadback = true;
             p.apply.richParagraphViaHTMLClipboard = true;
             p.rendering.correctionBarAnchorsAtCaret = true;
         }},
        {"LinkedInContextProvider", 0, 1, 3, false, true, false, [](auto& p) {
             p.caret.axOffsetExcludesNewlines = true;
             p.apply.emptyComposerPasteAtCaret = true;
         }},
        {"GoogleDocsContextProvider", 0, 1, 3, false, false, false, [](auto& p) { p.apply.docsParagraphHTMLPaste = true; }},
        {"GmailContextProvider", 0, 1, 3, false, false, false, [](auto& p) {
             p.proactive.requiresSettleConfirmation = false;
             p.textExtraction.stripsInlineHostSuggestion = true;
             p.caret.tolerateCaretLagTail = true;
             p.draftReconcile.normalizeDraftForTypedAhead = true;
             p.apply.richParagraphViaHTMLClipboard = true;
             p.apply.emptyComposerPasteAtCaret = true;
         }},
        {"YahooMailContextProvider", 0, 1, 3, false, false, true, [&](auto& p) {
             twoRules(p);
             p.proactive.requiresSettleConfirmation = false;
             p.caret.usesDiffTracker = true;
             p.caret.snapCaretBackFromBlockStart = true;
             // No other row sets this field, so Yahoo Mail is the only reader whose record asks
             // for it.
             p.caret.axCaretInRawValueSpace = true;
             p.apply.yahooWholeParagraphPlainReplace = true;
             p.apply.emptyComposerPasteAtCaret = true;
             p.rendering.correctionBarAnchorsAtCaret = true;
             p.rendering.deriveSynthLineHeightFromField = true;
         }},
        {"RedditContextProvider", 0, 1, 3, false, true, false, [](auto& p) {
             p.caret.axOffsetExcludesNewlines = true;
             p.apply.richParagraphViaHTMLClipboard = true;
         }},
        {"XContextProvider", 0, 1, 3, false, true, false, [&](auto& p) {
             twoRules(p);
             p.context.minContextChars = 30;
             p.caret.axOffsetExcludesNewlines = true;
             p.apply.emptyComposerPasteAtCaret = true;
         }},
        {"FacebookContextProvider", 0, 2, 3, false, true, false, [](auto& p) { p.apply.protectMentionRunsFromPaste = true; }},
        {"ProductHuntContextProvider", 0, 1, 3, false, true, false, [](auto& p) {
             p.caret.axOffsetExcludesNewlines = true;
             p.apply.richParagraphViaHTMLClipboard = true;
             p.apply.copiedPlainIsHTML = true;
         }},
    };
    const auto readers = Registry::providers();
    // The loop indexes the table by the reader's position, so a longer registry would read past
    // the end of rows. The test stops here instead.
    ASSERT_EQ(readers.size(), std::size(rows));
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const auto& r = readers[i];
        const auto& row = rows[i];
        SCOPED_TRACE(row.reader);
        EXPECT_EQ(r.name(), row.reader);  // registry order
        EXPECT_EQ(r.supportedBundleIDs().size(), row.bundles);
        EXPECT_EQ(r.supportedHosts().size(), row.hosts);
        EXPECT_EQ(r.minTitleMatchLabelLength(), row.minTitle);
        EXPECT_EQ(r.formatsDocumentBody(), row.documentBody);
        EXPECT_EQ(r.selfSufficientColumnExtraction(), row.selfSufficient);
        EXPECT_EQ(r.requiresConfirmedEmptyDraft(), row.confirmEmpty);
        // Both profiles start from the default; one receives the reader's overrides, the other the
        // row's edit. Comparing them whole catches a field that the record sets and the row does
        // not list. An override that repeats a default value stays invisible this way, which is
        // why Coda's is checked on the raw record after the loop.
        AppBehaviorProfile laid;
        laid.applyOverrides(r.behaviorOverrides());
        AppBehaviorProfile expected;
        row.edit(expected);
        EXPECT_EQ(laid, expected);
    }
    // Coda's record names a field at its default value: laid over the Electron record it wins.
    EXPECT_EQ(reader("CodaContextProvider").behaviorOverrides().caret.snapToWhitespaceTail, false);
}

// The readers of chats, mail and social sites tell who wrote each line; the readers of documents
// hand on text that names nobody, and so does every reader that does not say otherwise.
TEST(ContextReaderRecords, OnlyTheReadersOfConversationsDecideWhoSpeaks) {
    // The exceptions are listed by name and every other reader must decide speakers. A new reader
    // therefore fails here until it either says so itself or is added to this set.
    const std::set<std::string> documents = {"NotionContextProvider", "ObsidianContextProvider", "CodaContextProvider",
                                             "GoogleDocsContextProvider"};
    for (const auto& r : Registry::providers())
        EXPECT_EQ(r.decidesSpeakers(), !documents.contains(std::string(r.name()))) << r.name();
    // A minimal reader that defines only extraction and formatting, so decidesSpeakers is answered
    // by the base class.
    struct Bare final : AppContextProvider {
        Bare() : AppContextProvider("Bare") {}
        std::string extractContext(const Element&, const Element&, const platform::Rect&) const override { return {}; }
        std::string formatContext(std::string_view raw) const override { return std::string(raw); }
    };
    EXPECT_FALSE(Bare().decidesSpeakers());
}

// The final profile is the sum of the layers: Electron or browser base, document base, the
// reader's record, the application's own record. A later layer wins, and the checks pick fields
// that show which layer spoke last.
TEST(ContextReaderRecords, ProfileLayering) {
    using Registry::profile;
    EXPECT_EQ(profile(std::nullopt), AppBehaviorProfile());
    // With no identifier, host or title there is nothing to select a layer, so the four-argument
    // form also gives the plain default.
    EXPECT_EQ(profile(std::nullopt, std::nullopt, std::nullopt, std::nullopt), AppBehaviorProfile());

    // Obsidian and Coda: Electron snaps to the whitespace tail, the later layers turn it off.
    EXPECT_FALSE(profile("md.obsidian").caret.snapCaretToWhitespaceTail);
    const auto coda = profile("com.superhuman.CodaApp.Desktop");
    EXPECT_FALSE(coda.caret.snapCaretToWhitespaceTail);
    EXPECT_TRUE(coda.caret.tolerateCaretLagTail);            // Electron
    EXPECT_TRUE(coda.placeholder.placeholderRules.empty());  // document base
    EXPECT_TRUE(coda.caret.usesDiffTracker);                 // reader

    // Notion desktop: Electron, document base, reader. Notion in Chrome: browser base, reader.
    const auto notionDesktop = profile("notion.id");
    EXPECT_EQ(notionDesktop.apply.correctionWritePreference, CorrectionWritePreference::selectAllRetype);
    EXPECT_TRUE(notionDesktop.placeholder.placeholderRules.empty());
    EXPECT_TRUE(notionDesktop.apply.richReplaceViaNotionWebData);
    // The host selects Notion's reader while the identifier still selects the browser base. The
    // reader's layer is therefore the same as on the desktop but lies on another base: native
    // writing instead of selectAllRetype, and three placeholder rules instead of none.
    const auto notionPage = profile("com.google.Chrome", std::nullopt, "acme.notion.so", std::nullopt);
    EXPECT_EQ(notionPage.apply.correctionWritePreference, CorrectionWritePreference::native);
    EXPECT_EQ(notionPage.placeholder.placeholderRules.size(), 3u);
    EXPECT_TRUE(notionPage.apply.richReplaceViaNotionWebData);
    EXPECT_TRUE(notionPage.rendering.paintLoadingLabelAtSynthCaret);

    // Gmail in a browser: the browser base, then Gmail's layer.
    const auto gmail = profile("com.google.Chrome", "mail.google.com", "Inbox");
    EXPECT_TRUE(gmail.apply.emptyComposerPasteAtCaret);
    EXPECT_FALSE(gmail.proactive.requiresSettleConfirmation);
    // Gmail's own row does not set this field, so a true value shows that the browser base lies
    // underneath.
    EXPECT_TRUE(gmail.rendering.paintLoadingLabelAtSynthCaret);

    // Telegram: its reader and its per-application record.
    const auto telegram = profile("org.telegram.desktop");
    // Both values also stand in the Telegram reader's row of the record table, so the two layers
    // agree on this identifier.
    EXPECT_TRUE(telegram.textExtraction.skipExpensiveTextFallbacks);
    EXPECT_EQ(telegram.apply.correctionWritePreference, CorrectionWritePreference::ranged);

    // A browser's variant build gets the browser base through the prefix rule, in any case.
    const auto beta = profile("com.google.Chrome.beta");
    EXPECT_EQ(beta, profile("COM.GOOGLE.CHROME.BETA"));
    // The variant adds only a suffix to a known browser identifier, so it must end up with the
    // very same profile, not merely a similar one.
    EXPECT_EQ(beta, profile("com.google.Chrome"));
    EXPECT_EQ(beta.placeholder.placeholderRules.size(), 3u);
    // The word "Browser" inside an identifier is not enough: without a known browser identifier in
    // front, the default profile remains.
    EXPECT_EQ(profile("com.example.Browserish"), AppBehaviorProfile());
}

}  // namespace context_reader_registry_tests
