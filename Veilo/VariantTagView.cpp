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
platform::Color ink(bool dark, double alpha) { return dark ? platform::Color{1, 1, 1, alpha} : platform::Color{0, 0, 0, alpha}; }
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
    return {std::ceil(layout.size.width + 10), std::ceil(layout.size.height + 3)};
}

void VariantTagView::draw(platform::GraphicsContext& c) {
    if (text_.empty()) return;
    const auto size = tagSize();
    const Rect pill = Rect::make(0, (bounds().size.height - size.height) / 2, size.width, size.height);
    c.beginPath();
    c.addRoundedRect(pill, size.height / 2);
    c.fillPath(platform::Color{tagColor_.red, tagColor_.green, tagColor_.blue, 0.15});
    c.drawWrappedText(text_, tagFont(), tagColor_, {pill.minX() + hPad, pill.minY() + vPad}, std::max(1.0, pill.size.width - 2 * hPad + 1));
}

void CandidateCloseButtonView::setFontSize(double size) {
    fontSize_ = size;
    setNeedsDisplay();
}

void CandidateCloseButtonView::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    setNeedsDisplay();
}

double CandidateCloseButtonView::glyphSide() const { return std::clamp(fontSize_ / 2, 6.0, 9.0); }

platform::Size CandidateCloseButtonView::intrinsicContentSize() const {
    const double s = glyphSide();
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
    if (point.x >= 0 && point.y >= 0 && point.x <= b.size.width && point.y <= b.size.height && onClick) onClick();
}

void CandidatePopupSeparatorView::setIncreaseContrast(bool on) {
    if (on == increaseContrast_) return;
    increaseContrast_ = on;
    setNeedsDisplay();
}

void CandidatePopupSeparatorView::draw(platform::GraphicsContext& c) {
    const auto b = bounds();
    c.beginPath();
    c.addRoundedRect(Rect::make((b.size.width - 1) / 2, 0, 1, b.size.height), 0.5);
    c.fillPath(ink(effectiveDark(), increaseContrast_ ? 0.45 : 0.22));
}

}  // namespace veilo
