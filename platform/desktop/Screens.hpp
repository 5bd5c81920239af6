#pragma once
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.hpp"

namespace platform {

// A display. Frames are in the platform's screen coordinates: points, origin at the bottom left of
// the first (primary) screen, y growing upwards. The visible frame leaves out the menu bar and the
// dock. Pixels are points × scale.
struct Screen {
    Rect frame;
    Rect visibleFrame;
    double scale = 1;
    bool operator==(const Screen&) const = default;
};

// The coordinate rules shared by every overlay and capture:
// - the accessibility space (and the window list, and captures) has its origin at the top left of
//   the primary screen with y growing downwards;
// - screen coordinates have their origin at the bottom left of the primary screen, y upwards;
// - the two meet through the primary screen's height: y_screen = H − y_ax − height.
namespace ScreenGeometry {

inline double primaryHeight(const std::vector<Screen>& screens) {
    return screens.empty() ? 0 : screens.front().frame.maxY();
}
inline Rect axToScreen(Rect ax, double primaryTop) {
    return Rect::make(ax.minX(), primaryTop - ax.maxY(), ax.size.width, ax.size.height);
}
inline Rect screenToAX(Rect screen, double primaryTop) {
    return Rect::make(screen.minX(), primaryTop - screen.maxY(), screen.size.width, screen.size.height);
}
inline Point axToScreen(Point ax, double primaryTop) { return Point{ax.x, primaryTop - ax.y}; }
inline Point screenToAX(Point screen, double primaryTop) { return Point{screen.x, primaryTop - screen.y}; }
inline double pointsToPixels(double points, double scale) { return points * scale; }
inline double pixelsToPoints(double pixels, double scale) { return scale > 0 ? pixels / scale : pixels; }

inline bool intersects(Rect a, Rect b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}
inline Rect intersection(Rect a, Rect b) {
    const double x0 = a.minX() > b.minX() ? a.minX() : b.minX();
    const double y0 = a.minY() > b.minY() ? a.minY() : b.minY();
    const double x1 = a.maxX() < b.maxX() ? a.maxX() : b.maxX();
    const double y1 = a.maxY() < b.maxY() ? a.maxY() : b.maxY();
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}
// The screen (index) that contains the point in accessibility coordinates; absent: none.
inline std::optional<std::size_t> screenContaining(const std::vector<Screen>& screens, Point ax) {
    const double top = primaryHeight(screens);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const Rect f = screenToAX(screens[i].frame, top);
        if (ax.x >= f.minX() && ax.x < f.maxX() && ax.y >= f.minY() && ax.y < f.maxY()) return i;
    }
    return std::nullopt;
}

}  // namespace ScreenGeometry

}  // namespace platform
