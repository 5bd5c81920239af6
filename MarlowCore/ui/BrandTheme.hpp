#pragma once
#include <cstdint>

#include "MarlowCore/ui/BrandFonts.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Geometry.hpp"

namespace marlow::ui {

// An sRGB colour from 0xRRGGBB, opaque; the top byte is ignored.
constexpr platform::Color colorHex(std::uint32_t hex) {
    return platform::Color{static_cast<double>((hex >> 16) & 0xFF) / 255.0, static_cast<double>((hex >> 8) & 0xFF) / 255.0,
                           static_cast<double>(hex & 0xFF) / 255.0, 1.0, platform::ColorSpace::sRGB};
}

constexpr platform::Color withAlpha(platform::Color color, double alpha) {
    color.alpha = alpha;
    return color;
}

// The brand's fixed, light palette and its two font families. No token follows the system
// appearance.
namespace Brand {

inline constexpr platform::Color windowBg = colorHex(0xFBFBF9);
inline constexpr platform::Color ink = colorHex(0x1C1D17);
inline constexpr platform::Color bodyText = colorHex(0x5C5E51);
inline constexpr platform::Color muted = colorHex(0x8A8B7D);
inline constexpr platform::Color caption = colorHex(0x9A9B8F);
inline constexpr platform::Color olive = colorHex(0x5F7D00);
inline constexpr platform::Color eyebrow = colorHex(0x8A9A52);
inline constexpr platform::Color tileBg = colorHex(0xF1F4E4);
inline constexpr platform::Color primaryDark = colorHex(0x0B0B0C);
inline constexpr platform::Color warn = colorHex(0xE0653A);
inline constexpr platform::Color warnText = colorHex(0xA06A4A);
inline constexpr platform::Color danger = colorHex(0xDD1E1E);
inline constexpr platform::Color borderBase = colorHex(0xE5E6E6);
inline constexpr platform::Color granted = colorHex(0x90BF00);
inline constexpr platform::Color grantedText = colorHex(0x5F8F00);
inline constexpr platform::Color footerBarBg = colorHex(0xFAFAF7);
inline constexpr platform::Color footerDisabledBg = colorHex(0xECECE8);
inline constexpr platform::Color tooltipBg = colorHex(0x1C1D17);
inline constexpr platform::Color tooltipText = colorHex(0xF3F3EF);
inline constexpr platform::Color tooltipLink = colorHex(0xB5D96B);

inline constexpr platform::Color white{1, 1, 1, 1, platform::ColorSpace::sRGB};
constexpr platform::Color black(double opacity) { return platform::Color{0, 0, 0, opacity, platform::ColorSpace::sRGB}; }
constexpr platform::Color whiteAt(double opacity) { return platform::Color{1, 1, 1, opacity, platform::ColorSpace::sRGB}; }

// Newsreader Medium at a size.
platform::Font serif(double size);
// Onest at a size: the SemiBold face for semibold and heavier, the Regular face otherwise; the
// weight chooses the face only.
platform::Font sans(double size, platform::FontWeight weight = platform::FontWeight::regular);

}  // namespace Brand

}  // namespace marlow::ui
