#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"

// Small helpers the apply tasks and key routines share: their two log categories (written only in
// the development environments), character and UTF-16 counts, and plain text replacement.
namespace marlow::insertion::detail {

const platform::Log& controllerLog();
const platform::Log& synthLog();
// User-perceived characters (grapheme clusters) and UTF-16 units.
std::int64_t characters(std::string_view text);
std::int64_t u16(std::string_view text);
std::string removingAll(std::string_view text, std::string_view needle);
std::string replacingAll(std::string_view text, std::string_view needle, std::string_view with);
// Without U+FEFF, which hosts put where the user sees nothing.
std::string withoutBOM(std::string_view text);
// The line feeds of a text counted as whole characters: a carriage return followed by a line feed
// is one character of its own and does not count.
std::int64_t lineFeedCharacters(std::string_view text);
// One run of white space ("\s+", ICU). Linear, so it needs no time limit.
const platform::Regex& whitespaceRun();

// The wait before an apply routine's first step.
inline constexpr platform::Seconds firstWait{0.030};
// Bounds of an edit the chat composers plan in place: UTF-16 units replaced, characters written.
inline constexpr std::int64_t maxEditUnits = 8000;
inline constexpr std::int64_t maxReplacementCharacters = 8000;

}  // namespace marlow::insertion::detail
