#include "platform/desktop/ScrollView.hpp"

#include "platform/desktop/Graphics.hpp"

#include <algorithm>

namespace platform {

namespace {

// The overlay knob of a scroller: a dark capsule along the right edge, drawn over the document. It
// takes no clicks (they reach the rows under it) and a screen reader does not hear it.
class ScrollIndicatorKnob final : public View {
public:
    ScrollIndicatorKnob() { setAccessibilityHidden(true); }
    void draw(GraphicsContext& context) override {
        const Rect b = bounds();
        context.addRoundedRect(b, b.size.width / 2);
        context.fillPath(Color{0, 0, 0, 0.35});
    }
    bool drawsAt(Point) const override { return false; }
};

constexpr double indicatorWidth = 6;
constexpr double indicatorInset = 2;
constexpr double indicatorMinimumLength = 18;

}  // namespace

ScrollView::ScrollView() : indicator_(std::make_shared<ScrollIndicatorKnob>()) {
    setFlipped(false);
    setClipsToBounds(true);
    indicator_->setHidden(true);
}

void ScrollView::setDocumentView(std::shared_ptr<View> view) {
    if (view == document_) return;
    if (document_ && document_->superview().get() == this) document_->removeFromSuperview();
    document_ = std::move(view);
    position_ = {};
    // Under the indicator, which stays on top.
    if (!indicator_->superview()) addSubview(indicator_);
    if (document_) addSubviewAtBack(document_);
}

void ScrollView::scrollTo(Point point) {
    position_ = point;
    place();
}

bool ScrollView::scrollWheel(const InputEvent& event) {
    if (!document_ || event.scrollDeltaY == 0) return false;
    const double overflow = document_->frame().size.height - frame().size.height;
    // A document that fits does not scroll; the wheel goes on to what holds this view.
    if (overflow <= 0) return false;
    const double y = std::clamp(position_.y + event.scrollDeltaY * verticalLineScroll, 0.0, overflow);
    if (y == position_.y) return false;
    scrollTo(Point{position_.x, y});
    return true;
}

void ScrollView::place() {
    if (!document_) return;
    Rect f = document_->frame();
    f.origin = Point{-position_.x, -position_.y};
    document_->setFrame(f);
    const double visible = frame().size.height;
    const double overflow = f.size.height - visible;
    const double track = visible - 2 * indicatorInset;
    const bool shows = hasVerticalScroller && overflow > 0 && track > indicatorMinimumLength;
    indicator_->setHidden(!shows);
    if (!shows) return;
    // Its length is the visible share of the document, its place how far down the view has scrolled
    // (y counts upwards: the document's top shows at y = overflow).
    const double length = std::clamp(track * visible / f.size.height, indicatorMinimumLength, track);
    const double fromTop = std::clamp(overflow - position_.y, 0.0, overflow) / overflow;
    const double top = indicatorInset + (track - length) * fromTop;
    indicator_->setFrame(Rect{{frame().size.width - indicatorInset - indicatorWidth, visible - top - length},
                              {indicatorWidth, length}});
    indicator_->setNeedsDisplay();
}

}  // namespace platform
