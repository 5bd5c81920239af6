#include "MarlowCore/InstallSupport.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Regex.hpp"

namespace InstallSupport {

bool isSafePathComponent(std::string_view text) {
    static const auto pattern = platform::Regex::make("^[A-Za-z0-9._-]+$");
    if (text == "." || text == "..") return false;
    return pattern && pattern->matchesWhole(text);
}

std::string scopeID() {
    auto identifier = platform::Bundle::main().identifier();
    if (identifier && isSafePathComponent(*identifier)) return *identifier;
    return noBundleScopeID;
}

}  // namespace InstallSupport
