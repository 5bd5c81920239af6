#pragma once
#include "Veilo/RunStyle.hpp"

namespace marlow::insertion {

namespace ParagraphPaste {

// The style of the text run a pasted paragraph takes over: the host field's font and, when it
// reports one, its text colour (read through the accessibility road).
using veilo::RunStyle = ::RunStyle;

}  // namespace ParagraphPaste

}  // namespace marlow::insertion
