#include "MarlowCore/accessibility/AccessibilityReader.hpp"

namespace AccessibilityReader {

// The strategy ladder over the window is not built yet; until then no rung finds text.
std::string visibleWindowText(const AXSourceElementPtr&, const AXSourceElementPtr&, std::string_view,
                              std::optional<std::string_view>, std::optional<std::string_view>, const TextRecognitionStep&,
                              const std::optional<TextRecognitionStep>&, const IdentityRecorder&) {
    return {};
}

}  // namespace AccessibilityReader
