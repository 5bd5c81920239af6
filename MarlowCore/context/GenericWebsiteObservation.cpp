#include "MarlowCore/context/GenericWebsiteObservation.hpp"

namespace marlow::context {

namespace GenericWebsiteObservation {

std::string noRecognition(platform::Rect) { return {}; }

// The page reader that builds the block is not built yet; until then a page gives no observation.
std::string read(const veilo::AXSourceElementPtr&, const std::vector<std::string>&, const accessibility::AccessibilityReader::TextRecognitionStep&) {
    return {};
}

}  // namespace GenericWebsiteObservation

}  // namespace marlow::context
