/*
 * Sizes and places a tree of views: a parent asks its children for their sizes under an optional
 * offer, then gives each a frame, and the child places its own children in turn. Placement
 * measures again with the final box, so measuring and placing share the same rules. Text views
 * keep their layouts, so that drawing, hit-testing and selection rectangles work from lines
 * already measured. The rest finds the view under the pointer and drives timed changes, each step
 * handing a progress value to a callback and posting the next step.
 */
#include "platform/desktop/Layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {

namespace {

// These helpers name lengths by their relation to the stack's axis, so that one piece of code
// serves rows and columns. The makers take the length along the axis first: makeSize(30, 10,
// false) is 10 wide and 30 high.
double along(Size s, bool horizontal) { return horizontal ? s.width : s.height; }
double across(Size s, bool horizontal) { return horizontal ? s.height : s.width; }
std::optional<double> along(ProposedSize p, bool horizontal) { return horizontal ? p.width : p.height; }
std::optional<double> across(ProposedSize p, bool horizontal) { return horizontal ? p.height : p.width; }
Size makeSize(double a, double c, bool horizontal) { return horizontal ? Size{a, c} : Size{c, a}; }
ProposedSize makeProposal(std::optional<double> a, std::optional<double> c, bool horizontal) {
    return horizontal ? ProposedSize{a, c} : ProposedSize{c, a};
}

// `free` is negative when the child is larger than its box, and the child then sticks out: 60 in a
// box of 40 starts at -10 when centred and at -20 when trailing.
double alignedOffset(double free, HorizontalAlignment a) {
    if (a == HorizontalAlignment::leading) return 0;
    if (a == HorizontalAlignment::trailing) return free;
    return free / 2;
}
double alignedOffset(double free, VerticalAlignment a) {
    if (a == VerticalAlignment::top) return 0;
    if (a == VerticalAlignment::bottom) return free;
    return free / 2;
}

// The placed frame of a child of a given size inside a box, by alignment.
Rect alignIn(Rect box, Size size, Alignment alignment) {
    return Rect{{box.origin.x + alignedOffset(box.size.width - size.width, alignment.horizontal),
                 box.origin.y + alignedOffset(box.size.height - size.height, alignment.vertical)},
                size};
}

// An absent, infinite or NaN length gives the fallback, so no view takes on an endless size from
// an open offer.
double finite(std::optional<double> v, double fallback) { return v && std::isfinite(*v) ? *v : fallback; }

}  // namespace

// Appends to the current path without beginning or painting one; that is left to the caller. The
// radius is cut to half the shorter side, and a radius of zero or less gives a plain rectangle.
void addContinuousRoundedRect(GraphicsContext& c, Rect r, double radius) {
    radius = std::max(0.0, std::min(radius, std::min(r.size.width, r.size.height) / 2));
    if (radius <= 0) {
        c.addRect(r);
        return;
    }
    // Each corner starts 1.528 r from the corner instead of r and is one cubic whose controls lie
    // on the edges, 0.27 r from the corner: the curve leaves the edge gently and passes through the
    // midpoint of the circular corner of the same radius. Limited by half of each side.
    const double l = std::min({radius * 1.528665, r.size.width / 2, r.size.height / 2});
    // Scaled from the limited length, so the corner keeps its shape when a short side cuts it. A
    // radius of 10 in 100 × 40 gives l = 15.29 and inset 2.71; a radius of 20 would want l =
    // 30.57, gets 20, and the inset is 3.55.
    const double inset = l * (0.271465 / 1.528665);  // where the controls lie, from the corner
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    c.moveTo({x0 + l, y0});
    c.lineTo({x1 - l, y0});
    c.curveTo({x1 - inset, y0}, {x1, y0 + inset}, {x1, y0 + l});
    c.lineTo({x1, y1 - l});
    c.curveTo({x1, y1 - inset}, {x1 - inset, y1}, {x1 - l, y1});
    c.lineTo({x0 + l, y1});
    c.curveTo({x0 + inset, y1}, {x0, y1 - inset}, {x0, y1 - l});
    c.lineTo({x0, y0 + l});
    c.curveTo({x0, y0 + inset}, {x0 + inset, y0}, {x0 + l, y0});
    c.closePath();
}

// Children waiting in `pending_` become subviews here, before the frame is set and placeChildren
// runs. Clearing the list keeps a later placement from adding them a second time. Until the first
// placement, a walk over subviews() does not meet them.
void LayoutView::place(Rect frame) {
    for (auto& child : pending_) addSubview(std::move(child));
    pending_.clear();
    setFrame(frame);
    placeChildren();
}

void LayoutView::layoutAtFittingSize(Point origin) { place(Rect{origin, fittingSize()}); }

// The stack keeps the children in its own list as well, because measuring and placing go by their
// order and index there.
StackView::StackView(Axis axis, std::vector<LayoutViewPtr> children, double spacing, Alignment alignment)
    : axis_(axis), children_(std::move(children)), spacing_(spacing), alignment_(alignment) {
    for (const auto& child : children_) adopt(child);
}

namespace {
// A spacer in a row or column stretches along that stack only: across it, it takes no room, so a
// row with a spacer stays as tall as its other children.
bool isSpacer(const LayoutViewPtr& view) { return dynamic_cast<const SpacerView*>(view.get()) != nullptr; }
}  // namespace

// One flexible child makes the whole stack flexible. A spacer does not count across a row or
// column, so a row holding only text and a spacer stretches in width but not in height; in a
// layered stack it counts both ways.
bool StackView::isFlexible(bool horizontal) {
    const bool linear = axis_ != Axis::layered;
    const bool crossAxis = linear && horizontal != (axis_ == Axis::horizontal);
    return std::any_of(children_.begin(), children_.end(),
                       [&](const auto& c) { return !(crossAxis && isSpacer(c)) && c->isFlexible(horizontal); });
}

// Answers one size per child, in the order of `children_`; sizeThatFits and placeChildren both
// rely on it. In a row offered 200 with spacing 10, children of 40 and 60 around one spacer use
// 120 with the two gaps, and the spacer gets the remaining 80.
std::vector<Size> StackView::measure(ProposedSize proposal) {
    std::vector<Size> sizes(children_.size());
    if (axis_ == Axis::layered) {
        for (std::size_t i = 0; i < children_.size(); ++i) sizes[i] = children_[i]->sizeThatFits(proposal);
        return sizes;
    }
    const bool h = axis_ == Axis::horizontal;
    // Gaps lie between children only, and the empty case is taken apart because size() - 1 would
    // wrap around for an unsigned zero.
    const double gaps = children_.empty() ? 0 : spacing_ * static_cast<double>(children_.size() - 1);
    // Rigid children first, at their ideal length along the axis.
    double used = gaps;
    std::size_t flexible = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i]->isFlexible(h)) {
            ++flexible;
            continue;
        }
        // No offer along the axis asks for the ideal length; the offer across it is passed on
        // unchanged.
        sizes[i] = children_[i]->sizeThatFits(makeProposal(std::nullopt, across(proposal, h), h));
        // A rigid child longer than what is offered (wrapping text) is offered what is left.
        if (auto limit = along(proposal, h); limit && std::isfinite(*limit) && along(sizes[i], h) > *limit - used) {
            // The second measurement may come out thicker, as text wraps into more lines. With 100
            // offered and 60 used, a child of 70 is asked again at 40. Earlier children have had
            // their ideal length by then, so the later ones are squeezed, down to an offer of 0.
            sizes[i] = children_[i]->sizeThatFits(makeProposal(std::max(0.0, *limit - used), across(proposal, h), h));
        }
        used += along(sizes[i], h);
    }
    // Flexible children share the rest equally; without an offer they take their ideal length.
    std::optional<double> share;
    if (auto limit = along(proposal, h); limit && std::isfinite(*limit) && flexible > 0) {
        // Clamped at zero for when the rigid children and gaps already take more than the offer.
        // The share is an offer: a child that answers with less leaves its remainder unused.
        share = std::max(0.0, (*limit - used) / static_cast<double>(flexible));
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (!children_[i]->isFlexible(h)) continue;
        sizes[i] = children_[i]->sizeThatFits(makeProposal(share, across(proposal, h), h));
        if (isSpacer(children_[i])) sizes[i] = makeSize(along(sizes[i], h), 0, h);
    }
    return sizes;
}

// Adds up what measure() found: lengths and gaps along the axis, the thickest child across it. A
// layered stack is as wide as its widest child and as high as its highest, which may be two
// different ones.
Size StackView::sizeThatFits(ProposedSize proposal) {
    std::vector<Size> sizes = measure(proposal);
    if (axis_ == Axis::layered) {
        Size out;
        for (Size s : sizes) out = {std::max(out.width, s.width), std::max(out.height, s.height)};
        return out;
    }
    const bool h = axis_ == Axis::horizontal;
    double length = sizes.empty() ? 0 : spacing_ * static_cast<double>(sizes.size() - 1);
    double thickness = 0;
    for (Size s : sizes) {
        length += along(s, h);
        thickness = std::max(thickness, across(s, h));
    }
    return makeSize(length, thickness, h);
}

void StackView::placeChildren() {
    const Rect box = bounds();
    // Measured again for the real box, which may differ from the proposal the parent first asked
    // about; flexible children then fill the space actually given.
    std::vector<Size> sizes = measure({box.size.width, box.size.height});
    if (axis_ == Axis::layered) {
        for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->place(alignIn(box, sizes[i], alignment_));
        return;
    }
    const bool h = axis_ == Axis::horizontal;
    double position = 0;
    // Children are laid end to end from the box's leading or top edge and are not cut off at its
    // far side. The alignment acts only across the axis, each child having its own free room
    // there.
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const double free = across(box.size, h) - across(sizes[i], h);
        const double cross = h ? alignedOffset(free, alignment_.vertical) : alignedOffset(free, alignment_.horizontal);
        children_[i]->place(h ? Rect{{position, cross}, sizes[i]} : Rect{{cross, position}, sizes[i]});
        position += along(sizes[i], h) + spacing_;
    }
}

LayoutViewPtr VStack(std::vector<LayoutViewPtr> children, double spacing, HorizontalAlignment alignment) {
    return std::make_shared<StackView>(StackView::Axis::vertical, std::move(children), spacing,
                                       Alignment{alignment, VerticalAlignment::center});
}
LayoutViewPtr HStack(std::vector<LayoutViewPtr> children, double spacing, VerticalAlignment alignment) {
    return std::make_shared<StackView>(StackView::Axis::horizontal, std::move(children), spacing,
                                       Alignment{HorizontalAlignment::center, alignment});
}
LayoutViewPtr ZStack(std::vector<LayoutViewPtr> children, Alignment alignment) {
    return std::make_shared<StackView>(StackView::Axis::layered, std::move(children), 0, alignment);
}

// An offer widens the spacer and the minimum holds on both axes; with no finite offer it is just
// the minimum. A row or column drops the length across itself in measure().
Size SpacerView::sizeThatFits(ProposedSize proposal) {
    return {std::max(minLength_, finite(proposal.width, 0)), std::max(minLength_, finite(proposal.height, 0))};
}
LayoutViewPtr Spacer(double minLength) { return std::make_shared<SpacerView>(minLength); }

FrameView::FrameView(LayoutViewPtr child, Options options) : child_(std::move(child)), options_(options) {
    adopt(child_);
    // The overlay is a layer of its own so it draws over the child.
    auto layer = std::make_shared<ShapeView>([this](GraphicsContext& c, Rect r) {
        // `overlay` is looked up at each drawing, so it can be set or replaced after construction.
        // The painter holds a bare `this`, so the layer must not be drawn once the frame is gone.
        if (overlay) overlay(c, r);
    });
    // The layer spans the whole frame above the child, which would otherwise lose its clicks to
    // it.
    layer->takesClicks = false;
    overlayLayer_ = layer;
    adopt(layer);
}

// A fixed side settles it first. Then a maximum decides alone: infinite means flexible, finite
// means rigid even around a flexible child. Only without either does the child's own answer count,
// and not with fixedSize.
bool FrameView::isFlexible(bool horizontal) {
    if (horizontal ? options_.width.has_value() : options_.height.has_value()) return false;
    const auto& max = horizontal ? options_.maxWidth : options_.maxHeight;
    if (max) return std::isinf(*max);
    return !options_.fixedSize && child_->isFlexible(horizontal);
}

Size FrameView::sizeThatFits(ProposedSize proposal) {
    const EdgeInsets& p = options_.padding;
    const double padW = p.leading + p.trailing, padH = p.top + p.bottom;
    // What the child may use on one side, padding still included. The minimum is applied last and
    // so wins over a smaller maximum; without an offer the child is left free.
    auto side = [&](std::optional<double> offered, std::optional<double> fixed, std::optional<double> min,
                    std::optional<double> max) -> std::optional<double> {
        if (fixed) return *fixed;
        if (!offered) return std::nullopt;
        double v = *offered;
        if (max) v = std::min(v, *max);
        if (min) v = std::max(v, *min);
        return v;
    };
    std::optional<double> w = side(proposal.width, options_.width, options_.minWidth, options_.maxWidth);
    std::optional<double> hgt = side(proposal.height, options_.height, options_.minHeight, options_.maxHeight);
    ProposedSize inner{w ? std::optional<double>(std::max(0.0, *w - padW)) : std::nullopt,
                       hgt ? std::optional<double>(std::max(0.0, *hgt - padH)) : std::nullopt};
    // With fixedSize the child is asked for its ideal size, whatever the frame was offered.
    if (options_.fixedSize) inner = {};
    Size childSize = child_->sizeThatFits(inner);
    // The frame's own length, from the padded child. With 300 offered, a child of 80 and 10 of
    // padding at each end, the result is 100; an infinite maximum makes it 300, and a maximum of
    // 90 cuts it to 90.
    auto result = [&](double childLength, std::optional<double> offered, std::optional<double> fixed,
                      std::optional<double> min, std::optional<double> max) {
        if (fixed) return *fixed;
        double v = childLength;
        if (max && std::isinf(*max) && offered && std::isfinite(*offered)) v = std::max(v, *offered);
        if (max) v = std::min(v, *max);
        if (min) v = std::max(v, *min);
        return v;
    };
    return {result(childSize.width + padW, proposal.width, options_.width, options_.minWidth, options_.maxWidth),
            result(childSize.height + padH, proposal.height, options_.height, options_.minHeight, options_.maxHeight)};
}

void FrameView::placeChildren() {
    const EdgeInsets& p = options_.padding;
    const Rect box = bounds();
    Rect inner{{p.leading, p.top},
               {std::max(0.0, box.size.width - p.leading - p.trailing), std::max(0.0, box.size.height - p.top - p.bottom)}};
    ProposedSize offer{inner.size.width, inner.size.height};
    Size childSize = options_.fixedSize ? child_->sizeThatFits({}) : child_->sizeThatFits(offer);
    // The child is kept within the padded box and stretched over it on the sides where it is
    // flexible. A fixedSize child keeps its ideal size and may reach beyond the box.
    if (!options_.fixedSize) {
        childSize = {std::min(childSize.width, inner.size.width), std::min(childSize.height, inner.size.height)};
        if (child_->isFlexible(true)) childSize.width = inner.size.width;
        if (child_->isFlexible(false)) childSize.height = inner.size.height;
    }
    Rect placed = alignIn(inner, childSize, options_.alignment);
    // The offset is added after the alignment and shifts the child alone; the frame's size, its
    // background and the overlay layer stay where they are.
    placed.origin.x += options_.offset.x;
    placed.origin.y += options_.offset.y;
    child_->place(placed);
    static_cast<ShapeView&>(*overlayLayer_).place(box);
}

void FrameView::draw(GraphicsContext& context) {
    if (background) background(context, bounds());
}

std::shared_ptr<FrameView> Frame(LayoutViewPtr child, FrameView::Options options) {
    return std::make_shared<FrameView>(std::move(child), options);
}

TextView::TextView(std::string text, Font font, Color color, double lineSpacing)
    : TextView(std::move(text), std::move(font), color, TextStyle{.lineSpacing = lineSpacing}) {}

TextView::TextView(std::string text, Font font, Color color, TextStyle style)
    : text_(std::move(text)), font_(std::move(font)), color_(color), style_(std::move(style)) {}

// Colour plays no part in the layout, so the kept measurements stay valid and a redraw is enough.
void TextView::setColor(Color color) {
    color_ = color;
    setNeedsDisplay();
}

// The answer refers to an entry of `measured_`, and a later call may drop or move entries, so use
// it before measuring again. A wrapped width first makes sure of the unwrapped layout, which is
// why that one is the first entry.
const TextView::Measured& TextView::measure(std::optional<double> width) {
    // A layout whose lines fit in the width is the layout for that width: its lines were measured
    // narrower than the width, and wrapping the text again there could break a line the engine
    // measured as fitting (tracking and features make it count the width differently when it
    // breaks lines). So the unwrapped layout serves every width it fits in, and a wrapped one
    // every width from its widest line up to the width it was wrapped at.
    auto fits = [&](const Measured& m) {
        if (!width) return !m.width;
        return m.widest <= *width && (!m.width || *width <= *m.width);
    };
    for (auto it = measured_.rbegin(); it != measured_.rend(); ++it)
        if (fits(*it)) return *it;
    if (width) {
        const Measured& natural = measure(std::nullopt);
        if (natural.widest <= *width) return natural;
    }
    TextLayout layout = Desktop::current()->fonts().layout(text_, font_, width, style_);
    double widest = layout.size.width;
    if (width) widest = std::min(widest, *width);
    // The size is rounded up to whole points, while `widest` keeps the exact width for the
    // comparison in `fits`.
    const Size size{std::ceil(widest), std::ceil(layout.size.height)};
    // The unwrapped layout stays first: every measurement starts with it.
    if (measured_.size() >= 6) measured_.erase(measured_.begin() + 1);
    measured_.push_back({width, std::move(layout), size, widest});
    return measured_.back();
}

// Only the width matters: a finite one wraps the text, an absent or infinite one gives one line
// per paragraph. The offered height is ignored, so the text may answer with more.
Size TextView::sizeThatFits(ProposedSize proposal) {
    std::optional<double> width;
    if (proposal.width && std::isfinite(*proposal.width)) width = *proposal.width;
    return measure(width).size;
}

const TextView::Measured& TextView::measurementForBounds() {
    // The rounded size is matched before the width is tried. Text wrapped at 100.4 with a widest
    // line of 100.2 reports 101; asking for 101 would miss that entry, whose range ends at 100.4,
    // and might break the lines differently.
    const Size size = bounds().size;
    for (auto it = measured_.rbegin(); it != measured_.rend(); ++it)
        if (it->size == size) return *it;
    // Placed at a size no measurement gave: the layout for its width.
    return measure(size.width);
}

// The left edge of the leftmost line in the layout's coordinates. Centred text wrapped at 200
// whose widest line is 120 gives 40, and draw() moves everything left by 40. Starting from the
// first line rather than 0 lets the result be positive.
double TextView::drawnLeft(const Measured& m) {
    double left = 0;
    if (!m.layout.lines.empty()) {
        left = m.layout.lines.front().origin.x;
        for (const TextLine& line : m.layout.lines) left = std::min(left, line.origin.x);
    }
    return left;
}

void TextView::draw(GraphicsContext& context) {
    if (text_.empty()) return;
    // Drawn as measured: the same wrapping width gives the same lines. Lines aligned in a wider
    // wrapping width move left so that the widest starts at the view's leading edge.
    const Measured& m = measurementForBounds();
    context.drawStyledText(text_, font_, color_, Point{-drawnLeft(m), 0}, m.width, style_, colorRuns);
}

// Answers a UTF-16 index for a point in the view's coordinates. A point above the text falls to
// the first line, one below it to the last, and text without lines gives 0.
std::int64_t TextView::characterIndex(Point point) {
    const Measured& m = measurementForBounds();
    const auto& lines = m.layout.lines;
    if (lines.empty()) return 0;
    const TextLine* line = &lines.front();
    for (const TextLine& candidate : lines) {
        line = &candidate;
        if (point.y < candidate.bottom()) break;
    }
    // From the view to the line: undo the shift draw() applies, then count from the line's own
    // origin, where the offsets start.
    const double x = point.x + drawnLeft(m) - line->origin.x;
    std::int64_t best = line->range.location;
    double distance = std::numeric_limits<double>::infinity();
    // The nearest boundary wins: with offsets 0, 8 and 16, x = 5 gives index 1. On a tie the
    // earlier one stays, since only a smaller distance replaces it.
    for (std::size_t i = 0; i < line->offsets.size(); ++i) {
        const double d = std::abs(line->offsets[i] - x);
        if (d < distance) {
            distance = d;
            best = line->range.location + static_cast<std::int64_t>(i);
        }
    }
    // Never inside a character: the boundary before it.
    return static_cast<std::int64_t>(Text::graphemeRange16(text_, Range{best, 0}).location);
}

std::vector<Rect> TextView::rectsForRange(Range range) {
    std::vector<Rect> out;
    if (range.length <= 0) return out;
    const Measured& m = measurementForBounds();
    const double left = drawnLeft(m);
    for (const TextLine& line : m.layout.lines) {
        const std::int64_t from = std::max(range.location, line.range.location);
        const std::int64_t to = std::min(range.end(), line.range.end());
        if (from >= to) continue;
        const double x0 = line.origin.x - left + line.xOffset(from), x1 = line.origin.x - left + line.xOffset(to);
        out.push_back(Rect::make(x0, line.top(), std::max(0.0, x1 - x0), line.bottom() - line.top()));
    }
    return out;
}

std::shared_ptr<TextView> Label(std::string text, Font font, Color color, double lineSpacing) {
    return std::make_shared<TextView>(std::move(text), std::move(font), color, lineSpacing);
}

std::shared_ptr<TextView> Label(std::string text, Font font, Color color, TextStyle style) {
    return std::make_shared<TextView>(std::move(text), std::move(font), color, std::move(style));
}

ShapeView::ShapeView(Painter painter, Size idealSize) : painter_(std::move(painter)), ideal_(idealSize) {}

// Each side follows a finite offer exactly, even one below the ideal size; the ideal serves only
// where there is no such offer.
Size ShapeView::sizeThatFits(ProposedSize proposal) {
    return {finite(proposal.width, ideal_.width), finite(proposal.height, ideal_.height)};
}

LayoutViewPtr Shape(ShapeView::Painter painter, Size idealSize) {
    return std::make_shared<ShapeView>(std::move(painter), idealSize);
}

OverlayView::OverlayView(LayoutViewPtr base, LayoutViewPtr overlay, Alignment alignment, Point offset)
    : base_(std::move(base)), overlay_(std::move(overlay)), alignment_(alignment), offset_(offset) {
    adopt(base_);
    adopt(overlay_);
}

void OverlayView::placeChildren() {
    const Rect box = bounds();
    base_->place(box);
    // The overlay gets its ideal size rather than the base's, so with its offset it may reach
    // outside the box.
    Rect placed = alignIn(box, overlay_->sizeThatFits({}), alignment_);
    placed.origin.x += offset_.x;
    placed.origin.y += offset_.y;
    overlay_->place(placed);
}

std::shared_ptr<OverlayView> Overlay(LayoutViewPtr base, LayoutViewPtr overlay, Alignment alignment, Point offset) {
    return std::make_shared<OverlayView>(std::move(base), std::move(overlay), alignment, offset);
}

void updateHover(View& root, std::optional<Point> pointer) {
    // The pointer is over a view when the view under it (as a click would find it) is that view or
    // inside it: a view covered by another that takes clicks there is not hovered.
    const std::shared_ptr<View> under = pointer ? viewAt(root, *pointer) : nullptr;
    // Decided first, told after: a view that hears its hover may rebuild the tree being walked.
    std::vector<std::pair<std::weak_ptr<View>, bool>> told;
    std::function<void(View&)> walk = [&](View& view) {
        // A view that tracks its hover is noted whether or not its state changed. Without a
        // pointer `under` is null and all of them are told false.
        if (dynamic_cast<HoverTracking*>(&view))
            told.emplace_back(view.weak_from_this(), under && (under.get() == &view || under->isDescendant(view)));
        for (const auto& child : view.subviews()) walk(*child);
    };
    walk(root);
    // Holding the views weakly lets one that was released by an earlier setHovering be skipped.
    for (const auto& [weak, inside] : told)
        if (auto view = weak.lock()) dynamic_cast<HoverTracking&>(*view).setHovering(inside);
}

std::shared_ptr<View> viewAt(View& root, Point point) {
    // hitTest expects the coordinates of the root's superview, while `point` counts from the
    // root's own origin: with the root at (20, 30), (5, 5) becomes (25, 35).
    Point inSuperview{point.x + root.frame().origin.x, point.y + root.frame().origin.y};
    return root.hitTest(inSuperview);
}

// Progress at `t` seconds, from 0 towards 1. A spring looks only at `t`, not at the duration, and
// with damping below 1 it swings past 1 on the way, so users of the value must bear more than 1.
// Damping of 1 or above is computed as exactly critical.
double Animator::Curve::value(double t, double duration) const {
    if (kind == Kind::spring) {
        // A unit step response of a damped spring whose undamped period is `response`.
        const double omega = 2 * M_PI / std::max(response, 1e-3);
        const double zeta = damping;
        if (zeta >= 1) return 1 - (1 + omega * t) * std::exp(-omega * t);
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
    }
    // A duration of zero or less counts as finished, which also avoids the division.
    const double x = duration <= 0 ? 1 : std::clamp(t / duration, 0.0, 1.0);
    if (kind == Kind::linear) return x;
    // Ease-out: the cubic Bézier (0, 0, 0.58, 1) solved for x by bisection.
    double lo = 0, hi = 1, u = x;
    // The curve's x grows steadily with u, so halving the interval closes in on the one solution;
    // 40 halvings are far finer than any drawing needs. Half the time (x = 0.5) gives u ≈ 0.626
    // and a progress of about 0.68.
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        const double bx = 3 * (1 - u) * u * u * 0.58 + u * u * u;
        (bx < x ? lo : hi) = u;
    }
    // The height of the curve at u: the second control point is at 1 and the first at 0, so the
    // first one's term vanishes.
    return 3 * (1 - u) * u * u + u * u * u + 3 * (1 - u) * (1 - u) * u * 0;
}

Animator::Animator(std::shared_ptr<TaskRunner> runner) : runner_(std::move(runner)) {}

void Animator::animate(double duration, Curve curve, std::function<void(double)> apply, std::function<void()> completion) {
    // A new animation replaces the running one: its waiting step is cancelled and its completion
    // is overwritten without being called.
    running_.cancel();
    start_ = runner_->clock().monotonicNow();
    // A spring without a duration runs until it has settled.
    duration_ = duration > 0 ? duration : (curve.kind == Curve::Kind::spring ? curve.response * 3 : 0);
    curve_ = curve;
    apply_ = std::move(apply);
    completion_ = std::move(completion);
    // The first step runs at once, so `apply` is called before animate returns. With no duration
    // and no spring, the end state and the completion come within this call too.
    step();
}

void Animator::step() {
    // Progress follows the clock, not a count of steps, so a late step catches up instead of
    // lengthening the animation.
    const double t = Seconds(runner_->clock().monotonicNow() - start_).count();
    if (t >= duration_) {
        // Ends on exactly 1, whatever the curve says there, so a spring still swinging a little
        // lands on its target.
        if (apply_) apply_(1.0);
        // Taken out of the member before the call, because the completion may start another
        // animation, which assigns `completion_` anew.
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion();
        return;
    }
    if (apply_) apply_(curve_.value(t, duration_));
    running_ = runner_->postDelayed(Seconds(1.0 / 60.0), [this] { step(); });
}

void WindowAnimator::animate(double duration, Animator::Curve curve, std::function<void(double)> apply,
                             std::function<void()> completion) {
    auto runner = owner_.windowRunner();
    if (!runner) {
        // No window, no clock: the end state at once.
        if (animator_) animator_->stop();
        if (apply) apply(1.0);
        if (completion) completion();
        return;
    }
    // An animator is tied to one runner, so when the view's window brings a different one, the old
    // animator is stopped and a new one made for it.
    if (!animator_ || runner != runner_) {
        if (animator_) animator_->stop();
        runner_ = runner;
        animator_ = std::make_unique<Animator>(runner);
    }
    animator_->animate(duration, curve, std::move(apply), std::move(completion));
}

// `value` is held by reference and must outlive the animation. The start is read at the call, so a
// change of target midway goes on from what is shown: on the way from 0 to 10, turning back at 4
// runs from 4 to 0.
void WindowAnimator::animateValue(double& value, double target, double duration, Animator::Curve curve,
                                  std::function<void()> changed) {
    const double from = value;
    animate(duration, curve, [&value, from, target, changed = std::move(changed)](double p) {
        value = from + (target - from) * p;
        if (changed) changed();
    });
}

// Mixes component by component without converting between colour spaces; the result carries the
// space of `to`. `f` is not clamped, so a value past 1 goes beyond `to`.
Color mix(Color from, Color to, double f) {
    return Color{from.red + (to.red - from.red) * f, from.green + (to.green - from.green) * f,
                 from.blue + (to.blue - from.blue) * f, from.alpha + (to.alpha - from.alpha) * f, to.space};
}

}  // namespace platform
