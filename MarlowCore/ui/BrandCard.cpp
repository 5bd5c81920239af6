/*
 * Wraps a view in a frame that paints the card's fill behind it and its outline on top, each
 * through a drawing callback given the rectangle to paint.
 */
#include "MarlowCore/ui/BrandCard.hpp"

#include "MarlowCore/ui/BrandTheme.hpp"

namespace marlow::ui {

std::shared_ptr<platform::FrameView> brandCardSurface(platform::LayoutViewPtr content) {
    auto card = platform::Frame(std::move(content), {});
    card->background = [](platform::GraphicsContext& c, platform::Rect r) {
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, 11);
        c.fillPath(Brand::white);
    };
    // Uses the same radius as the fill, so the line follows its edge; the two must change
    // together. Saving and restoring keeps the line settings from leaking into later drawing.
    card->overlay = [](platform::GraphicsContext& c, platform::Rect r) {
        c.save();
        c.setLineWidth(1);
        c.setLineCap(platform::GraphicsContext::LineCap::butt);
        c.setLineJoin(platform::GraphicsContext::LineJoin::miter);
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, 11);
        c.strokePath(Brand::black(0.10));
        c.restore();
    };
    return card;
}

}  // namespace marlow::ui
