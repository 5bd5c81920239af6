#pragma once
#include <string>

#include "platform/desktop/Geometry.hpp"

namespace marlow::accessibility::AccessibilityReader {

// A plain-text report of what the accessibility tree offers around the focused field: its role,
// frame, attributes, value, selection, what the two reading entry points return, its subtree with
// frames and caret data, and every text-bearing element of the focused window. The report holds
// field and window text: it is for development tools only, is never logged, and lives outside
// the app.
std::string diagnoseFocused();

// "x,y wxh" with each number truncated to a whole number; "?" when a number is not finite or does
// not fit one.
std::string formatDiagnosticFrame(const platform::Rect& frame);

}  // namespace marlow::accessibility::AccessibilityReader
