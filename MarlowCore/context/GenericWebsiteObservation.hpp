#pragma once
#include <functional>
#include <string>
#include <vector>

#include "MarlowCore/context/GenericWebsiteObservation+Trim.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

namespace marlow::context {

// The website-observation block of a web page around the focused field: what the page says near
// the field and what the user recently sent there, for pages no site reader understands.
namespace GenericWebsiteObservation {

// Recognises the text in a screen rectangle; may return the empty text.
using Recognition = std::function<std::string(platform::Rect)>;

// The default recognition: it captures nothing.
std::string noRecognition(platform::Rect);

// "WEBSITE_OBSERVATION", the focus line, up to two own-text lines (the last two of `ownTexts`),
// then the page's most relevant texts and controls with their positions, or, when the page shows
// almost no text, what recognition reads above and below the field; at most 1,750 characters.
// The empty text when the field is not inside a web area or nothing can be observed.
std::string read(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts,
                 const Recognition& ocr = noRecognition);

// Whitespace runs (line breaks included) collapsed to single spaces, no space at either end.
std::string clean(std::string_view text);

}  // namespace GenericWebsiteObservation

}  // namespace marlow::context
