/*
 * Picks one folder-safe name for this installation, with a constant fallback, so callers need not
 * handle a missing bundle identifier.
 */
#include "MarlowCore/lifecycle/InstallSupport.hpp"

#include "platform/foundation/Bundle.hpp"

namespace marlow::lifecycle {

namespace InstallSupport {

std::string scopeID() {
    auto identifier = platform::Bundle::main().identifier();
    if (identifier && isSafePathComponent(*identifier)) return *identifier;
    return noBundleScopeID;
}

}  // namespace InstallSupport

}  // namespace marlow::lifecycle
