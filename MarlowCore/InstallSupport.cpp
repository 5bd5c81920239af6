#include "MarlowCore/InstallSupport.hpp"

#include "platform/foundation/Bundle.hpp"

namespace marlow {

namespace InstallSupport {

std::string scopeID() { return scopeID(platform::Bundle::main().identifier()); }

std::string scopeID(const std::optional<std::string>& identifier) {
    if (identifier && isSafePathComponent(*identifier)) return *identifier;
    return noBundleScopeID;
}

std::optional<TransientLocation> transientBundleLocation(std::string_view path) {
    if (path.starts_with("/Volumes/")) return TransientLocation::diskImage;
    if (path.find("/AppTranslocation/") != std::string_view::npos) return TransientLocation::translocated;
    return std::nullopt;
}

bool isTransientBundleLocation(std::string_view path) { return transientBundleLocation(path).has_value(); }

}  // namespace InstallSupport

}  // namespace marlow
