#include "MarlowCore/context/GenericWebsiteObservation.hpp"

namespace GenericWebsiteObservation {

std::string noRecognition(platform::Rect) { return {}; }

// The page reader that builds the block is not built yet; until then a page gives no observation.
std::string read(const AXSourceElementPtr&, const std::vector<std::string>&, const AccessibilityReader::TextRecognitionStep&) {
    return {};
}

}  // namespace GenericWebsiteObservation
