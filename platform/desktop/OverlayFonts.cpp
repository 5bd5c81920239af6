/*
 * Picks a monospaced font by making ever looser requests to the current desktop's font system.
 */
#include "platform/desktop/OverlayFonts.hpp"

#include "platform/desktop/Desktop.hpp"

namespace platform::OverlayFonts {

Font monospacedSystemFont(double pointSize, FontWeight weight) {
    auto& fonts = Desktop::current()->fonts();
    FontDescriptor descriptor;
    descriptor.familyName = "DejaVu Sans Mono";
    descriptor.weight = weight;
    if (auto font = fonts.font(descriptor, pointSize)) return *font;
    // Gives up the weight before the family, to keep the text monospaced if possible.
    if (auto font = fonts.font("DejaVu Sans Mono", pointSize)) return *font;
    return fonts.systemFont(pointSize, weight);
}

}  // namespace platform::OverlayFonts
