#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/profiles/AppBehaviorProfile.hpp"

namespace marlow::context {

// The fixed, ordered list of context readers: which reader serves a field (by web host, bundle
// identifier or window title), the site domain of a host, and the composed behaviour profile of
// an application. Until the readers themselves exist it knows their declared web hosts and the
// override records that do not belong to a reader.
namespace AppContextRegistry {

// One reader's declared web hosts (lower case), in registry order.
struct DeclaredHosts {
    std::string_view reader;
    std::vector<std::string_view> hosts;
};

// Every reader that serves web hosts, in registry order (the order decides ties).
std::span<const DeclaredHosts> declaredWebHosts();

// The shared host test: `host`, lower-cased, equals `entry` or ends with "." + `entry`.
bool hostMatches(std::string_view loweredHost, std::string_view entry);

// Whether some reader serves the page host; false for the empty host.
bool hasProviderForHost(std::string_view host);

// The longest declared host that `host` equals or lies under (lower case; on equal length the
// first in registry order); nothing when there is none or the host is empty.
std::optional<std::string> siteDomain(std::string_view host);

// Whether the identifier is one of the default allowlist's browsers (the allowlist's match).
bool appIsBrowser(std::optional<std::string_view> bundleID);

// Whether the application is known to be built on Electron.
bool isElectronApp(std::optional<std::string_view> bundleID);

// Override records that do not belong to a reader.
const profiles::AppBehaviorProfile::Overrides& electronOverrides();
const profiles::AppBehaviorProfile::Overrides& documentBaseOverrides();
const profiles::AppBehaviorProfile::Overrides& browserBaseOverrides();
// The record of one application (exact bundle identifier), if it has one.
const profiles::AppBehaviorProfile::Overrides* perAppOverrides(std::string_view bundleID);

// The composed profile: the defaults, then the Electron record, the document-editor base, the
// browser base, the chosen reader's record and the application's own record, each only where it
// fits; a later record wins for every field it states.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> host = std::nullopt,
                           std::optional<std::string_view> windowTitle = std::nullopt);

}  // namespace AppContextRegistry

}  // namespace marlow::context
