/*
 * Maintains a tree of views and handles its geometry, painting, hit testing and change notices.
 * Parents own their subviews through shared pointers and subviews point back weakly, so upward
 * walks lock each step. A visual change climbs to the root through setNeedsDisplay(), whose hook
 * is called there; render() goes down the tree and paints background, own content, subviews and
 * border in that order. A frame is stored in its parent's coordinates, where y may run either way,
 * so the conversions flip y wherever orientations differ.
 */
#include "platform/desktop/View.hpp"

#include <algorithm>

#include "platform/desktop/Appearance.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"

namespace platform {

void View::setFrame(Rect frame) {
    if (frame == frame_) return;
    frame_ = frame;
    setNeedsDisplay();
}

void View::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    setNeedsDisplay();
}

void View::setAlpha(double alpha) {
    // An alpha of 0 takes the view and its subviews out of both render() and hitTest(), just as
    // hiding does.
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay();
}

void View::setBackgroundColor(std::optional<Color> color) {
    background_ = color;
    setNeedsDisplay();
}

void View::setCornerRadius(double radius) {
    cornerRadius_ = std::max(0.0, radius);
    setNeedsDisplay();
}

void View::setBorder(std::optional<Color> color, double width) {
    borderColor_ = color;
    borderWidth_ = std::max(0.0, width);
    setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
    clips_ = clips;
    setNeedsDisplay();
}

void View::setAppearanceDark(std::optional<bool> dark) {
    if (dark == dark_) return;
    // Stored before the walk, so effectiveDark() already gives the new answer inside the hooks.
    // Subviews with a setting of their own are told too. The stack holds raw pointers, so a hook
    // must not release views still waiting in it.
    dark_ = dark;
    std::vector<View*> stack{this};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        v->viewDidChangeEffectiveAppearance();
        for (const auto& sub : v->subviews_) stack.push_back(sub.get());
    }
    setNeedsDisplay();
}

bool View::effectiveDark() const {
    // The nearest setting wins: the view's own, then its closest ancestor's, and the desktop's
    // only when none is set up to the root.
    if (dark_) return *dark_;
    if (auto parent = superview_.lock()) return parent->effectiveDark();
    return Desktop::current()->appearance().settings().dark;
}

void View::setFlipped(bool flipped) {
    if (flipped == flipped_) return;
    flipped_ = flipped;
    setNeedsDisplay();
}

std::string View::accessibilityRole() const { return a11yRole_ ? *a11yRole_ : defaultAccessibilityRole(); }

bool View::accessibilityListsSubviews() const {
    const std::string role = accessibilityRole();
    return role.empty() || role == "AXGroup" || role == "AXWindow" || role == "AXScrollArea" || role == "AXList";
}

Point View::topLeftInSuperview() const {
    auto parent = superview_.lock();
    // In an unflipped parent the distance from the top is the parent's height minus the frame's
    // upper edge: y 10 and height 20 in a parent 100 high give 70.
    if (parent && !parent->flipped_) return Point{frame_.minX(), parent->frame_.size.height - frame_.maxY()};
    return frame_.origin;
}

Rect View::frameInRoot() const {
    Point origin{0, 0};
    const View* v = this;
    std::shared_ptr<View> hold;
    // Adds up the offsets below the root and leaves out the root's own origin, so the root itself
    // yields (0, 0).
    while (auto parent = v->superview_.lock()) {
        const Point tl = v->topLeftInSuperview();
        origin.x += tl.x;
        origin.y += tl.y;
        // parent goes out of scope on each pass, so hold keeps the view that v points to alive
        // until the next step.
        hold = parent;
        v = hold.get();
    }
    return Rect{origin, frame_.size};
}

bool View::isInWindow() const {
    const View* v = this;
    std::shared_ptr<View> hold;
    while (auto parent = v->superview_.lock()) {
        hold = parent;
        v = hold.get();
    }
    return v->windowRoot_;
}

std::shared_ptr<TaskRunner> View::windowRunner() const {
    const View* v = this;
    std::shared_ptr<View> hold;
    while (auto parent = v->superview_.lock()) {
        hold = parent;
        v = hold.get();
    }
    return v->windowRoot_ ? v->windowRunner_ : nullptr;
}

void View::setIsWindowRoot(bool root) {
    if (root == windowRoot_) return;
    // Set before the tree is told, so isInWindow() gives the new answer inside
    // viewDidMoveToWindow().
    windowRoot_ = root;
    // Tell the tree, depth first.
    std::vector<View*> stack{this};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        v->viewDidMoveToWindow();
        for (const auto& sub : v->subviews_) stack.push_back(sub.get());
    }
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps a view under one parent at a time, and adding it again to the same
    // parent moves it to the front. The view argument keeps it alive meanwhile.
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(std::move(view));
    setNeedsDisplay();
}

void View::addSubviewAtBack(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    // Index 0 is painted first and hit tested last, which puts the view beneath its siblings.
    subviews_.insert(subviews_.begin(), std::move(view));
    setNeedsDisplay();
}

void View::removeFromSuperview() {
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) return;
    // This may release the last reference to the view itself, so the line after it uses only the
    // local parent.
    std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    parent->setNeedsDisplay();
}

bool View::isDescendant(const View& of) const {
    for (auto p = superview_.lock(); p; p = p->superview_.lock())
        if (p.get() == &of) return true;
    return false;
}

void View::setNeedsDisplay() {
    // The root carries the hook; walk up to it.
    const View* v = this;
    std::shared_ptr<View> hold;
    while (auto parent = v->superview_.lock()) {
        hold = parent;
        v = hold.get();
    }
    // Only the root's hook is called; one set on an inner view stays silent while that view has a
    // parent.
    if (v->onNeedsDisplay) v->onNeedsDisplay();
}

void View::render(GraphicsContext& context) {
    if (hidden_ || alpha_ <= 0) return;
    context.save();
    const Point origin = topLeftInSuperview();
    context.translate(origin.x, origin.y);
    if (alpha_ < 1) context.setAlpha(alpha_);
    const Rect b = bounds();
    if (background_) {
        context.beginPath();
        if (cornerRadius_ > 0) context.addRoundedRect(b, cornerRadius_);
        else context.addRect(b);
        context.fillPath(*background_);
    }
    // This second save confines the clip to the content and subviews; the border is drawn after
    // its restore and so is not cut by it.
    context.save();
    if (clips_) {
        if (cornerRadius_ > 0) context.clipRoundedRect(b, cornerRadius_);
        else context.clip(b);
    }
    draw(context);
    // Iterates over a copy, so a draw that adds or removes subviews does not upset the loop, and
    // the copy keeps each of them alive.
    for (const auto& sub : std::vector(subviews_)) sub->render(context);
    context.restore();
    if (borderColor_ && borderWidth_ > 0) {
        // The border lies inside the bounds, as a layer's does.
        const double inset = borderWidth_ / 2;
        // A stroke straddles its path, so the path moves in by half the width: a border of 2 on
        // 100 by 40 follows a 98 by 38 rectangle at (1, 1), and a corner radius of 8 becomes 7.
        const Rect r = Rect::make(inset, inset, std::max(0.0, b.size.width - borderWidth_), std::max(0.0, b.size.height - borderWidth_));
        context.setLineWidth(borderWidth_);
        context.setLineDash({});
        context.beginPath();
        if (cornerRadius_ > 0) context.addRoundedRect(r, std::max(0.0, cornerRadius_ - inset));
        else context.addRect(r);
        context.strokePath(*borderColor_);
    }
    context.restore();
}

std::shared_ptr<View> View::hitTest(Point p) {
    if (hidden_ || alpha_ <= 0) return nullptr;
    // The far edges are excluded, so a point on the line between two adjoining views belongs to
    // just one of them.
    if (p.x < frame_.minX() || p.x >= frame_.maxX() || p.y < frame_.minY() || p.y >= frame_.maxY()) return nullptr;
    // Into this view's own coordinates (the frame is in the superview's, whatever its orientation).
    Point local{p.x - frame_.minX(), p.y - frame_.minY()};
    auto parent = superview_.lock();
    const bool parentFlipped = !parent || parent->flipped_;
    // Flips y when parent and view count it in opposite directions: 5 from one edge of a view 20
    // high is 15 from the other. A root is treated as if its parent were flipped.
    if (parentFlipped != flipped_) local.y = frame_.size.height - local.y;
    // Goes from last to first, because later subviews are painted on top.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (auto hit = (*it)->hitTest(local)) return hit;
    if (!background_ && !(borderColor_ && borderWidth_ > 0) && !drawsAt(local)) return nullptr;
    return shared_from_this();
}

Point View::convertFromRoot(Point point) const {
    std::vector<const View*> chain;
    for (const View* v = this; v;) {
        chain.push_back(v);
        auto parent = v->superview_.lock();
        v = parent.get();
    }
    // The root's own frame origin places it in its window; the point is in the root's coordinates.
    // The point starts in the root's window coordinates (top left, y down).
    if (!chain.back()->flipped_) point.y = chain.back()->frame_.size.height - point.y;
    // The chain runs from this view up to the root, so reading it backwards goes down from the
    // root. Each step takes off the frame's origin and then flips y if needed, as hitTest() does.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it == chain.rbegin()) continue;
        const View* parent = *(it - 1);
        const View* v = *it;
        point.x -= v->frame_.minX();
        point.y -= v->frame_.minY();
        if (parent->flipped_ != v->flipped_) point.y = v->frame_.size.height - point.y;
    }
    return point;
}

void ImageView::setImage(std::optional<Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setScaling(Scaling scaling) {
    scaling_ = scaling;
    setNeedsDisplay();
}

void ImageView::draw(GraphicsContext& context) {
    if (!image_ || image_->isEmpty()) return;
    const Rect b = bounds();
    if (scaling_ == Scaling::axesIndependently) {
        context.drawImage(*image_, b);
        return;
    }
    const Size s = image_->pointSize();
    // The smaller ratio fits the whole image in and the rest is split evenly: 100 by 50 in a 40 by
    // 40 view gives k = 0.4, so 40 by 20 drawn at (0, 10).
    const double k = std::min(b.size.width / s.width, b.size.height / s.height);
    const double w = s.width * k, h = s.height * k;
    context.drawImage(*image_, Rect::make((b.size.width - w) / 2, (b.size.height - h) / 2, w, h));
}

void LabelView::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void LabelView::setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}

void LabelView::setTextColor(Color color) {
    color_ = color;
    setNeedsDisplay();
}

void LabelView::setSingleLine(bool singleLine) {
    singleLine_ = singleLine;
    setNeedsDisplay();
}

void LabelView::draw(GraphicsContext& context) {
    if (text_.empty()) return;
    if (singleLine_) {
        // The single-line point lies one ascender below the top edge, where the baseline belongs;
        // wrapped text is placed by its top left corner instead.
        const double ascender = font_.ascender();
        context.drawText(text_, font_, color_, Point{0, ascender});
    } else {
        context.drawWrappedText(text_, font_, color_, Point{0, 0}, frame().size.width);
    }
}

}  // namespace platform
