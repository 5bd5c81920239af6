#pragma once
#include <cmath>

#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/foundation/Log.hpp"

// Small helpers the package's files share (not part of its interface).
namespace veilo {

// The ink of the popup's small glyphs and rules: white on a dark appearance, black otherwise.
inline platform::Color ink(bool dark, double alpha) { return dark ? platform::Color{1, 1, 1, alpha} : platform::Color{0, 0, 0, alpha}; }

// A screen coordinate as a whole number for a log line: 0 when it is not finite or out of range.
inline long whole(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) return 0;
    return static_cast<long>(value);
}

namespace AX {
// The guarded accessibility road's "ax" category (development environments only).
inline const platform::Log axLog("ax", true);

namespace detail {
// The accessibility API of the desktop whose batch (AX::batch) runs on this thread, or null. A
// read inside the batch runs on this thread before it returns and the batch's work holds that
// desktop, so its reads need not look the desktop up each.
platform::AccessibilityAPI* batchAPI();
}  // namespace detail
}  // namespace AX

}  // namespace veilo
