#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"

namespace veilo {

// The one maker of screen images: the window server's capture of a screen rectangle, reached
// through the installed desktop. Rectangles are in the accessibility space (points, origin at the
// top left of the main display). Callers pass the window-list options as the window server names
// them (8 one window, 4 everything on screen below a window, 1 everything on screen) and the best
// resolution image option. A refused capture (no screen-recording access, an unknown window, an
// empty rectangle) is absent; nothing is thrown or logged. Safe from any thread.
namespace LegacyWindowCapture {

std::optional<platform::Image> image(platform::Rect screenBounds, std::uint32_t listOption, std::uint32_t windowID,
                                     std::uint32_t imageOption);
// The first form into `into`, whose buffer is reused when it is large enough (for a capture taken
// at every render); false where that form is absent.
bool imageInto(platform::Rect screenBounds, std::uint32_t listOption, std::uint32_t windowID, std::uint32_t imageOption,
               platform::Image& into);
// The rectangle composed from exactly the listed windows (first on top).
std::optional<platform::Image> image(platform::Rect screenBounds, const std::vector<std::uint32_t>& windowArray,
                                     std::uint32_t imageOption);

}  // namespace LegacyWindowCapture

}  // namespace veilo
