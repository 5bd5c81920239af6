#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace platform {

class GraphicsContext;
class TaskRunner;

// The small retained view layer that panels draw with: a tree of rectangles, each drawing itself
// into a graphics context (points, origin at its top left, y down), then its subviews on top in
// order. A view places its subviews in its own coordinates: flipped (the default here: origin at
// the top left, y down) or not (origin at the bottom left, y up, as the platform's plain views).
// Views belong to the main thread; a panel renders its tree into its backing image when it
// displays.
class View : public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return Rect{{0, 0}, frame_.size}; }
    // Whether the subviews' frames (and hit-test points) count y downwards from the top.
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped);
    // The frame's origin measured from the superview's top left (what drawing uses).
    Point topLeftInSuperview() const;

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

    // Layer-like styling drawn before draw(): background, corner radius, border.
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    void setBorder(std::optional<Color> color, double width);
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool clips);

    // Dark or light for this view and its subviews; absent: inherited (the root's: the desktop's
    // system appearance).
    std::optional<bool> appearanceDark() const { return dark_; }
    void setAppearanceDark(std::optional<bool> dark);
    bool effectiveDark() const;

    void addSubview(std::shared_ptr<View> view);
    // Adds below every other subview.
    void addSubviewAtBack(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    bool isDescendant(const View& of) const;

    // The help tag shown in a tooltip panel when the pointer rests over the view (or a view inside
    // it without one of its own); none: no tooltip.
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }

    // Accessibility: what a screen reader hears of the view, read live through the desktop's
    // accessibility interface. A view with a role is an element of its window's tree; one without
    // (stacks, frames, decorations) is left out and its subviews stand in its place. A control
    // (button, checkbox, text, image, field) speaks for what it draws: its subviews are not listed.
    // A hidden view, or one hidden from accessibility, is left out with everything inside it.
    // Traits: selected ("AXSelected").
    std::string accessibilityRole() const;
    void setAccessibilityRole(std::optional<std::string> role) { a11yRole_ = std::move(role); }
    virtual std::optional<std::string> accessibilityLabel() const { return a11yLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { a11yLabel_ = std::move(label); }
    virtual std::optional<std::string> accessibilityValue() const { return a11yValue_; }
    void setAccessibilityValue(std::optional<std::string> value) { a11yValue_ = std::move(value); }
    const std::optional<std::string>& accessibilityHint() const { return a11yHint_; }
    void setAccessibilityHint(std::optional<std::string> hint) { a11yHint_ = std::move(hint); }
    virtual bool accessibilitySelected() const { return a11ySelected_; }
    void setAccessibilitySelected(bool selected) { a11ySelected_ = selected; }
    // The selection of a text the user can select, a UTF-16 range of its value (empty: nothing
    // selected); such a text also tells its selected text and its length ("AXSelectedTextRange",
    // "AXSelectedText", "AXNumberOfCharacters"). None: the view has no selectable text.
    virtual std::optional<Range> accessibilitySelectedTextRange() const { return std::nullopt; }
    bool isAccessibilityHidden() const { return a11yHidden_; }
    void setAccessibilityHidden(bool hidden) { a11yHidden_ = hidden; }
    // The visible title a control draws ("AXTitle"), and whether it can be used now ("AXEnabled").
    virtual std::optional<std::string> accessibilityTitle() const { return std::nullopt; }
    virtual bool accessibilityEnabled() const { return true; }
    // Whether the view's subviews are elements of the tree (controls answer false).
    virtual bool accessibilityListsSubviews() const;

    // Marks the view for drawing; the hook of the root (set by the panel) schedules a display.
    void setNeedsDisplay();
    std::function<void()> onNeedsDisplay;

    // Draws this view's own content in its coordinates (bounds at the origin).
    virtual void draw(GraphicsContext& context) {}
    // Draws the view with its styling and its subviews, in the context's current coordinates
    // (translated by the caller to the view's origin in its superview).
    void render(GraphicsContext& context);

    // The deepest visible view under a point in this view's superview's coordinates; null when
    // outside. A view that returns null from an override lets clicks pass through, and so does one
    // that draws nothing of its own at the point when none of its subviews is hit there.
    virtual std::shared_ptr<View> hitTest(Point pointInSuperview);
    // Whether the view itself (not its subviews) draws at a point of its own coordinates, and so
    // takes a click there: every view with a background does; others unless they say otherwise.
    virtual bool drawsAt(Point pointInView) const { return true; }
    // Converts a point from the root's window coordinates (top left, y down) into this view's own.
    Point convertFromRoot(Point point) const;
    // The view's frame in its root's coordinates (top-left origin, y down).
    Rect frameInRoot() const;
    // The role of a view of this kind when none is set (none: not an element).
    virtual std::string defaultAccessibilityRole() const { return {}; }
    // Redrawn when the effective appearance changes: the hook for views that cache colours.
    virtual void viewDidChangeEffectiveAppearance() {}
    // The view's window content (the root) changed: null when it left every window.
    virtual void viewDidMoveToWindow() {}
    // Whether the view is in a window: its root is a panel's content view.
    bool isInWindow() const;
    // Set on a panel's content view by the panel.
    void setIsWindowRoot(bool root);
    // The runner (and clock) of the window the view is in, which its animations run on; null
    // outside a window, where changes show at once. Set on a panel's content view by the panel.
    std::shared_ptr<TaskRunner> windowRunner() const;
    void setWindowRunner(std::shared_ptr<TaskRunner> runner) { windowRunner_ = std::move(runner); }

    // Events. Key events reach the panel's first responder, then its superviews, until one
    // answers true. Mouse points are in the view's own coordinates.
    virtual bool acceptsFirstResponder() const { return false; }
    virtual void becomeFirstResponder() {}
    // False keeps the view the first responder.
    virtual bool resignFirstResponder() { return true; }
    virtual bool keyDown(const InputEvent& event) { return false; }
    virtual bool keyUp(const InputEvent& event) { return false; }
    virtual void mouseDown(Point point) {}
    virtual void mouseUp(Point point) {}
    // A scroll-wheel or trackpad scroll over the view (its deltas in the event); false passes it on
    // to the superview.
    virtual bool scrollWheel(const InputEvent& event) { return false; }

private:
    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1;
    std::optional<Color> background_;
    double cornerRadius_ = 0;
    std::optional<Color> borderColor_;
    double borderWidth_ = 0;
    bool clips_ = false;
    std::optional<bool> dark_;
    bool flipped_ = true;
    bool windowRoot_ = false;
    std::optional<std::string> toolTip_;
    std::optional<std::string> a11yRole_;
    std::optional<std::string> a11yLabel_;
    std::optional<std::string> a11yValue_;
    std::optional<std::string> a11yHint_;
    bool a11ySelected_ = false;
    bool a11yHidden_ = false;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::shared_ptr<TaskRunner> windowRunner_;
};

// Shows an image, scaled into its bounds.
class ImageView : public View {
public:
    enum class Scaling { axesIndependently, proportionallyUpOrDown };
    using View::View;
    void setImage(std::optional<Image> image);
    const std::optional<Image>& image() const { return image_; }
    void setScaling(Scaling scaling);
    void draw(GraphicsContext& context) override;
    std::string defaultAccessibilityRole() const override { return "AXImage"; }

private:
    std::optional<Image> image_;
    Scaling scaling_ = Scaling::axesIndependently;
};

// A text drawn with one font and colour, wrapped at the view's width unless single-line.
class LabelView : public View {
public:
    using View::View;
    void setText(std::string text);
    const std::string& text() const { return text_; }
    void setFont(Font font);
    const Font& font() const { return font_; }
    void setTextColor(Color color);
    void setSingleLine(bool singleLine);
    void draw(GraphicsContext& context) override;
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override { return View::accessibilityValue().value_or(text_); }

private:
    std::string text_;
    Font font_ = Font::systemFont(13);
    Color color_{0, 0, 0, 1};
    bool singleLine_ = false;
};

}  // namespace platform
