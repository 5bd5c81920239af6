/*
 * Draws a 1 pt rule centred in the bounds, with stronger ink when increased contrast is on.
 */
#include "Veilo/CandidatePopupSeparatorView.hpp"

#include <algorithm>

#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Graphics.hpp"

namespace veilo {

using platform::Rect;

void CandidatePopupSeparatorView::setIncreaseContrast(bool on) {
    if (on == increaseContrast_) return;
    increaseContrast_ = on;
    setNeedsDisplay();
}

void CandidatePopupSeparatorView::draw(platform::GraphicsContext& c) {
    const auto b = bounds();
    c.beginPath();
    // Centring puts the rule at x 2 in a view 5 pt wide.
    c.addRoundedRect(Rect::make((b.size.width - 1) / 2, 0, 1, b.size.height), 0.5);
    c.fillPath(ink(effectiveDark(), increaseContrast_ ? 0.45 : 0.22));
}

}  // namespace veilo
