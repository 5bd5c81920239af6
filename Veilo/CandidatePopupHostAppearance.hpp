#pragma once
#include <cstdint>
#include <optional>

#include "Veilo/CandidatePopupAppearancePreference.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"

namespace veilo {

// Whether the popup should look light or dark, decided from the host field's own pixels: the
// median brightness of a small capture of the field (below the popup). Main thread; every failure
// answers `system`.
namespace CandidatePopupHostAppearance {

inline constexpr double darkBelow = 0.38;
inline constexpr double lightAbove = 0.62;
inline constexpr int maxSampleWidthPixels = 48;
inline constexpr int maxSampleHeightPixels = 32;

// The field frame and the caret in accessibility coordinates; `excludingWindow` is the popup's
// window number to look under, or 0.
CandidatePopupAppearancePreference preference(std::optional<platform::Rect> inputFrameAX, std::optional<platform::Rect> caretRectAX,
                                              std::uint32_t excludingWindow);
// The part of the field that is sampled: inset from its edges, at most a 120 pt band around the
// caret; absent for a field (or sample) too small to sample.
std::optional<platform::Rect> sampleRect(std::optional<platform::Rect> inputFrameAX, std::optional<platform::Rect> caretRectAX);
// Below 0.38 dark, above 0.62 light, otherwise the system's.
CandidatePopupAppearancePreference preference(double medianLuminance);

// The median of (R + G + B) / 3 over the image scaled, by averaging, into an at most 48 × 32
// premultiplied RGBA8 bitmap, divided by 255; absent without pixels.
std::optional<double> medianLuminance(const platform::Image& image);

}  // namespace CandidatePopupHostAppearance

// The case name ("system", "light", "dark").
const char* describe(CandidatePopupAppearancePreference preference);

}  // namespace veilo
