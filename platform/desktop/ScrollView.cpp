#include "platform/desktop/ScrollView.hpp"

#include <algorithm>

namespace platform {

void ScrollView::setDocumentView(std::shared_ptr<View> view) {
    if (view == document_) return;
    if (document_ && document_->superview().get() == this) document_->removeFromSuperview();
    document_ = std::move(view);
    position_ = {};
    if (document_) addSubview(document_);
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
}

}  // namespace platform
