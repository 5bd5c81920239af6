/*
 * Supplies the neutral answers a context reader inherits and the tests that tie a reader to an
 * application, a web host or a window title. The tests work on the tables a reader returns from
 * its virtual accessors, so a reader that overrides none of them matches nothing. matchesHost and
 * matchesBrowserTitle lower-case their text and pass it to the lowered variants, which compare as
 * is and rely on the caller for the case.
 */
#include "MarlowCore/context/AppContextProvider.hpp"

#include "platform/foundation/Text.hpp"

namespace marlow::context {

std::optional<PublicCommentSurface> publicCommentSurface(std::string_view raw) {
    if (raw == "post") return PublicCommentSurface::post;
    if (raw == "reply") return PublicCommentSurface::reply;
    return std::nullopt;
}

// Any value but `post` reads as "reply", so a new enumerator needs its own branch here.
std::string_view rawValue(PublicCommentSurface surface) { return surface == PublicCommentSurface::post ? "post" : "reply"; }

// The accessors return references, so the shared empty table is a static that outlives the call.
const StringSet& AppContextProvider::emptySet() {
    static const StringSet empty;
    return empty;
}

const AppContextProvider::Overrides& AppContextProvider::noOverrides() {
    static const Overrides none;
    return none;
}

const StringSet& AppContextProvider::supportedBundleIDs() const { return emptySet(); }
const StringSet& AppContextProvider::supportedHosts() const { return emptySet(); }
const AppContextProvider::Overrides& AppContextProvider::behaviorOverrides() const { return noOverrides(); }

bool AppContextProvider::supports(std::optional<std::string_view> bundleID) const {
    return bundleID.has_value() && supportedBundleIDs().contains(*bundleID);
}

std::string AppContextProvider::formatDocumentBody(std::string_view body, const Element&, const Element&) const {
    return formatContext(body);
}

std::string AppContextProvider::appendReplyTarget(std::string_view context, const Element&, const Element&, const platform::Rect&) const {
    return std::string(context);
}

bool AppContextProvider::isComposingReply(const Element&) const { return false; }
bool AppContextProvider::suppressesProactive(const Element&, std::optional<std::string_view>) const { return false; }
// No value means unknown, which callers can tell apart from a definite false.
std::optional<bool> AppContextProvider::hasDraftAboveHistory(std::string_view) const { return std::nullopt; }
bool AppContextProvider::draftIsAutoMention(std::string_view, const Element&) const { return false; }
std::optional<std::string> AppContextProvider::autoMentionPrefix(std::string_view, const Element&) const { return std::nullopt; }

std::optional<bool> AppContextProvider::isGroupChat(const Element&, const Element&, const platform::Rect&) const {
    return std::nullopt;
}

std::optional<PublicCommentSurface> AppContextProvider::publicCommentSurface(const Element&, const Element&,
                                                                             const platform::Rect&) const {
    return std::nullopt;
}

std::optional<std::string> AppContextProvider::signedInHandle(const Element&, const Element&) const { return std::nullopt; }

namespace {

bool isASCII(std::string_view text) {
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Host labels are ASCII in practice; only other text needs the grapheme count.
std::size_t characterCount(std::string_view text) { return isASCII(text) ? text.size() : platform::Text::graphemeCount(text); }

}  // namespace

bool hostMatches(std::string_view loweredHost, std::string_view entry) {
    // An empty entry would otherwise match any host that ends in a dot.
    if (entry.empty()) return false;
    if (loweredHost == entry) return true;
    // The size test comes first so that the index cannot wrap below zero. With the entry
    // "notion.so", "a.notion.so" has a dot at index 1 and matches, while "mynotion.so" has "y"
    // there and does not.
    return loweredHost.size() > entry.size() && loweredHost.ends_with(entry) &&
           loweredHost[loweredHost.size() - entry.size() - 1] == '.';
}

std::string loweredForMatching(std::string_view text) {
    if (!isASCII(text)) return platform::Text::lowercased(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool AppContextProvider::matchesLoweredHost(std::string_view loweredHost) const {
    if (loweredHost.empty()) return false;
    for (const auto& entry : supportedHosts())
        if (hostMatches(loweredHost, entry)) return true;
    return false;
}

bool AppContextProvider::matchesHost(std::string_view host) const {
    // Leaves before the lower-casing, which allocates a string.
    if (host.empty() || supportedHosts().empty()) return false;
    return matchesLoweredHost(loweredForMatching(host));
}

bool AppContextProvider::matchesLoweredTitle(std::string_view loweredTitle) const {
    const auto& hosts = supportedHosts();
    if (hosts.empty()) return false;
    for (const auto& entry : hosts) {
        std::string_view label = entry;
        while (label.starts_with('.')) label.remove_prefix(1);  // empty parts are dropped
        // Without a dot, find gives npos and the whole entry is the label; "docs.example.com"
        // gives "docs".
        label = label.substr(0, label.find('.'));
        if (label.empty()) continue;
        // This is a plain substring search, so "notion" is also found in "notional". The minimum
        // length keeps short labels from matching by chance: with the default of 3, the "x" of
        // "x.com" is never searched for.
        if (characterCount(label) >= minTitleMatchLabelLength() && loweredTitle.find(label) != std::string_view::npos)
            return true;
    }
    return false;
}

bool AppContextProvider::matchesBrowserTitle(std::string_view title) const {
    if (supportedHosts().empty()) return false;
    return matchesLoweredTitle(loweredForMatching(title));
}

}  // namespace marlow::context
