#include "MarlowCore/accessibility/AccessibilityReader.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

// The strategy ladder over the window is not built yet; until then no rung finds text.
std::string visibleWindowText(const veilo::AXSourceElementPtr&, const veilo::AXSourceElementPtr&, std::string_view,
                              std::optional<std::string_view>, std::optional<std::string_view>, const TextRecognitionStep&,
                              const std::optional<TextRecognitionStep>&, const IdentityRecorder&) {
    return {};
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
