#pragma once
#include <string>

#include "platform/desktop/AXValue.hpp"

// RTF documents of attributed strings, as the pasteboard's RTF flavour carries them.
namespace platform::rtf {

// An RTF document of the whole string: a font table and a colour table of the runs' font
// (AXTextAttribute::font) and foreground colour (AXTextAttribute::foregroundColor), each run's
// font, size and colour, and the text with "\", "{" and "}" escaped, non-ASCII as \uN? (each
// UTF-16 unit, so a pair is two) and line breaks as \par. Text outside any run takes the first font.
std::string write(const AXAttributedString& text);

}  // namespace platform::rtf
