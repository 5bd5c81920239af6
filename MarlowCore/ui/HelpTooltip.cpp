/*
 * Builds the two dark bubbles as layout trees and works out where the coachmark goes. Each bubble
 * is a padded text column and a triangular tail stacked with no spacing and filled with the same
 * colour, so the two read as one shape. The tail functions append a closed triangle to the current
 * path; beginning and filling that path is left to the caller. The inset computed by
 * placeCoachmark is the value MenuBarCoachmark takes to keep its tail aimed at the item.
 */
#include "MarlowCore/ui/HelpTooltip.hpp"

#include <algorithm>

#include "MarlowCore/ui/BrandTheme.hpp"

namespace marlow::ui {

using platform::FrameView;

void addDownTail(platform::GraphicsContext& c, platform::Rect r) {
    c.moveTo({r.minX(), r.minY()});
    c.lineTo({r.maxX(), r.minY()});
    c.lineTo({r.minX() + r.size.width / 2, r.maxY()});
    c.closePath();
}

void addUpTail(platform::GraphicsContext& c, platform::Rect r) {
    c.moveTo({r.minX(), r.maxY()});
    c.lineTo({r.maxX(), r.maxY()});
    c.lineTo({r.minX() + r.size.width / 2, r.minY()});
    c.closePath();
}

namespace {

std::shared_ptr<FrameView> bubble(platform::LayoutViewPtr text, double column, platform::EdgeInsets padding, double radius) {
    // The width belongs to an inner frame, so the padding adds to it instead of narrowing the
    // text: 242 + 2 × 13 = 268.
    auto columnFrame = platform::Frame(std::move(text), FrameView::Options{.width = column, .alignment = platform::Alignment::topLeading()});
    auto padded = platform::Frame(columnFrame, FrameView::Options{.padding = padding});
    // The radius is captured by value because the closure draws after this function has returned.
    padded->background = [radius](platform::GraphicsContext& c, platform::Rect r) {
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, radius);
        c.fillPath(Brand::tooltipBg);
    };
    return padded;
}

platform::LayoutViewPtr tail(bool up, double width, double height, double inset) {
    auto shape = platform::Shape(
        [up](platform::GraphicsContext& c, platform::Rect r) {
            c.beginPath();
            if (up) {
                addUpTail(c, r);
            } else {
                addDownTail(c, r);
            }
            c.fillPath(Brand::tooltipBg);
        },
        {width, height});
    // Moving the tail does not change the layout.
    return platform::Frame(shape, FrameView::Options{.width = width, .height = height, .offset = {inset, 0}});
}

}  // namespace

platform::LayoutViewPtr HelpTooltip(StyledText text, double tailInset) {
    auto label = platform::Label(std::move(text.text), Brand::sans(12, platform::FontWeight::regular), text.color,
                                 platform::TextStyle{.lineSpacing = 2, .weightRuns = std::move(text.weightRuns)});
    label->colorRuns = std::move(text.runs);
    auto stack = platform::VStack({bubble(label, 242, platform::EdgeInsets::symmetric(13, 11), 11),
                                   tail(false, 16, 8, tailInset)},
                                  0);
    return platform::Frame(stack, FrameView::Options{.fixedSize = true});
}

platform::LayoutViewPtr MenuBarCoachmark(std::string text, double tailInset) {
    auto label = platform::Label(std::move(text), Brand::sans(14, platform::FontWeight::regular), Brand::tooltipText, 3);
    auto stack = platform::VStack({tail(true, 18, 9, tailInset),
                                   bubble(label, 250, platform::EdgeInsets::symmetric(16, 13), 13)},
                                  0);
    return platform::Frame(stack, FrameView::Options{.fixedSize = true});
}

// With a width of 282, an item centred at 1400 and a visible range of 0 to 1440, centring gives
// 1259, but the right limit gives 1440 - 282 - 8 = 1150. The bubble's centre is then 1291, so the
// tail moves 109 to the right, within its limit of 141 - 16 = 125.
CoachmarkPlacement placeCoachmark(double w, double c, double minX, double maxX) {
    // Centred under the item where possible, 8 points inside the visible frame; the right limit
    // wins on a screen too narrow for both.
    const double x = std::min(maxX - w - 8, std::max(c - w / 2, minX + 8));
    // A bubble narrower than 32 points has no room to keep the tail 16 points from both sides:
    // its tail stays centred rather than the limits crossing.
    const double limit = std::max(0.0, w / 2 - 16);
    return {x, std::clamp(c - (x + w / 2), -limit, limit)};
}

}  // namespace marlow::ui
