#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"

#include <map>
#include <unordered_set>

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace AppContextRegistry {

namespace {

using Overrides = profiles::AppBehaviorProfile::Overrides;

// The readers that serve web hosts, taken from the one ordered reader list. Readers without web
// hosts (the native chat, mail and document readers) take no part in host tests or site domains.
const std::vector<DeclaredHosts>& hostTable() {
    static const std::vector<DeclaredHosts> table = [] {
        std::vector<DeclaredHosts> out;
        for (const auto& reader : providers())
            if (!reader.supportedHosts.empty()) out.push_back({reader.name, reader.supportedHosts});
        return out;
    }();
    return table;
}

const std::unordered_set<std::string_view>& knownElectronBundleIDs() {
    static const std::unordered_set<std::string_view> table{
        "com.hnc.Discord",      "com.hnc.DiscordCanary", "com.hnc.DiscordPTB",
        "com.tinyspeck.slackmacgap", "org.whispersystems.signal-desktop", "notion.id",
        "com.microsoft.teams2", "com.microsoft.teams",   "md.obsidian",
        "com.superhuman.CodaApp.Desktop", "com.readdle.SparkDesktop.appstore", "com.readdle.SparkDesktop",
    };
    return table;
}

Overrides makeElectron() {
    Overrides o;
    o.textExtraction.skipExpensiveFallbacks = true;
    o.caret.snapToWhitespaceTail = true;
    o.caret.tolerateLagTail = true;
    o.paragraph.snapTrailingBlankLineOvershoot = true;
    o.draftReconcile.normalizeForTypedAhead = true;
    o.visibility.latestMessagePolicy = profiles::LatestMessageVisibilityPolicy::jumpButtonOrCollapsedRows;
    o.apply.correctionWritePreference = profiles::CorrectionWritePreference::selectAllRetype;
    return o;
}

Overrides makeDocumentBase() {
    Overrides o;
    o.placeholder.rules = profiles::PlaceholderRules{};  // no placeholder rule applies in documents
    return o;
}

Overrides makeBrowserBase() {
    Overrides o;
    o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder, profiles::PlaceholderRule::valueMirrorsDescription,
                                           profiles::PlaceholderRule::trailingNewlineChromeUnlessBlankBlock};
    o.rendering.paintLoadingLabelAtSynthCaret = true;
    return o;
}

std::map<std::string, Overrides, std::less<>> makePerApp() {
    std::map<std::string, Overrides, std::less<>> m;
    auto ranged = [](Overrides& o) { o.apply.correctionWritePreference = profiles::CorrectionWritePreference::ranged; };
    m["org.mozilla.firefox"].caret.axValueDropsBlockNewlines = true;
    m["org.mozilla.nightly"].caret.axValueDropsBlockNewlines = true;
    m["com.operasoftware.Opera"].textExtraction.enableEnhancedAX = true;
    ranged(m["ru.keepcoder.Telegram"]);
    ranged(m["org.telegram.desktop"]);
    ranged(m["com.tdesktop.Telegram"]);
    m["com.apple.Notes"].apply.nativePasteReplace = true;
    {
        auto& o = m["com.apple.TextEdit"];
        o.apply.nativePasteReplace = true;
        o.apply.listMarkerBodyOnlyReplace = true;
    }
    {
        auto& o = m["com.microsoft.Word"];
        o.textExtraction.enableEnhancedAX = true;
        o.apply.nativePasteReplace = true;
    }
    for (const char* pages : {"com.apple.Pages", "com.apple.iWork.Pages"}) {
        auto& o = m[pages];
        o.textExtraction.enableEnhancedAX = true;
        o.apply.richDocumentPasteReplace = true;
    }
    {
        auto& o = m["net.shinyfrog.bear"];
        o.caret.axOffsetCountsStrippedWidgets = true;
        o.apply.blockChromeParagraphReplace = true;
    }
    {
        auto& o = m["md.obsidian"];
        o.llm.markdownSurface = true;
        o.caret.snapToWhitespaceTail = false;
        o.caret.appendSpaceAtNewlineEnd = false;
        o.caret.usesDiffTracker = true;
        o.caret.axCaretInRawValueSpace = true;
        o.caret.followsAXCaretAcrossParagraphs = false;
        o.apply.markdownClipboardTransplant = true;
    }
    {
        auto& o = m["com.tinyspeck.slackmacgap"];
        o.caret.axValueSplitsInlineEmoji = true;
        o.caret.axOffsetExcludesNewlines = true;
        o.rendering.paintLoadingLabelAtSynthCaret = true;
    }
    for (const char* discord : {"com.hnc.Discord", "com.hnc.DiscordCanary", "com.hnc.DiscordPTB"})
        m[discord].caret.axOffsetExcludesNewlines = true;
    return m;
}

}  // namespace

std::span<const DeclaredHosts> declaredWebHosts() { return hostTable(); }

bool hostMatches(std::string_view loweredHost, std::string_view entry) {
    if (loweredHost == entry) return true;
    return loweredHost.size() > entry.size() && loweredHost.ends_with(entry) &&
           loweredHost[loweredHost.size() - entry.size() - 1] == '.';
}

bool hasProviderForHost(std::string_view host) {
    if (host.empty()) return false;
    const std::string lowered = platform::Text::lowercased(host);
    for (const auto& reader : hostTable())
        for (auto entry : reader.hosts)
            if (hostMatches(lowered, entry)) return true;
    return false;
}

std::optional<std::string> siteDomain(std::string_view host) {
    const std::string lowered = platform::Text::lowercased(host);
    if (lowered.empty()) return std::nullopt;
    std::optional<std::string_view> best;
    for (const auto& reader : hostTable())
        for (auto entry : reader.hosts)
            if (hostMatches(lowered, entry) && (!best || entry.size() > best->size())) best = entry;
    if (!best) return std::nullopt;
    return std::string(*best);
}

bool appIsBrowser(std::optional<std::string_view> bundleID) {
    return bundleID.has_value() && profiles::AppAllowlistConfig::matches(*bundleID, profiles::AppAllowlistConfig::defaultBrowserBundleIDs());
}

bool isElectronApp(std::optional<std::string_view> bundleID) {
    if (!bundleID || bundleID->empty()) return false;
    return knownElectronBundleIDs().contains(*bundleID);
}

const Overrides& electronOverrides() {
    static const Overrides o = makeElectron();
    return o;
}

const Overrides& documentBaseOverrides() {
    static const Overrides o = makeDocumentBase();
    return o;
}

const Overrides& browserBaseOverrides() {
    static const Overrides o = makeBrowserBase();
    return o;
}

const Overrides* perAppOverrides(std::string_view bundleID) {
    static const auto table = makePerApp();
    auto it = table.find(bundleID);
    return it == table.end() ? nullptr : &it->second;
}

profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                           std::optional<std::string_view> windowTitle) {
    profiles::AppBehaviorProfile p;
    if (isElectronApp(bundleID)) p.applyOverrides(electronOverrides());
    if (bundleID) {
        if (profiles::AppAllowlistConfig::documentBundleIDs().contains(*bundleID)) p.applyOverrides(documentBaseOverrides());
        if (appIsBrowser(bundleID)) p.applyOverrides(browserBaseOverrides());
    }
    // The chosen context reader's record is laid here once the readers exist.
    if (bundleID) {
        if (const auto* own = perAppOverrides(*bundleID)) p.applyOverrides(*own);
    }
    return p;
}

}  // namespace AppContextRegistry

}  // namespace marlow::context
