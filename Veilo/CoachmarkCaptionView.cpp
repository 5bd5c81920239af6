/*
 * Builds the caption as styled runs, measures them and paints them side by side. The runs are the
 * single source for both measuring and drawing, so a change of wording or font reaches both
 * together. Nothing measured is cached: the only state of its own is the font size, and changing
 * that asks for a redraw.
 */
#include "Veilo/CoachmarkCaptionView.hpp"

#include <algorithm>
#include <cmath>

#include "Veilo/CandidatePopupColors.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/OverlayFonts.hpp"

namespace veilo {

void CoachmarkCaptionView::setFontSize(double size) {
    fontSize_ = size;
    // This only asks for a repaint. A caller that sized the view from intrinsicContentSize() has
    // to ask for the size again.
    setNeedsDisplay();
}

platform::DynamicColor CoachmarkCaptionView::keyColor() {
    return platform::SystemColor::label().withAlpha(0.6, "MRCoachmarkKey");
}

std::vector<CoachmarkCaptionView::Run> CoachmarkCaptionView::attributed() const {
    const platform::Font text = platform::Font::systemFont(fontSize_, platform::FontWeight::regular);
    // The key face is one point smaller than the text around it: 11 at the default size of 12.
    const platform::Font key = platform::OverlayFonts::monospacedSystemFont(fontSize_ - 1, platform::FontWeight::semibold);
    const platform::DynamicColor dimmed = CandidatePopupColors::dimmedLabel();
    return {Run{"press ", text, dimmed}, Run{"tab", key, keyColor()}, Run{" twice to rephrase", text, dimmed}};
}

platform::Size CoachmarkCaptionView::textSize() const {
    auto& fonts = platform::Desktop::current()->fonts();
    platform::Size size{0, 0};
    for (const auto& run : attributed()) {
        size.width += fonts.lineWidth(run.text, run.font);
        size.height = std::max(size.height, run.font.metrics().lineHeight());
    }
    return size;
}

platform::Size CoachmarkCaptionView::intrinsicContentSize() const {
    const auto size = textSize();
    return {std::ceil(size.width), std::ceil(size.height)};
}

void CoachmarkCaptionView::draw(platform::GraphicsContext& context) {
    auto& fonts = platform::Desktop::current()->fonts();
    const auto runs = attributed();
    const auto size = textSize();
    double ascent = 0;
    // The largest ascender sets the common baseline, so the smaller key run does not sit higher
    // than its neighbours.
    for (const auto& run : runs) ascent = std::max(ascent, run.font.metrics().ascender);
    // Runs share one baseline; the text block is centred vertically in the bounds.
    const double top = (bounds().size.height - size.height) / 2;
    const bool dark = effectiveDark();
    double x = 0;
    for (const auto& run : runs) {
        context.drawText(run.text, run.font, run.color.resolved(dark), {x, top + ascent});
        // Advancing by the same lineWidth() that textSize() adds up keeps the painted width equal
        // to the measured one.
        x += fonts.lineWidth(run.text, run.font);
    }
}

}  // namespace veilo
