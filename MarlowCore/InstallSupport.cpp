/*
 * Picks the identifier that scopes an installation's storage and tells from a path's text whether
 * a bundle runs from a disk image or a translocated copy.
 */
#include "MarlowCore/InstallSupport.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Folders.hpp"

namespace marlow {

namespace InstallSupport {

std::string scopeID() { return scopeID(platform::Bundle::main().identifier()); }

std::string scopeID(const std::optional<std::string>& identifier) {
    if (identifier && isSafePathComponent(*identifier)) return *identifier;
    return noBundleScopeID;
}

std::optional<TransientLocation> transientBundleLocation(std::string_view path) {
    if (path.starts_with("/Volumes/")) return TransientLocation::diskImage;
    // Where this machine mounts disk images (a folder of the home when it is redirected).
    std::string volumes = platform::Folders::volumes().lexically_normal().string();
    // The closing slash keeps a sibling from matching: below "/tmp/Volumes/", "/tmp/Volumes2/App"
    // is no hit.
    if (!volumes.ends_with('/')) volumes += '/';
    // A bare "/" would match every absolute path, so it is left out.
    if (volumes != "/" && path.starts_with(volumes)) return TransientLocation::diskImage;
    if (path.find("/AppTranslocation/") != std::string_view::npos) return TransientLocation::translocated;
    return std::nullopt;
}

bool isTransientBundleLocation(std::string_view path) { return transientBundleLocation(path).has_value(); }

}  // namespace InstallSupport

}  // namespace marlow
