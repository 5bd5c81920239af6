/*
 * Builds the brand's window card from layout views: a title bar with the eye mark and the product
 * word, stacked without a gap over the caller's content. Fill and border are drawing closures on
 * the frames, so they are given the laid-out rectangle and follow the content's height.
 */
#include "MarlowCore/ui/BrandWindow.hpp"

#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"

namespace marlow::ui {

using platform::FrameView;

namespace {

// The stroke is centred on the path, so a width of 0.5 puts 0.25 on each side of the edge. Save
// and restore keep the line settings from leaking into later drawing.
void strokeHairline(platform::GraphicsContext& c, platform::Rect r, double radius, platform::Color color, double width) {
    c.save();
    c.setLineWidth(width);
    c.setLineCap(platform::GraphicsContext::LineCap::butt);
    c.setLineJoin(platform::GraphicsContext::LineJoin::miter);
    c.beginPath();
    platform::addContinuousRoundedRect(c, r, radius);
    c.strokePath(color);
    c.restore();
}

}  // namespace

platform::LayoutViewPtr WindowTitleBar() {
    auto eye = platform::Frame(std::make_shared<EyeMark>(Brand::ink, 6), FrameView::Options{.width = 24, .height = 16});
    auto word = platform::Label("marlow", Brand::sans(15, platform::FontWeight::regular), Brand::ink,
                                platform::TextStyle{.tracking = -0.16});
    auto bar = platform::Frame(platform::HStack({eye, word}, 6),
                               FrameView::Options{.height = 44, .maxWidth = platform::unbounded});
    bar->overlay = [](platform::GraphicsContext& c, platform::Rect r) {
        // In a bar 44 high this fills y from 43 to 44.
        c.fillRect(platform::Rect{{0, r.size.height - 1}, {r.size.width, 1}}, Brand::black(0.08));
    };
    return bar;
}

std::shared_ptr<FrameView> BrandWindow(double width, platform::LayoutViewPtr content) {
    auto frame = platform::Frame(platform::VStack({WindowTitleBar(), std::move(content)}, 0),
                                 FrameView::Options{.width = width});
    frame->background = [](platform::GraphicsContext& c, platform::Rect r) {
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, 12);
        c.fillPath(Brand::windowBg);
    };
    // The radius must equal the fill's 12, or the border would leave the card's corners.
    frame->overlay = [](platform::GraphicsContext& c, platform::Rect r) { strokeHairline(c, r, 12, Brand::black(0.14), 0.5); };
    return frame;
}

}  // namespace marlow::ui
