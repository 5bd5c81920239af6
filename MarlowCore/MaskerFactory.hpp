#pragma once
#include <filesystem>

// The app-side wiring of masking.
namespace MaskerFactory {
// "MARLOW_MODEL_ROOT" when set and non-empty (read afresh each call), else
// Application Support/"Marlow/models/gliner".
std::filesystem::path installRoot();
}  // namespace MaskerFactory
