#pragma once
#include <optional>
#include <string>

#include "Veilo/AXFixture.hpp"

namespace marlow::devtools {

// Snapshots the focused window of the frontmost application into one fixture: the element tree
// with the attributes the readers consult, the path to the focused element and its caret, and for
// the focused element the rectangles and texts of a few ranges around the caret and the font at
// the caret. Every read goes through the accessibility guard. Secure fields are recorded without
// any text. It writes nothing: the caller encodes the fixture.
namespace AXFixtureRecorder {

// Absent when nothing was recorded: accessibility not trusted, no frontmost application, not the
// expected application, no focused window. A given bundle identifier must match exactly; else a
// given name must match the application's name apart from case, surrounding spaces and tabs, and
// invisible format and control characters.
std::optional<veilo::AXFixture> recordFrontmostWindow(std::optional<std::string> expectedApp, std::optional<std::string> expectedBundleID,
                                                      bool flattenWebAreas, bool flattenTextAreas);

// The name as compared: default-ignorable and control scalars removed, spaces and tabs trimmed,
// lower-cased.
std::string normalizedAppName(std::string_view name);

}  // namespace AXFixtureRecorder

}  // namespace marlow::devtools
