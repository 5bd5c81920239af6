#pragma once
#include <cstdint>
#include <optional>

#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

namespace veilo {

// Reads the caret rectangle of another application's text field and repairs what hosts get wrong
// in recognisable ways: an empty selection without bounds, bounds on the previous line, a flat
// sliver outside the field, a single-line field that reports its caret above itself.
namespace GhostPlacement {

struct Resolved {
    // The selection in UTF-16 units, or (text length, 0) without one.
    platform::Range caretRange;
    std::optional<platform::Rect> caretRect;
    // No rectangle, or one smaller than 0.5 × 0.5 pt.
    bool caretIsBogus = true;
    // The rectangle at the end of the whole text, repaired the same way.
    std::optional<platform::Rect> phraseEndRect;
    bool operator==(const Resolved&) const = default;
};

Resolved resolve(const AXSourceElement& focused);
std::optional<platform::Rect> phraseEndRect(const AXSourceElement& focused, std::int64_t textLength);

}  // namespace GhostPlacement

}  // namespace veilo
