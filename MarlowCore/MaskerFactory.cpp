/*
 * Resolves the model folder from an environment override or the default location, without checking
 * here that the folder exists.
 */
#include "MarlowCore/MaskerFactory.hpp"

#include <cstdlib>

#include "platform/foundation/Folders.hpp"

namespace MaskerFactory {
std::filesystem::path installRoot() {
    if (const char* root = std::getenv("MARLOW_MODEL_ROOT"); root && *root) return std::filesystem::path(root);
    return platform::Folders::applicationSupport() / "Marlow/models/gliner";
}
}  // namespace MaskerFactory
