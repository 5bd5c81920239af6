#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "Veilo/AXSourceElement.hpp"

namespace marlow::accessibility {

// A web editor's own inline completion after the caret (grey text the page proposes), which the
// page exposes in the field's value as if typed. It is recognised by the shape of the field's
// children: the trailing children hold exactly the text after the caret and start on the line of
// the child before them, not to its left.
namespace InlineHostSuggestion {

// The number of UTF-16 units at the end of `text` that are the host's suggestion: 0, or the whole
// remainder after `caret` (a UTF-16 offset).
std::int64_t trailingLength(std::string_view text, std::int64_t caret, const veilo::AXSourceElementPtr& focused);

}  // namespace InlineHostSuggestion

}  // namespace marlow::accessibility
