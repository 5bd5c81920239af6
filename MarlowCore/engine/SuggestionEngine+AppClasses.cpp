/*
 * Sorts an application into chat, mail or document writing by its bundle id, with the browser host
 * and window title as further evidence for web apps. For mail and documents a bundle id in the
 * matching list settles the question first. Failing that, the mail test reads the host and then
 * the title, but for browsers only, while the document test goes by the host alone. The answers
 * are independent, so one application can count as both chat and mail.
 */
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine {

namespace Text = platform::Text;

namespace {

bool isBrowser(std::optional<std::string_view> bundleID) {
    return bundleID && !bundleID->empty() &&
           profiles::AppAllowlistConfig::matches(*bundleID, profiles::AppAllowlistConfig::defaultConfig().browserBundleIDs);
}

// Case-sensitive substring test, so callers lowercase the host first; an entry also matches inside
// a longer host name.
bool containsAny(std::string_view text, const std::vector<std::string>& entries) {
    for (const auto& e : entries)
        if (text.find(e) != std::string_view::npos) return true;
    return false;
}

}  // namespace

bool SuggestionEngine::isChatApp(std::string_view, std::optional<std::string_view> bundleID) {
    // Every application with a reader of its own counts, mail clients and document apps included.
    for (const auto& reader : context::AppContextRegistry::providers())
        if (reader.supports(bundleID)) return true;
    // The readers are asked before this because supports accepts an absent bundle id; the set
    // lookup below needs a real one.
    if (!bundleID) return false;
    return profiles::AppAllowlistConfig::messagingBundleIDs().contains(*bundleID);
}

bool SuggestionEngine::isEmailApp(std::optional<std::string_view> bundleID, std::optional<std::string_view> browserHost,
                                  std::optional<std::string_view> windowTitle) {
    if (bundleID && profiles::AppAllowlistConfig::emailBundleIDs().contains(*bundleID)) return true;
    if (!isBrowser(bundleID)) return false;
    // A known host decides; the title only stands in when the host could not be read.
    if (browserHost) {
        // A host that was read but is not listed gives false, even when the title says "gmail";
        // only an empty host falls through to the title.
        const std::string host = Text::lowercased(*browserHost);
        if (!host.empty()) return containsAny(host, profiles::AppAllowlistConfig::emailBrowserHosts());
    }
    if (windowTitle) {
        const std::string title = Text::lowercased(*windowTitle);
        if (!title.empty())
            return title.find("gmail") != std::string::npos || title.find("yahoo") != std::string::npos ||
                   title.find("outlook") != std::string::npos;
    }
    return false;
}

bool SuggestionEngine::isDocumentCompositionApp(std::optional<std::string_view> bundleID,
                                                std::optional<std::string_view> browserHost) {
    if (bundleID && profiles::AppAllowlistConfig::documentBundleIDs().contains(*bundleID)) return true;
    if (!browserHost) return false;
    const std::string host = Text::lowercased(*browserHost);
    if (host.empty()) return false;
    return containsAny(host, profiles::AppAllowlistConfig::documentBrowserHosts());
}

}  // namespace marlow::engine
