/*
 * Supplies the popup's colours, draws its capsule outline and routes clicks inside it. The border
 * view redraws on a new width, radius or appearance, and picks its stroke colour while drawing.
 * The content view's hitTest() carries a point from its superview's space through its own into
 * root coordinates, so that it can be compared with views nested at other depths.
 */
#include "Veilo/CandidatePopupColors.hpp"

#include <algorithm>

#include "platform/desktop/Graphics.hpp"

namespace veilo {

namespace CandidatePopupColors {

platform::DynamicColor dimmedLabel() { return platform::SystemColor::label().withAlpha(0.4, "MRDimmedLabel"); }

const platform::DynamicColor& rephraseActionLabel() {
    static const platform::DynamicColor color = platform::SystemColor::label().withAlpha(0.72, "MRRephraseActionLabel");
    return color;
}

const platform::Color& capsuleBorderLight() {
    static const platform::Color color{0.7, 0.7, 0.7, 0.4};
    return color;
}

const platform::Color& capsuleBorderDark() {
    static const platform::Color color{0.35, 0.35, 0.35, 0.85};
    return color;
}

// In dark mode the fill is fully transparent, so the background beneath shows unchanged; in light
// mode it adds a 40% white veil.
platform::Color glassFill(bool isDark) { return isDark ? platform::Color{0, 0, 0, 0} : platform::Color{1, 1, 1, 0.4}; }

platform::Color capsuleBorder(bool isDark) { return isDark ? capsuleBorderDark() : capsuleBorderLight(); }

platform::Color correctedGreen() { return platform::Color{144.0 / 255.0, 191.0 / 255.0, 0, 1}; }

}  // namespace CandidatePopupColors

void CandidatePopupBorderView::setWidth(double width) {
    width_ = width;
    setNeedsDisplay();
}

void CandidatePopupBorderView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    setNeedsDisplay();
}

// A stroke is centred on its path, so the path moves in by half the width to keep the line inside
// the bounds: at width 2, a 100 × 30 view strokes a 98 × 28 rectangle at (1, 1).
platform::Rect CandidatePopupBorderView::strokeRect() const {
    const auto b = bounds();
    const double inset = width_ / 2;
    return platform::Rect::make(inset, inset, b.size.width - width_, b.size.height - width_);
}

double CandidatePopupBorderView::strokeRadius() const { return std::max(0.0, cornerRadius_ - width_ / 2); }

void CandidatePopupBorderView::draw(platform::GraphicsContext& context) {
    if (width_ <= 0) return;
    context.setLineWidth(width_);
    context.setLineDash({});
    context.beginPath();
    context.addRoundedRect(strokeRect(), strokeRadius());
    context.strokePath(CandidatePopupColors::capsuleBorder(effectiveDark()));
}

std::shared_ptr<platform::View> CandidatePopupContentView::hitTest(platform::Point p) {
    if (isHidden()) return nullptr;
    const auto f = frame();
    if (p.x < f.minX() || p.x >= f.maxX() || p.y < f.minY() || p.y >= f.maxY()) return nullptr;
    // Into this view's coordinates (bottom-left origin; its superview, the window, is top-left).
    platform::Point local{p.x - f.minX(), p.y - f.minY()};
    auto parent = superview();
    // A flipped superview, or none, measures y downward: 10 below the top of a 40 pt high view
    // becomes a local y of 30.
    if (!parent || parent->isFlipped()) local.y = f.size.height - local.y;
    // The interactive views may sit deeper (in the background's content view): test each with
    // the point converted into its own superview's coordinates.
    const auto test = [&](const std::shared_ptr<platform::View>& view) -> std::shared_ptr<platform::View> {
        // Views that are hidden or not attached below this one are skipped, so a stale list entry
        // takes no click.
        if (!view || view->isHidden() || !view->isInWindow() || !view->isDescendant(*this)) return nullptr;
        const auto mine = frameInRoot();
        const auto theirs = view->frameInRoot();
        // Both in root coordinates (top-left): the point as the root sees it.
        const platform::Point rootPoint{mine.minX() + local.x, mine.minY() + (f.size.height - local.y)};
        if (rootPoint.x < theirs.minX() || rootPoint.x >= theirs.maxX() || rootPoint.y < theirs.minY() || rootPoint.y >= theirs.maxY())
            return nullptr;
        auto super = view->superview();
        platform::Point inSuper = super->convertFromRoot(rootPoint);
        // A view that finds nothing deeper still takes the click itself.
        if (auto hit = view->hitTest(inSuper)) return hit;
        return view;
    };
    for (const auto& view : interactiveViews)
        if (auto hit = test(view)) return hit;
    if (auto close = closeButton.lock())
        if (test(close)) return close;
    // Anything else, such as the suggestion's text, takes no click.
    return nullptr;
}

}  // namespace veilo
