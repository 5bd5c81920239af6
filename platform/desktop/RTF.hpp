#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/AXValue.hpp"

// RTF documents of attributed strings, as the pasteboard's RTF flavour carries them.
namespace platform::rtf {

// An RTF document of the whole string: a font table and a colour table of the runs' font
// (AXTextAttribute::font) and foreground colour (AXTextAttribute::foregroundColor), each run's
// font, size and colour, and the text with "\", "{" and "}" escaped, non-ASCII as \uN? (each
// UTF-16 unit, so a pair is two) and line breaks as \par. Text outside any run takes the first font.
// Bold and italic font traits, underline, strike-through, background colours and links
// (AXTextAttribute::link, as a HYPERLINK field) are written when a run has them.
std::string write(const AXAttributedString& text);

// An attributed string from an RTF document: the font and colour tables, \f \fs \b \i \ul
// \strike \cf \cb \highlight, \uN with \ucN, \'hh (code page 1252), \par (a line feed), \line
// (U+2028), \tab and HYPERLINK fields; every other destination is skipped. Runs carry a font (the
// table's face, the size, bold and italic as traits) and, where set, foreground and background
// colours (sRGB), underline and strike-through styles (1) and a link. Nothing for input that is
// not RTF, nests groups deeper than the limit, or ends inside a group it cannot close.
std::optional<AXAttributedString> read(std::string_view rtf);

// Group nesting beyond this gives nothing.
inline constexpr int maxGroupDepth = 512;

}  // namespace platform::rtf
