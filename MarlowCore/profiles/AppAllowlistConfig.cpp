/*
 * Decides which applications and browser pages are served, by testing bundle identifiers, page
 * hosts and window titles against tables. Small built-in tables feed the allowed and denied
 * unions, and these are copied into the default config. The tests then read the object's own sets,
 * except for the document and e-mail hosts, which come straight from the static tables. Browsers
 * pass isAllowed as whole applications, so the page itself still has to be judged by
 * isAllowedInBrowser.
 */
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"

#include "MarlowCore/profiles/WebHosts.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::profiles {

namespace {

using StringSet = AppAllowlistConfig::StringSet;
using StringList = AppAllowlistConfig::StringList;

// Takes pointers because an initializer_list cannot hold references. The strings are copied, and
// an identifier found in several tables ends up in the result once.
StringSet unionOf(std::initializer_list<const StringSet*> sets) {
    StringSet out;
    for (const auto* s : sets) out.insert(s->begin(), s->end());
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// An empty identifier counts as missing, so the tests below treat both alike.
bool isPresent(std::optional<std::string_view> s) { return s.has_value() && !s->empty(); }

}  // namespace

// Function-local statics: built once, thread-safe on first use, never changed afterwards.

const StringSet& AppAllowlistConfig::messagingBundleIDs() {
    // Write entries in their exact case: isAllowed looks them up without lower-casing or the
    // family rule, so "com.microsoft.teams" does not cover "com.microsoft.teams2".
    static const StringSet table{
        "net.whatsapp.WhatsApp", "net.whatsapp.WhatsAppSMB", "com.tinyspeck.slackmacgap", "ru.keepcoder.Telegram",
        "org.telegram.desktop",  "com.tdesktop.Telegram",    "com.hnc.Discord",           "com.hnc.DiscordCanary",
        "com.hnc.DiscordPTB",    "com.apple.MobileSMS",      "com.microsoft.teams2",      "com.microsoft.teams",
        "org.whispersystems.signal-desktop",
    };
    return table;
}

const StringSet& AppAllowlistConfig::emailBundleIDs() {
    static const StringSet table{
        "com.apple.mail",
        "com.microsoft.Outlook",
        "com.readdle.SparkDesktop.appstore",
        "com.readdle.SparkDesktop",
    };
    return table;
}

const StringSet& AppAllowlistConfig::documentBundleIDs() {
    static const StringSet table{
        "com.microsoft.Word", "com.apple.Pages", "com.apple.iWork.Pages", "notion.id",
        "com.apple.TextEdit", "com.apple.Notes", "md.obsidian",           "net.shinyfrog.bear",
        "com.superhuman.CodaApp.Desktop",
    };
    return table;
}

const StringSet& AppAllowlistConfig::defaultBrowserBundleIDs() {
    // "com.google.Chrome" also covers "com.google.Chrome.canary" through the dot rule, but
    // "com.apple.Safari" does not cover "com.apple.SafariTechnologyPreview", which needs its own
    // entry.
    static const StringSet table{
        "com.apple.Safari",       "com.apple.SafariTechnologyPreview", "com.google.Chrome",
        "com.brave.Browser",      "org.mozilla.firefox",               "org.mozilla.nightly",
        "com.microsoft.edgemac",  "com.operasoftware.Opera",           "com.vivaldi.Vivaldi",
        "com.kagi.kagimacOS",     "com.duckduckgo.macos.browser",      "ai.perplexity.comet",
        "org.chromium.Chromium",  "company.thebrowser.Browser",
    };
    return table;
}

const StringSet& AppAllowlistConfig::terminalBundleIDs() {
    static const StringSet table{
        "com.apple.Terminal", "com.googlecode.iterm2",  "dev.warp.Warp-Stable", "dev.warp.Warp-Preview",
        "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "org.alacritty",       "com.github.wez.wezterm",
        "co.zeit.hyper",      "org.tabby",              "com.raphaelamorim.rio",
    };
    return table;
}

const StringSet& AppAllowlistConfig::ideBundleIDs() {
    // "com.jetbrains" and "org.eclipse" are family prefixes: the match covers every identifier
    // that continues with ".".
    static const StringSet table{
        "com.microsoft.VSCode",      "com.microsoft.VSCodeInsiders", "com.visualstudio.code.oss",
        "com.vscodium",              "com.todesktop.230313mzl4w4u92", "com.exafunction.windsurf",
        "com.jetbrains",             "com.google.android.studio",    "com.apple.dt.Xcode",
        "dev.zed.Zed",               "dev.zed.Zed-Preview",          "dev.zed.Zed-Nightly",
        "com.sublimetext",           "com.panic.Nova",               "com.barebones.bbedit",
        "com.macromates.TextMate",   "com.github.atom",              "org.gnu.Emacs",
        "org.vim.MacVim",            "org.eclipse",                  "org.netbeans",
        "org.qt-project.qtcreator",  "org.rstudio.RStudio",          "com.microsoft.visual-studio",
    };
    return table;
}

const StringSet& AppAllowlistConfig::defaultAllowedBundleIDs() {
    // Calling the table functions builds each source before the union reads it. Browsers are left
    // out because isAllowed accepts them through their own set.
    static const StringSet table = unionOf({&messagingBundleIDs(), &emailBundleIDs(), &documentBundleIDs()});
    return table;
}

const StringSet& AppAllowlistConfig::defaultDeniedBundleIDs() {
    static const StringSet table = unionOf({&terminalBundleIDs(), &ideBundleIDs()});
    return table;
}

const StringList& AppAllowlistConfig::defaultBrowserTitleKeywords() {
    // The leading space in " r/" keeps words that end in r before a slash, such as
    // "editor/viewer", from matching.
    static const StringList table{
        "gmail",
        "outlook",
        "yahoo",
        "google docs",
        std::string(WebHosts::googleDocsTitleWord),
        "reddit",
        " r/",
        "twitter",
        std::string(WebHosts::x),
        "linkedin",
        "facebook",
        "messenger",
    };
    return table;
}

const StringSet& AppAllowlistConfig::defaultSignInHostLabels() {
    static const StringSet table{
        "login", "logon", "signin", "sign-in", "signon", "sign-on", "account", "accounts", "auth", "oauth", "sso", "idp",
    };
    return table;
}

const StringList& AppAllowlistConfig::documentBrowserHosts() {
    // Searched as substrings of the lower-cased host, so an entry also matches its subdomains and
    // must itself be lower-case.
    static const StringList table{
        std::string(WebHosts::googleDocs),
        std::string(WebHosts::notion),
        std::string(WebHosts::notionSite),
    };
    return table;
}

const StringList& AppAllowlistConfig::emailBrowserHosts() {
    static const StringList table{
        std::string(WebHosts::gmail),
        std::string(WebHosts::yahooMail),
        std::string(WebHosts::outlookLive),
        std::string(WebHosts::outlookOffice),
        std::string(WebHosts::outlookOffice365),
    };
    return table;
}

const AppAllowlistConfig& AppAllowlistConfig::defaultConfig() {
    // Designated initializers must follow the member order of the struct. The tables are copied,
    // so changing a copy of this config leaves them intact.
    static const AppAllowlistConfig config{
        .allowedBundleIDs = defaultAllowedBundleIDs(),
        .browserBundleIDs = defaultBrowserBundleIDs(),
        .browserTitleKeywords = defaultBrowserTitleKeywords(),
        .deniedBundleIDs = defaultDeniedBundleIDs(),
        .signInHostLabels = defaultSignInHostLabels(),
    };
    return config;
}

bool AppAllowlistConfig::matches(std::string_view bundleID, const StringSet& entries) {
    const std::string id = platform::Text::lowercased(bundleID);
    for (const auto& raw : entries) {
        const std::string entry = platform::Text::lowercased(raw);
        if (id == entry) return true;
        // The size test must come first, so that the index lies inside id. With the entry
        // "com.jetbrains" (13 characters), "com.jetbrains.rider" has a dot at index 13 and
        // matches, while "com.jetbrainsx" has an x there and does not.
        if (id.size() > entry.size() && id[entry.size()] == '.' && startsWith(id, entry)) return true;
    }
    return false;
}

bool AppAllowlistConfig::isDenied(std::optional<std::string_view> bundleID) const {
    return isPresent(bundleID) && matches(*bundleID, deniedBundleIDs);
}

bool AppAllowlistConfig::isBrowser(std::optional<std::string_view> bundleID) const {
    return isPresent(bundleID) && matches(*bundleID, browserBundleIDs);
}

bool AppAllowlistConfig::isBrowserBundleID(std::string_view bundleID) const {
    return matches(bundleID, browserBundleIDs);
}

bool AppAllowlistConfig::isAllowed(std::optional<std::string_view> bundleID) const {
    if (!isPresent(bundleID)) return false;
    // Denial is tested before both ways of being accepted, so an identifier in conflicting sets is
    // refused.
    if (matches(*bundleID, deniedBundleIDs)) return false;
    if (allowedBundleIDs.contains(*bundleID)) return true;
    return matches(*bundleID, browserBundleIDs);
}

bool AppAllowlistConfig::isAllowedInBrowser(std::optional<std::string_view> bundleID, std::string_view windowTitle,
                                            std::optional<std::string_view> host,
                                            HostHasReader hostHasReader) const {
    // Anything that is not a browser, a missing identifier included, answers true, so this test
    // narrows isAllowed and cannot replace it.
    if (!isPresent(bundleID) || !matches(*bundleID, browserBundleIDs)) return true;
    if (host) {
        const std::string lowered = platform::Text::lowercased(*host);
        // A non-empty host settles the answer alone, and the title is then ignored. An absent or
        // empty host falls through to the title keywords.
        if (!lowered.empty()) {
            for (const auto& known : documentBrowserHosts())
                if (lowered.find(known) != std::string::npos) return true;
            for (const auto& known : emailBrowserHosts())
                if (lowered.find(known) != std::string::npos) return true;
            // Without a reader test, a host outside both lists is refused.
            return hostHasReader != nullptr && hostHasReader(lowered);
        }
    }
    const std::string title = platform::Text::lowercased(windowTitle);
    for (const auto& keyword : browserTitleKeywords)
        if (platform::Text::contains(title, keyword)) return true;
    return false;
}

bool AppAllowlistConfig::isSignInSurface(std::optional<std::string_view> host) const {
    if (!host) return false;
    const std::string lowered = platform::Text::lowercased(*host);
    if (lowered.empty()) return false;
    // Dropping empty pieces means a trailing dot, as in "login.example.com.", still gives three
    // labels.
    const auto labels = platform::Text::components(lowered, ".", platform::Text::EmptyPieces::omit);
    if (labels.size() <= 2) return false;
    // The last two labels are never tested: "login.example.com" is a sign-in page through its
    // first label, while "login.com" is not. Labels are compared whole, so "mylogin.example.com"
    // does not match either.
    for (std::size_t i = 0; i + 2 < labels.size(); ++i)
        if (signInHostLabels.contains(labels[i])) return true;
    return false;
}

}  // namespace marlow::profiles
