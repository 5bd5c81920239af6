#pragma once
#include <string>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace marlow::context {

// The website-observation block of a web page around the focused field.
namespace GenericWebsiteObservation {

// The default text-recognition step: it captures nothing.
std::string noRecognition(platform::Rect);

std::string read(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts,
                 const accessibility::AccessibilityReader::TextRecognitionStep& ocr = noRecognition);

}  // namespace GenericWebsiteObservation

}  // namespace marlow::context
