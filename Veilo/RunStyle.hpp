#pragma once
#include <optional>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"

namespace veilo {

// The style of a text run as the host field reports it: its font and, when it reports one, its
// text colour.
struct RunStyle {
    platform::Font font;
    std::optional<platform::Color> foregroundColor;
    bool operator==(const RunStyle&) const = default;
};

}  // namespace veilo
