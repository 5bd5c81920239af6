#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/context/WebProviderSupport.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"

// Shared pieces of the focused-field readers (not part of the library's interface).
namespace marlow::accessibility::readers {

// The "ax" category: development environments only; its lines carry counts and roles, never text.
const platform::Log& axLog();

// The text without U+FEFF and then without U+FFFC.
std::string stripped(std::string_view text);
// Number of characters (grapheme clusters).
std::int64_t characters(std::string_view text);
std::int64_t length16(std::string_view text);
std::int64_t length16(std::u16string_view text);
// Whether the last character is a line feed of its own: a text ending in a CR LF pair (one
// character) does not.
bool endsWithLineFeed(std::string_view text);
// Whether the text has more than `characters` characters (counted only when its bytes could).
bool longerThan(std::string_view text, std::size_t characters);
// A UTF-16 text cut at [from, to); a cut inside a surrogate pair moves to the pair's start, so both
// sides stay whole.
std::string slice16(std::u16string_view text, std::int64_t from, std::int64_t to);

std::optional<platform::RunningApplication> frontmostApplication();
// The frontmost application's focused window, unless this process is frontmost.
std::optional<veilo::AX::Element> focusedWindowOfFrontmost();
bool isBrowser(std::optional<std::string_view> bundleID);

// Geometry the window-text readers trust: a frame with a non-finite coordinate counts as unreadable.
bool isFinite(const platform::Rect& rect);
using context::WebProviderSupport::finiteFrame;
// A screen coordinate as a whole number for a log line (finite values only; clamped to the range).
std::int64_t wholePoints(double value);

}  // namespace marlow::accessibility::readers
