#pragma once
#include <string>
#include <string_view>

// The one clean-up of everything written into a pipe transcript ("sender|text" lines). Text read
// from the screen must not be able to break a line, start a second column, or pass for the
// transcript's own markers: only a reader's own speaker decision yields "[USER]".
namespace marlow::context::TranscriptSanitizer {

// A sender as shown on screen, made safe for the sender column: line breaks become spaces, "|"
// becomes "¦", and a name that (trimmed) equals "[USER]", "[OTHER]" or a marker name is written
// in parentheses instead ("(USER)", "(IS_GROUP)").
std::string sender(std::string_view onScreen);

// A message text made safe for the text column: line breaks become spaces.
std::string text(std::string_view message);

}  // namespace marlow::context::TranscriptSanitizer
