#pragma once
#include <optional>
#include <string>
#include <string_view>

// The one clean-up of everything written into a pipe transcript ("sender|text" lines). Text read
// from the screen must not be able to break a line, start a second column, or pass for the
// transcript's own markers: only a reader's own speaker decision yields "[USER]".
namespace marlow::context::TranscriptSanitizer {

// The marker ("[USER]", "[OTHER]" or a marker name) that a sender reads as once everything
// invisible is gone: line breaks made spaces, control characters, format characters (U+FEFF,
// U+200B to U+200D, U+2060, the bidirectional controls…), other default-ignorable characters,
// U+FFFC and combining marks removed, spaces trimmed, and then either compatibility forms folded
// (NFKC: "［USER］" is "[USER]") or the confusable skeleton the same as the marker's ("[USЕR]" with
// a Cyrillic Е). A name is judged spelled backwards too, as a right-to-left override shows it.
// Nothing for any other name. Every clean-up the window-text ladder applies removes a subset of
// these, so it cannot turn a name this passes into a marker.
std::optional<std::string_view> reservedName(std::string_view sender);

// A character other than "|" that a person or a model takes for the column bar: the fullwidth
// and box-drawing bars, the other symbols whose confusable skeleton is the bar's, and "ǀ" (U+01C0).
// Not "¦", the stand-in for a bar in a sender.
bool isColumnBarLookalike(char32_t c);

// A sender as shown on screen, made safe for the sender column: line breaks become spaces, "|"
// and its look-alikes become "¦", and a name that reads as "[USER]", "[OTHER]" or a marker name (`reservedName`) is
// written in parentheses instead ("(USER)", "(IS_GROUP)"), with nothing invisible left beside it.
std::string sender(std::string_view onScreen);

// A message text made safe for the text column: line breaks become spaces.
std::string text(std::string_view message);

// A reader's answer not yet cleaned up, with every line whose sender only reads as a marker once
// invisible characters are removed given the neutral form instead. A sender that is exactly a
// marker (blanks aside) before "|" was written so by the reader and stays. A sender ends at the
// first "|" and also at the first look-alike bar: a marker before a look-alike is never a reader's. Lines are taken at every line
// break (line feed, carriage return, vertical tab, form feed, NEL, the line and paragraph
// separators), as the transcript's consumers take them.
std::string withoutDisguisedMarkers(std::string_view text);

// Text in which no reader decided who speaks (a walked column, recognised text, a page's or a
// document's text): every line whose sender reads as a marker, written exactly so or not, given
// the neutral form, so that only a reader's own speaker decision yields "[USER]". Lines are taken
// as above.
std::string withoutMarkerSenders(std::string_view text);

}  // namespace marlow::context::TranscriptSanitizer
