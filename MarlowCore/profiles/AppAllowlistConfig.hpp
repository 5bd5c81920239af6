#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace marlow::profiles {

// Which applications the assistant serves, which are web browsers (judged page by page), which
// are never served (terminals and code editors), and which web pages are sign-in pages.
struct AppAllowlistConfig {
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
    using StringList = std::vector<std::string>;

    // Served applications; exact, case-sensitive membership.
    StringSet allowedBundleIDs;
    // Web browsers; tested with the bundle-identifier match.
    StringSet browserBundleIDs;
    // Words that, in a browser window's title, show a served web application when no page host
    // is available. Used as stored: only the title is lower-cased.
    StringList browserTitleKeywords;
    // Applications never served; tested with the bundle-identifier match.
    StringSet deniedBundleIDs;
    // Host labels that mark a sign-in page; exact membership.
    StringSet signInHostLabels;

    bool operator==(const AppAllowlistConfig&) const = default;

    // The built-in allowlist.
    static const AppAllowlistConfig& defaultConfig();

    // Built-in tables, built once on first use.
    static const StringSet& messagingBundleIDs();
    static const StringSet& emailBundleIDs();
    static const StringSet& documentBundleIDs();
    static const StringSet& defaultBrowserBundleIDs();
    static const StringSet& terminalBundleIDs();
    static const StringSet& ideBundleIDs();
    // messaging ∪ e-mail ∪ document.
    static const StringSet& defaultAllowedBundleIDs();
    // terminals ∪ code editors.
    static const StringSet& defaultDeniedBundleIDs();
    static const StringList& defaultBrowserTitleKeywords();
    static const StringSet& defaultSignInHostLabels();
    static const StringList& documentBrowserHosts();
    static const StringList& emailBrowserHosts();

    // The bundle-identifier match: the identifier, lower-cased, equals a lower-cased entry or
    // begins with one followed by "." (so "com.jetbrains" covers the whole family).
    static bool matches(std::string_view bundleID, const StringSet& entries);

    bool isDenied(std::optional<std::string_view> bundleID) const;
    bool isBrowser(std::optional<std::string_view> bundleID) const;
    bool isBrowserBundleID(std::string_view bundleID) const;
    bool isAllowed(std::optional<std::string_view> bundleID) const;
    // Whether some context reader serves a lower-cased page host. Profiles sit below the context
    // readers, so the caller hands in the registry's test.
    using HostHasReader = bool (*)(std::string_view loweredHost);
    // Whether a browser tab may be served; true for anything that is not a browser.
    bool isAllowedInBrowser(std::optional<std::string_view> bundleID, std::string_view windowTitle,
                            std::optional<std::string_view> host, HostHasReader hostHasReader) const;
    bool isSignInSurface(std::optional<std::string_view> host) const;
};

}  // namespace marlow::profiles
