/*
 * Draws a named symbol with vector paths into an offscreen context and returns it as a menu image,
 * or nothing for an unknown name. The path coordinates are fixed points on a 20 by 17 canvas, so
 * the scale goes to the context and not into the drawing code.
 */
#include "platform/desktop/SystemSymbol.hpp"

#include <cmath>

#include "platform/desktop/Graphics.hpp"

namespace platform::SystemSymbol {

namespace {

// A pencil leaning right, its tip at the end of a scribbled wave.
void drawPencilAndScribble(GraphicsContext& g) {
    const Color ink{0, 0, 0, 1};
    g.setLineWidth(1.6);
    g.setLineCap(GraphicsContext::LineCap::round);
    g.setLineJoin(GraphicsContext::LineJoin::round);
    g.beginPath();
    g.moveTo({1.5, 13});
    g.curveTo({2.8, 9.2}, {5, 9.2}, {5.6, 12.4});
    g.curveTo({6.2, 15.6}, {8.6, 15.6}, {9.6, 12.6});
    g.strokePath(ink);

    const Point tip{10.6, 14.2}, end{18.6, 2.6};
    const double dx = end.x - tip.x, dy = end.y - tip.y, length = std::hypot(dx, dy);
    // d is the unit vector from the tip to the far end, and n is d turned by 90 degrees, so
    // offsets along n give the pencil its width. Here dx is 8, dy is -11.6 and length about 14.09,
    // so d is about (0.57, -0.82) and base lies near (12.2, 11.9).
    const Point d{dx / length, dy / length}, n{-d.y, d.x};
    const double half = 1.7, tipLength = 2.8;
    const Point base{tip.x + d.x * tipLength, tip.y + d.y * tipLength};
    const auto at = [](Point p, Point v, double k) { return Point{p.x + v.x * k, p.y + v.y * k}; };
    g.beginPath();
    g.moveTo(tip);
    g.lineTo(at(base, n, half));
    g.lineTo(at(end, n, half));
    g.lineTo(at(end, n, -half));
    g.lineTo(at(base, n, -half));
    g.closePath();
    g.fillPath(ink);
}

}  // namespace

std::optional<MenuImage> image(std::string_view name, std::string accessibilityDescription, double scale) {
    if (name != "pencil.and.scribble") return std::nullopt;
    auto context = GraphicsContext::make(Size{20, 17}, scale);
    drawPencilAndScribble(*context);
    return MenuImage{context->image(), false, std::move(accessibilityDescription)};
}

}  // namespace platform::SystemSymbol
