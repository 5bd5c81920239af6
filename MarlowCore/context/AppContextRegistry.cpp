/*
 * Answers questions about the focused application through the reader that the lookup finds, and
 * composes its behaviour profile from layered override records. `registerBundle` fills the
 * Electron cache and `isElectronApp` only reads it, so a bundle outside the known table must be
 * registered before `profile` can include the Electron record. Tables and records are built on
 * first use in function-local statics and only read afterwards, so threads share them without a
 * lock. The Electron cache is the state that changes, and its mutex guards it.
 */
#include "MarlowCore/context/AppContextRegistry.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace AppContextRegistry {

namespace {

namespace Text = platform::Text;
using Overrides = profiles::AppBehaviorProfile::Overrides;

const platform::Log& log() {
    static const platform::Log instance("context");
    return instance;
}

// Identifiers answered without registration or a look at the disk. The match is exact, including
// case. The keys are views of string literals, so they stay valid for the whole run; an entry must
// not be a view of a temporary string.
const std::unordered_set<std::string_view>& knownElectronBundleIDs() {
    static const std::unordered_set<std::string_view> table{
        "com.hnc.Discord",      "com.hnc.DiscordCanary", "com.hnc.DiscordPTB",
        "com.tinyspeck.slackmacgap", "org.whispersystems.signal-desktop", "notion.id",
        "com.microsoft.teams2", "com.microsoft.teams",   "md.obsidian",
        "com.superhuman.CodaApp.Desktop", "com.readdle.SparkDesktop.appstore", "com.readdle.SparkDesktop",
    };
    return table;
}

// Bundles examined for the Electron framework: one answer per identifier for the whole process.
struct ElectronCache {
    // Held for every access to `answers`, reads included, since an insertion may be rebalancing
    // the tree at the same time.
    std::mutex mutex;
    // The transparent `std::less<>` lets a `string_view` be looked up without building a string
    // first.
    std::map<std::string, bool, std::less<>> answers;
};

ElectronCache& electronCache() {
    static ElectronCache cache;
    return cache;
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

// The empty rule set is a stated value, so it replaces the rules in force. Leaving the field unset
// would let them stand.
Overrides makeDocumentBase() {
    Overrides o;
    o.placeholder.rules = profiles::PlaceholderRules{};  // no placeholder rule applies in documents
    return o;
}

// Applied after the document base, so for an application that is both, these three rules replace
// the empty set.
Overrides makeBrowserBase() {
    Overrides o;
    o.placeholder.rules = profiles::PlaceholderRules{profiles::PlaceholderRule::valueMirrorsPlaceholder,
                                                     profiles::PlaceholderRule::valueMirrorsDescription,
                                                     profiles::PlaceholderRule::trailingNewlineChromeUnlessBlankBlock};
    o.rendering.paintLoadingLabelAtSynthCaret = true;
    return o;
}

// Indexing the map creates an empty record on first mention, so an application listed here states
// only the fields it changes. These records are applied last in `profile` and therefore also beat
// the reader's own record.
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
    // Both identifiers get equal but separate records; a change meant for one of them has to leave
    // this loop.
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
        // The explicit false is needed: this identifier is in the Electron table, and the Electron
        // record has already set the field to true. Without this line true could remain.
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

// Returns -1 for anything but a hexadecimal digit, so callers must test the sign before doing
// arithmetic with the result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A bundle location as a file path: a "file://" URL loses its scheme and host and is
// percent-decoded; anything else is taken as a path.
std::filesystem::path bundlePath(std::string_view location) {
    constexpr std::string_view scheme = "file://";
    if (!location.starts_with(scheme)) return std::filesystem::path(std::string(location));
    std::string_view rest = location.substr(scheme.size());
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Decodes only a percent sign followed by two hexadecimal digits: "%20" gives 2 * 16 + 0 =
        // 32, a space. The bounds test comes first so that a "%" near the end is not read past; an
        // incomplete or malformed escape is kept as it stands. Bytes are decoded singly, so a
        // multi-byte UTF-8 character is rebuilt from its successive escapes.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    return std::filesystem::path(decoded);
}

}  // namespace

// Runs the full lookup, so a caller that also needs the reader should call `provider` once and
// test the pointer.
bool hasProvider(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                 std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
    return provider(bundleID, bundleURL, host, windowTitle) != nullptr;
}

bool formatsDocumentBody(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                         std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
    const auto* reader = provider(bundleID, bundleURL, host, windowTitle);
    return reader && reader->formatsDocumentBody();
}

// Runs the host pass alone. Unlike `hasProvider`, it never falls back to a bundle identifier or a
// title.
bool hasProviderForHost(std::string_view host) {
    if (host.empty()) return false;
    const std::string lowered = loweredForMatching(host);
    for (const auto& reader : providers())
        if (reader.matchesLoweredHost(lowered)) return true;
    return false;
}

// Goes by bundle identifier alone, not through `provider`, so the page open in a browser has no
// influence here. The bundle location is ignored.
std::string formatContext(std::string_view text, std::optional<std::string_view> bundleID, std::optional<std::string_view>) {
    for (const auto& reader : providers())
        if (reader.supports(bundleID)) return reader.formatContext(text);
    return std::string(text);
}

bool draftIsAutoMention(std::string_view draft, std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                        std::optional<std::string_view> windowTitle, const veilo::AXSourceElementPtr& focused) {
    const auto* reader = provider(bundleID, host, windowTitle);
    return reader && reader->draftIsAutoMention(draft, focused);
}

std::optional<std::string> autoMentionPrefix(std::string_view draft, std::optional<std::string_view> bundleID,
                                             std::optional<std::string_view> host, std::optional<std::string_view> windowTitle,
                                             const veilo::AXSourceElementPtr& focused) {
    const auto* reader = provider(bundleID, host, windowTitle);
    if (!reader) return std::nullopt;
    return reader->autoMentionPrefix(draft, focused);
}

std::optional<std::string> siteDomain(std::string_view host) {
    const std::string lowered = loweredForMatching(host);
    if (lowered.empty()) return std::nullopt;
    // Points at an entry inside a reader's host list, which must therefore outlive the loops:
    // `supportedHosts()` has to return a reference to lasting storage, not a temporary.
    const std::string* best = nullptr;
    // All readers are searched, not just up to the first match, because a more specific host may
    // come later: if both "example.com" and "docs.example.com" are listed, "docs.example.com" wins
    // for a page under it. Between entries of equal length the first found stays.
    for (const auto& reader : providers())
        for (const auto& entry : reader.supportedHosts())
            if (hostMatches(lowered, entry) && (!best || entry.size() > best->size())) best = &entry;
    if (!best) return std::nullopt;
    return *best;
}

// Invisible characters go before the trim because they can hide a space at the end: "Slack", a
// space and a left-to-right mark becomes "Slack " and then "slack". Trimming first would leave
// that space in place.
std::string normalizeAppName(std::string_view name) {
    std::string visible;
    visible.reserve(name.size());
    for (char32_t c : Text::scalars(name)) {
        if (Text::isDefaultIgnorable(c) || Text::isControl(c)) continue;
        visible += Text::toUTF8(c);
    }
    return Text::lowercased(Text::trimmed(visible, Text::CharacterSet::whitespaces));
}

bool appIsBrowser(std::optional<std::string_view> bundleID) {
    if (!bundleID) return false;
    // The allowlist's rule (equal ignoring case, or the entry followed by "."), with the entries
    // lower-cased once: this runs on every profile composition.
    static const std::vector<std::string> browsers = [] {
        std::vector<std::string> out;
        for (const auto& entry : profiles::AppAllowlistConfig::defaultBrowserBundleIDs()) out.push_back(Text::lowercased(entry));
        return out;
    }();
    const std::string id = loweredForMatching(*bundleID);
    // The dot keeps an entry from matching a longer word: "org.example.web" covers
    // "org.example.web.beta" but not "org.example.webmail". The size test must precede the index,
    // which would otherwise run past a shorter identifier.
    for (const auto& entry : browsers)
        if (id == entry || (id.size() > entry.size() && id[entry.size()] == '.' && id.starts_with(entry))) return true;
    return false;
}

// Never touches the disk. An identifier that is neither known nor registered yet reads as false,
// so the answer can turn true later, once `registerBundle` has run.
bool isElectronApp(std::optional<std::string_view> bundleID) {
    if (!bundleID || bundleID->empty()) return false;
    if (knownElectronBundleIDs().contains(*bundleID)) return true;
    auto& cache = electronCache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.answers.find(*bundleID);
    return it != cache.answers.end() && it->second;
}

// Checks the cache, tests the disk unlocked, then stores. Two threads may both do the disk test
// for a new identifier, but only one answer is kept. The known table is not consulted, so the
// cached and logged answer describes only what was found on disk.
void registerBundle(std::optional<std::string_view> bundleURL, std::optional<std::string_view> bundleID) {
    if (!bundleID || bundleID->empty()) return;
    auto& cache = electronCache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.answers.contains(*bundleID)) return;
    }
    // The file test runs outside the lock: readers on other threads never wait for the disk.
    bool electron = false;
    // Without a location the answer stored is false, and it stands for the rest of the process, so
    // the first call for an identifier should carry the location.
    if (bundleURL && !bundleURL->empty()) {
        // The `error_code` form makes a failed test, such as a folder that may not be read, count
        // as not Electron instead of throwing.
        std::error_code error;
        electron = std::filesystem::exists(bundlePath(*bundleURL) / "Contents/Frameworks/Electron Framework.framework", error);
    }
    {
        std::lock_guard lock(cache.mutex);
        // A concurrent registration of the same bundle may have stored first; the first answer stays.
        if (!cache.answers.emplace(std::string(*bundleID), electron).second) return;
    }
    // Reached only by the call that stored the answer, so an identifier is logged at most once per
    // process.
    log().log("electron check: %{public}s → %{public}s", std::string(*bundleID), std::string(electron ? "YES (Electron)" : "no (native)"));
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

// The identifier must match exactly, including case. The map does not change after it is built, so
// the returned pointer stays valid and callers may keep it.
const Overrides* perAppOverrides(std::string_view bundleID) {
    static const auto table = makePerApp();
    auto it = table.find(bundleID);
    return it == table.end() ? nullptr : &it->second;
}

// The order of the steps is the precedence. For "com.tinyspeck.slackmacgap" the Electron record
// comes first, then that of the reader found, if any, and last its own, which sets
// `axOffsetExcludesNewlines`. Moving a step changes which record wins wherever two state the same
// field.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                                     std::optional<std::string_view> windowTitle) {
    profiles::AppBehaviorProfile p;
    if (isElectronApp(bundleID)) p.applyOverrides(electronOverrides());
    if (bundleID) {
        if (profiles::AppAllowlistConfig::documentBundleIDs().contains(*bundleID)) p.applyOverrides(documentBaseOverrides());
        if (appIsBrowser(bundleID)) p.applyOverrides(browserBaseOverrides());
    }
    // The lookup prefers the host, so in a browser the site's reader refines the browser base. The
    // application's own record still follows: Firefox keeps `axValueDropsBlockNewlines` on every
    // site.
    if (const auto* reader = provider(bundleID, host, windowTitle)) p.applyOverrides(reader->behaviorOverrides());
    if (bundleID) {
        if (const auto* own = perAppOverrides(*bundleID)) p.applyOverrides(*own);
    }
    return p;
}

profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view>,
                                     std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
    return profile(bundleID, host, windowTitle);
}

}  // namespace AppContextRegistry

}  // namespace marlow::context
