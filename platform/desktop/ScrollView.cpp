#include "platform/desktop/ScrollView.hpp"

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

void ScrollView::place() {
    if (!document_) return;
    Rect f = document_->frame();
    f.origin = Point{-position_.x, -position_.y};
    document_->setFrame(f);
}

}  // namespace platform
