#include "MarlowCore/accessibility/AccessibilityReader.hpp"

namespace AccessibilityReader {

// The per-application scroll policies are not built yet; until then the answer is unknown.
std::optional<bool> isScrolledAwayFromLatest(const AXSourceElementPtr&, const AXSourceElementPtr&, std::optional<std::string_view>) {
    return std::nullopt;
}

}  // namespace AccessibilityReader
