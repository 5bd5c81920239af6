#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"  // the reader list and `provider`
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"

namespace marlow::context {

// The fixed, ordered list of context readers: which reader serves a field (by web host, bundle
// identifier or window title), the site domain of a host, the Electron test, and the composed
// behaviour profile of an application. Stateless apart from the Electron cache, which only grows.
namespace AppContextRegistry {

using context::hostMatches;

// Whether `provider` finds a reader.
bool hasProvider(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                 std::optional<std::string_view> host, std::optional<std::string_view> windowTitle);
// The found reader's `formatsDocumentBody`; false when there is none.
bool formatsDocumentBody(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                         std::optional<std::string_view> host, std::optional<std::string_view> windowTitle);

// Whether some reader serves the page host; false for the empty host.
bool hasProviderForHost(std::string_view host);

// The text formatted by the first reader that supports the bundle identifier (web-site readers
// never do), else the text unchanged.
std::string formatContext(std::string_view text, std::optional<std::string_view> bundleID,
                          std::optional<std::string_view> bundleURL = std::nullopt);

// The page's reader's auto-mention answers (looked up without a bundle location); false / none
// when no reader serves the field.
bool draftIsAutoMention(std::string_view draft, std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                        std::optional<std::string_view> windowTitle, const veilo::AXSourceElementPtr& focused);
std::optional<std::string> autoMentionPrefix(std::string_view draft, std::optional<std::string_view> bundleID,
                                             std::optional<std::string_view> host, std::optional<std::string_view> windowTitle,
                                             const veilo::AXSourceElementPtr& focused);

// The longest supported host that `host` equals or lies under, in lower case; nothing when there
// is none or the host is empty.
std::optional<std::string> siteDomain(std::string_view host);

// An application name as the gating code compares it: default-ignorable code points and control
// characters removed, spaces and tabs trimmed at both ends (newlines kept), lower-cased.
std::string normalizeAppName(std::string_view name);

// Whether the identifier is one of the default allowlist's browsers (equal ignoring case, or a
// variant build: the entry followed by ".").
bool appIsBrowser(std::optional<std::string_view> bundleID);

// Whether the application is an Electron application: a known one, or one whose bundle held the
// Electron framework when it was registered.
bool isElectronApp(std::optional<std::string_view> bundleID);

// Looks inside the application's bundle once per bundle identifier and process for the Electron
// framework. `bundleURL` is the bundle's file URL or path.
void registerBundle(std::optional<std::string_view> bundleURL, std::optional<std::string_view> bundleID);

// Override records that do not belong to a reader.
const profiles::AppBehaviorProfile::Overrides& electronOverrides();
const profiles::AppBehaviorProfile::Overrides& documentBaseOverrides();
const profiles::AppBehaviorProfile::Overrides& browserBaseOverrides();
// The record of one application (exact bundle identifier), if it has one.
const profiles::AppBehaviorProfile::Overrides* perAppOverrides(std::string_view bundleID);

// The composed profile: the defaults, then the Electron record, the document-editor base, the
// browser base, the chosen reader's record and the application's own record, each only where it
// fits; a later record wins for every field it states. The bundle location plays no part.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                                     std::optional<std::string_view> host, std::optional<std::string_view> windowTitle);
// The same without a bundle location (the second argument is the host here).
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> host = std::nullopt,
                                     std::optional<std::string_view> windowTitle = std::nullopt);

}  // namespace AppContextRegistry

}  // namespace marlow::context
