#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Menu.hpp"

namespace platform::SystemSymbol {

// The system's symbol image of that name, black on transparent at `scale` pixels per point, with
// the accessibility description; absent for a name the system does not draw. Known here:
// "pencil.and.scribble" (20 × 17 points).
std::optional<MenuImage> image(std::string_view name, std::string accessibilityDescription, double scale);

}  // namespace platform::SystemSymbol
