#pragma once
#include <optional>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace ParagraphPaste {

// The style of the text run a pasted paragraph takes over: the host field's font and, when it
// reports one, its text colour.
struct RunStyle {
    platform::Font font;
    std::optional<platform::Color> foregroundColor;
    bool operator==(const RunStyle&) const = default;
};

}  // namespace ParagraphPaste
