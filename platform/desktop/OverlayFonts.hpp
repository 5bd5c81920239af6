#pragma once
#include "platform/desktop/Font.hpp"
#include "platform/desktop/FontSystem.hpp"

namespace platform::OverlayFonts {

// The system's monospaced font at a size and weight (DejaVu Sans Mono on this machine), the
// system font when none is installed.
Font monospacedSystemFont(double pointSize, FontWeight weight);

}  // namespace platform::OverlayFonts
