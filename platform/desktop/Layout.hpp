#pragma once
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/View.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {

// A small declarative layout over the view layer, for windows written as stacks: a parent offers
// each child a size (either side may be left open), the child answers the size it wants, and the
// parent places it. Stacks, frames, paddings, spacers, texts measured with the font system and
// shapes; hover tracking for views that react to the pointer.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    static constexpr Alignment center() { return {}; }
    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
    static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
    static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
    static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
};

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    static EdgeInsets symmetric(double horizontal, double vertical) { return {vertical, horizontal, vertical, horizontal}; }
};

// A rounded rectangle with continuous (curvature-continuous) corners, the one corner shape of the
// brand: each corner eases in over 1.528 × radius along the edge instead of starting a circle.
void addContinuousRoundedRect(GraphicsContext& context, Rect rect, double radius);

// A view that takes part in layout.
class LayoutView : public View {
public:
    // The size this view wants for a proposal.
    virtual Size sizeThatFits(ProposedSize proposal) = 0;
    // Gives the view its frame (in its superview's coordinates) and places its children.
    void place(Rect frame);
    // Places the children inside the view's bounds; nothing for leaves.
    virtual void placeChildren() {}
    // Whether the view grows along an axis to take what it is offered (spacers, unbounded frames).
    virtual bool isFlexible(bool horizontal) { return false; }
    // The ideal size, laid out at it: what a window sizes itself to.
    Size fittingSize() { return sizeThatFits({}); }
    void layoutAtFittingSize(Point origin = {});

protected:
    // Makes a view a subview at the first placing: a constructor cannot hand out a reference to
    // the view it builds, which the subview's link to its superview needs.
    void adopt(std::shared_ptr<View> child) { pending_.push_back(std::move(child)); }

private:
    std::vector<std::shared_ptr<View>> pending_;
};

using LayoutViewPtr = std::shared_ptr<LayoutView>;

// Children one after another along an axis, or layered on top of each other.
class StackView : public LayoutView {
public:
    enum class Axis { vertical, horizontal, layered };
    StackView(Axis axis, std::vector<LayoutViewPtr> children, double spacing = 0, Alignment alignment = {});
    Size sizeThatFits(ProposedSize proposal) override;
    void placeChildren() override;
    bool isFlexible(bool horizontal) override;
    const std::vector<LayoutViewPtr>& children() const { return children_; }
    // A stack draws nothing itself: clicks between or beside its children reach what is below.
    bool drawsAt(Point) const override { return false; }

private:
    // Sizes of the children for a proposal, flexible ones sharing what the others leave.
    std::vector<Size> measure(ProposedSize proposal);
    Axis axis_;
    std::vector<LayoutViewPtr> children_;
    double spacing_;
    Alignment alignment_;
};

LayoutViewPtr VStack(std::vector<LayoutViewPtr> children, double spacing = 0,
                     HorizontalAlignment alignment = HorizontalAlignment::center);
LayoutViewPtr HStack(std::vector<LayoutViewPtr> children, double spacing = 0,
                     VerticalAlignment alignment = VerticalAlignment::center);
LayoutViewPtr ZStack(std::vector<LayoutViewPtr> children, Alignment alignment = {});

// Flexible space along the axis of its stack.
class SpacerView : public LayoutView {
public:
    explicit SpacerView(double minLength = 0) : minLength_(minLength) {}
    Size sizeThatFits(ProposedSize proposal) override;
    bool isFlexible(bool) override { return true; }
    bool drawsAt(Point) const override { return false; }

private:
    double minLength_;
};
LayoutViewPtr Spacer(double minLength = 0);

// One child framed: padding around it, fixed or bounded sides, alignment inside the frame, an
// offset that moves the drawn child without changing the layout, and a background and overlay
// drawn in the frame's bounds.
class FrameView : public LayoutView {
public:
    struct Options {
        EdgeInsets padding{};
        std::optional<double> width{}, height{};
        std::optional<double> minWidth{}, maxWidth{}, minHeight{}, maxHeight{};
        Alignment alignment{};
        Point offset{};
        // The child keeps its ideal size whatever it is offered.
        bool fixedSize = false;
    };
    FrameView(LayoutViewPtr child, Options options);
    Size sizeThatFits(ProposedSize proposal) override;
    void placeChildren() override;
    bool isFlexible(bool horizontal) override;
    const LayoutViewPtr& child() const { return child_; }

    // Drawn behind and over the child, in the frame's bounds (after padding: the padded box).
    std::function<void(GraphicsContext&, Rect)> background;
    std::function<void(GraphicsContext&, Rect)> overlay;
    void draw(GraphicsContext& context) override;
    // Only a background is drawn by the frame itself (the overlay is a layer that lets clicks
    // through); around its child a frame without one lets clicks reach what is below.
    bool drawsAt(Point) const override { return static_cast<bool>(background); }

private:
    LayoutViewPtr child_;
    Options options_;
    std::shared_ptr<View> overlayLayer_;
};
std::shared_ptr<FrameView> Frame(LayoutViewPtr child, FrameView::Options options);

// A text measured and drawn with the font system: wrapped at the width offered, lines aligned as
// its style says (the leading edge unless told), extra space between lines, tracking, font
// features, weight and colour runs. It is drawn with the very layout it was measured with (the
// same attributes and the same wrapping width), so the lines drawn are the lines measured: a text
// measured as one line is never broken again by the narrower width it was given.
class TextView : public LayoutView {
public:
    TextView(std::string text, Font font, Color color, double lineSpacing = 0);
    TextView(std::string text, Font font, Color color, TextStyle style);
    Size sizeThatFits(ProposedSize proposal) override;
    void draw(GraphicsContext& context) override;
    const std::string& text() const { return text_; }
    const Font& font() const { return font_; }
    Color color() const { return color_; }
    const TextStyle& style() const { return style_; }
    void setColor(Color color);
    std::vector<GraphicsContext::ColorRun> colorRuns;
    // Where the lines are drawn in the view's bounds, as a text selection sees them: the UTF-16
    // index of the character boundary nearest a point of the view (on the line under it, the first
    // line above the text, the last below it), and the rectangles a range covers, one per line.
    std::int64_t characterIndex(Point point);
    std::vector<Rect> rectsForRange(Range range);
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override { return View::accessibilityValue().value_or(text_); }

private:
    // A wrapping width (none: unwrapped) and the layout it gave.
    struct Measured {
        std::optional<double> width;
        TextLayout layout;
        Size size;
        double widest = 0;  // the widest line, unrounded
    };
    const Measured& measure(std::optional<double> width);
    // The measurement the view's size came from; a fresh one at its width when none did.
    const Measured& measurementForBounds();
    // How far the drawn lines are moved left from where the layout puts them.
    static double drawnLeft(const Measured& measured);
    std::string text_;
    Font font_;
    Color color_;
    TextStyle style_;
    // The latest measurements, newest last (a layout pass asks a few times).
    std::vector<Measured> measured_;
};
std::shared_ptr<TextView> Label(std::string text, Font font, Color color, double lineSpacing = 0);
std::shared_ptr<TextView> Label(std::string text, Font font, Color color, TextStyle style);

// A shape that fills what it is offered (or its ideal size when nothing is offered) and draws
// itself into its bounds.
class ShapeView : public LayoutView {
public:
    using Painter = std::function<void(GraphicsContext&, Rect)>;
    ShapeView(Painter painter, Size idealSize = {});
    Size sizeThatFits(ProposedSize proposal) override;
    void draw(GraphicsContext& context) override { painter_(context, bounds()); }
    // A decoration lets clicks through to what is under it.
    bool takesClicks = true;
    std::shared_ptr<View> hitTest(Point pointInSuperview) override {
        return takesClicks ? LayoutView::hitTest(pointInSuperview) : nullptr;
    }

private:
    Painter painter_;
    Size ideal_;
};
LayoutViewPtr Shape(ShapeView::Painter painter, Size idealSize = {});

// A view with another laid over it that takes no part in the layout: the view is as large as its
// base, and the overlay, at its own ideal size, is aligned in the base's bounds and moved by the
// offset, drawn over the base (beyond its bounds where it is larger: a help bubble over its
// anchor). Opening or closing the overlay moves no other view.
class OverlayView : public LayoutView {
public:
    OverlayView(LayoutViewPtr base, LayoutViewPtr overlay, Alignment alignment = {}, Point offset = {});
    Size sizeThatFits(ProposedSize proposal) override { return base_->sizeThatFits(proposal); }
    bool isFlexible(bool horizontal) override { return base_->isFlexible(horizontal); }
    void placeChildren() override;
    bool drawsAt(Point) const override { return false; }
    const LayoutViewPtr& base() const { return base_; }
    const LayoutViewPtr& overlay() const { return overlay_; }

private:
    LayoutViewPtr base_;
    LayoutViewPtr overlay_;
    Alignment alignment_;
    Point offset_;
};
std::shared_ptr<OverlayView> Overlay(LayoutViewPtr base, LayoutViewPtr overlay, Alignment alignment = {}, Point offset = {});

// Pointer tracking: views that want to know whether the pointer is over them.
class HoverTracking {
public:
    virtual ~HoverTracking() = default;
    virtual void setHovering(bool hovering) = 0;
};
// Tells every hover-tracking view under `root` whether the point (root coordinates; none: the
// pointer left the window) is inside it.
void updateHover(View& root, std::optional<Point> pointer);
// The deepest view under a point in root coordinates that takes clicks (see hitTest).
std::shared_ptr<View> viewAt(View& root, Point point);

// Animated values on a runner's clock: a frame every 1/60 s until the duration has passed.
class Animator {
public:
    struct Curve {
        enum class Kind { linear, easeOut, spring } kind = Kind::easeOut;
        double response = 0.5;  // spring: seconds per oscillation of the undamped spring
        double damping = 1.0;   // spring: damping fraction (1: critically damped)
        static Curve linear() { return {Kind::linear}; }
        static Curve easeOut() { return {Kind::easeOut}; }
        static Curve spring(double response, double damping) { return {Kind::spring, response, damping}; }
        // Progress 0…1 at time t (seconds) of an animation of `duration`.
        double value(double t, double duration) const;
    };

    explicit Animator(std::shared_ptr<TaskRunner> runner);
    // Drives `apply` from 0 to 1 along the curve; a new animation ends a running one. A spring
    // runs until it settles (or `duration` when given).
    void animate(double duration, Curve curve, std::function<void(double)> apply, std::function<void()> completion = {});
    bool isAnimating() const { return running_.isPending(); }
    void stop() { running_.cancel(); }

private:
    void step();
    std::shared_ptr<TaskRunner> runner_;
    TaskHandle running_;
    MonoTime start_;
    double duration_ = 0;
    Curve curve_;
    std::function<void(double)> apply_;
    std::function<void()> completion_;
};

// The animations of one view on the clock of the window it is in: the animator is made from the
// window's runner when the view first animates there. Outside a window there is no clock, and an
// animation jumps to its end at once.
class WindowAnimator {
public:
    explicit WindowAnimator(View& owner) : owner_(owner) {}
    void animate(double duration, Animator::Curve curve, std::function<void(double)> apply, std::function<void()> completion = {});
    // Moves `value` (the owner's, kept while it animates) from where it stands to `target`, and
    // calls `changed` at each step.
    void animateValue(double& value, double target, double duration, Animator::Curve curve, std::function<void()> changed);
    bool isAnimating() const { return animator_ && animator_->isAnimating(); }
    void stop() {
        if (animator_) animator_->stop();
    }

private:
    View& owner_;
    std::shared_ptr<TaskRunner> runner_;
    std::unique_ptr<Animator> animator_;
};

// Linear interpolation of colours, component by component.
Color mix(Color from, Color to, double fraction);

}  // namespace platform
