#pragma once
#include <string>
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AXSourceElement.hpp"

// The website-observation block of a web page around the focused field.
namespace GenericWebsiteObservation {

// The default text-recognition step: it captures nothing.
std::string noRecognition(platform::Rect);

std::string read(const AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts,
                 const AccessibilityReader::TextRecognitionStep& ocr = noRecognition);

}  // namespace GenericWebsiteObservation
