/*
 * Draws a cross scaled from the font size, with a rounded backing while hovered, and calls onClick
 * when the mouse is released within the bounds.
 */
#include "Veilo/CandidateCloseButtonView.hpp"

#include <algorithm>
#include <cmath>

#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Graphics.hpp"

namespace veilo {

using platform::Rect;

void CandidateCloseButtonView::setFontSize(double size) {
    fontSize_ = size;
    setNeedsDisplay();
}

void CandidateCloseButtonView::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    setNeedsDisplay();
}

// Size 13 gives 6.5; size 10 gives 5, raised to 6, and size 24 gives 12, lowered to 9.
double CandidateCloseButtonView::glyphSide() const { return std::clamp(fontSize_ / 2, 6.0, 9.0); }

platform::Size CandidateCloseButtonView::intrinsicContentSize() const {
    const double s = glyphSide();
    // The hover backing is s + 10 wide, so at least 1 unit stays free on either side; at font size
    // 13, 18.5 by 21.5 becomes 19 by 22.
    return {std::ceil(s + 12), std::ceil(s + 15)};
}

void CandidateCloseButtonView::draw(platform::GraphicsContext& c) {
    const bool dark = effectiveDark();
    const double s = glyphSide();
    const auto b = bounds();
    const Rect glyph = Rect::make((b.size.width - s) / 2, (b.size.height - s) / 2, s, s);
    if (hovering_) {
        c.beginPath();
        c.addRoundedRect(Rect::make(glyph.minX() - 5, glyph.minY() - 5, s + 10, s + 10), 5);
        c.fillPath(ink(dark, 0.2));
    }
    const double alpha = hovering_ ? (dark ? 1.0 : 0.9) : (dark ? 0.5 : 0.45);
    // Size 13 gives 1.3; below 12 the floor of 1.2 holds.
    c.setLineWidth(std::max(fontSize_ * 0.1, 1.2));
    c.setLineCap(platform::GraphicsContext::LineCap::round);
    c.setLineDash({});
    c.beginPath();
    c.moveTo({glyph.minX(), glyph.minY()});
    c.lineTo({glyph.maxX(), glyph.maxY()});
    c.moveTo({glyph.minX(), glyph.maxY()});
    c.lineTo({glyph.maxX(), glyph.minY()});
    c.strokePath(ink(dark, alpha));
}

void CandidateCloseButtonView::mouseUp(platform::Point point) {
    const auto b = bounds();
    // The edges count as inside, and an empty onClick is skipped because calling it would throw.
    if (point.x >= 0 && point.y >= 0 && point.x <= b.size.width && point.y <= b.size.height && onClick) onClick();
}

}  // namespace veilo
