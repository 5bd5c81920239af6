#include "MarlowCore/accessibility/AccessibilityReader.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

// The per-application scroll policies are not built yet; until then the answer is unknown.
std::optional<bool> isScrolledAwayFromLatest(const veilo::AXSourceElementPtr&, const veilo::AXSourceElementPtr&, std::optional<std::string_view>) {
    return std::nullopt;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
