#pragma once
#include <cstdint>

#include "platform/foundation/Range.hpp"

namespace platform {

// Screen geometry in the accessibility screen space: points, origin at the top-left corner of the
// main display, y growing downwards.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    static constexpr Rect make(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
};

// The colour space a colour's components are given in. Drawing takes every colour as device RGB;
// documents (RTF, archived attributed strings) keep the space they stated. A grey colour holds its
// white level in all three components; a catalog (named) colour has no components to convert.
enum class ColorSpace { deviceRGB, sRGB, genericRGB, gray, catalog };

// A colour with components from 0 to 1 (device RGB unless a document said otherwise).
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    ColorSpace space = ColorSpace::deviceRGB;
    bool operator==(const Color&) const = default;
};

}  // namespace platform
