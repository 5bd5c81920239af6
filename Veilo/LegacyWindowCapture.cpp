#include "Veilo/LegacyWindowCapture.hpp"

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace veilo::LegacyWindowCapture {

// The window server is reached through the installed desktop; the call keeps that desktop alive
// for its length, so a desktop swapped meanwhile does not pull the capture from under it.
std::optional<platform::Image> image(platform::Rect screenBounds, std::uint32_t listOption, std::uint32_t windowID,
                                     std::uint32_t imageOption) {
    auto desktop = platform::Desktop::current();
    if (!desktop) return std::nullopt;
    auto picture = desktop->windowServer().createImage(screenBounds, listOption, windowID, imageOption);
    if (!picture || picture->isEmpty()) return std::nullopt;
    return picture;
}

bool imageInto(platform::Rect screenBounds, std::uint32_t listOption, std::uint32_t windowID, std::uint32_t imageOption,
               platform::Image& into) {
    auto desktop = platform::Desktop::current();
    if (!desktop) return false;
    return desktop->windowServer().createImageInto(screenBounds, listOption, windowID, imageOption, into) && !into.isEmpty();
}

std::optional<platform::Image> image(platform::Rect screenBounds, const std::vector<std::uint32_t>& windowArray,
                                     std::uint32_t imageOption) {
    auto desktop = platform::Desktop::current();
    if (!desktop) return std::nullopt;
    auto picture = desktop->windowServer().createImage(screenBounds, windowArray, imageOption);
    if (!picture || picture->isEmpty()) return std::nullopt;
    return picture;
}

}  // namespace veilo::LegacyWindowCapture
