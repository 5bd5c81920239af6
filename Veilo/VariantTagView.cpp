/*
 * Draws a variant's label in a tinted pill and reports the size that pill needs. tagSize() serves
 * both the intrinsic size and draw(), so a larger frame never stretches the pill.
 */
#include "Veilo/VariantTagView.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"

namespace veilo {

using platform::Rect;

namespace {
platform::Font tagFont() { return platform::Font::systemFont(11, platform::FontWeight::medium); }
}  // namespace

void VariantTagView::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void VariantTagView::setTagColor(platform::Color color) {
    tagColor_ = color;
    setNeedsDisplay();
}

platform::Size VariantTagView::tagSize() const {
    if (text_.empty()) return {0, 0};
    const auto font = tagFont();
    const auto layout = platform::Desktop::current()->fonts().layout(text_, font);
    // The 10 and 3 are twice hPad and vPad, so they must change together: text of 30.2 × 13.1
    // gives 41 × 17.
    return {std::ceil(layout.size.width + 10), std::ceil(layout.size.height + 3)};
}

void VariantTagView::draw(platform::GraphicsContext& c) {
    if (text_.empty()) return;
    const auto size = tagSize();
    const Rect pill = Rect::make(0, (bounds().size.height - size.height) / 2, size.width, size.height);
    c.beginPath();
    c.addRoundedRect(pill, size.height / 2);
    // The fill takes a fixed alpha of 0.15 whatever the tag colour's own alpha.
    c.fillPath(platform::Color{tagColor_.red, tagColor_.green, tagColor_.blue, 0.15});
    c.drawWrappedText(text_, tagFont(), tagColor_, {pill.minX() + hPad, pill.minY() + vPad}, std::max(1.0, pill.size.width - 2 * hPad + 1));
}

}  // namespace veilo
