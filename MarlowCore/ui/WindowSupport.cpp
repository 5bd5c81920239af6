/*
 * Supplies the container views and window helpers that the app's screens are assembled from. The
 * containers measure through their child and hand it their bounds when placed; ScrollArea also
 * carries the scroll offset from one layout to the next. TapArea and SelectableText claim hits for
 * their whole rectangle, so mouse events go to them and not to the child. The free functions build
 * small styled views, size and position windows, and walk view trees, while WindowActivation ties
 * the application's activation policy to a count of claims.
 */
#include "MarlowCore/ui/WindowSupport.hpp"

#include <algorithm>
#include <cmath>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/ui/HelpTooltip.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Pasteboard.hpp"

namespace marlow::ui {

using platform::LayoutViewPtr;
using platform::Point;
using platform::Rect;
using platform::Size;

// Builds at once, because measuring and placing use content_ without a null check; the builder
// must therefore return a view.
HostingView::HostingView(std::function<LayoutViewPtr()> build) : build_(std::move(build)) { content_ = build_(); }

Size HostingView::sizeThatFits(platform::ProposedSize proposal) { return content_->sizeThatFits(proposal); }

void HostingView::placeChildren() {
    // Added here rather than adopted: a rebuild before the first layout must not leave the old
    // content waiting to be added.
    if (content_->superview().get() != this) addSubview(content_);
    content_->place(bounds());
}

void HostingView::rebuild() {
    // Detached while content_ still points to it: after the assignment below, the old view would
    // stay in the tree beside the new one.
    if (content_) content_->removeFromSuperview();
    content_ = build_();
    placeChildren();
    setNeedsDisplay();
}

TapArea::TapArea(LayoutViewPtr content, std::function<void()> action, std::function<void(bool)> onHover)
    : content_(std::move(content)), action_(std::move(action)), onHover_(std::move(onHover)) {
    adopt(content_);
}

Size TapArea::sizeThatFits(platform::ProposedSize proposal) { return content_->sizeThatFits(proposal); }
void TapArea::placeChildren() { content_->place(bounds()); }

std::shared_ptr<platform::View> TapArea::hitTest(Point p) {
    const Rect f = frame();
    // The point is in the superview's coordinates, hence frame() and not bounds(). The far edges
    // are exclusive: with x from 0 to 100, a point at 100 belongs to the neighbour, so two
    // touching areas never both claim it.
    if (isHidden() || p.x < f.minX() || p.x >= f.maxX() || p.y < f.minY() || p.y >= f.maxY()) return nullptr;
    return shared_from_this();
}

void TapArea::mouseUp(Point) {
    // The action may rebuild the tree this view is in.
    auto keep = shared_from_this();
    // Runs a local copy, so the function object stays alive even if the action replaces the
    // member.
    if (auto action = action_) action();
}

void TapArea::setHovering(bool hovering) {
    // Repeated reports of the same state are dropped, so onHover_ hears changes only.
    if (hovering == hovering_) return;
    hovering_ = hovering;
    if (onHover_) onHover_(hovering);
}

SelectableText::SelectableText(std::shared_ptr<platform::LayoutView> text, std::string copyText)
    : text_(std::move(text)), copyText_(std::move(copyText)) {
    adopt(text_);
}

Size SelectableText::sizeThatFits(platform::ProposedSize proposal) { return text_->sizeThatFits(proposal); }
void SelectableText::placeChildren() { text_->place(bounds()); }

platform::TextView* SelectableText::lines() const {
    auto* view = dynamic_cast<platform::TextView*>(text_.get());
    // The selection counts positions in copyText_. In a view showing a different string those
    // positions would mark the wrong characters, so such a view is treated as having no lines.
    return view && view->text() == copyText_ ? view : nullptr;
}

void SelectableText::draw(platform::GraphicsContext& context) {
    if (selection_.length <= 0) return;
    const platform::Color highlight{0.70, 0.84, 1.0, 1};
    auto* view = lines();
    if (!view) {
        context.fillRect(bounds(), highlight);
        return;
    }
    // The text is placed at this view's bounds: its rectangles are this view's.
    for (const Rect& r : view->rectsForRange(selection_)) context.fillRect(r, highlight);
}

void SelectableText::select(platform::Range range) {
    // An unchanged range asks for no redraw.
    if (range == selection_) return;
    selection_ = range;
    setNeedsDisplay();
}

void SelectableText::becomeFirstResponder() {
    select({0, static_cast<std::int64_t>(platform::Text::utf16Length(copyText_))});
}

bool SelectableText::resignFirstResponder() {
    select({0, 0});
    return true;
}

void SelectableText::mouseDown(Point point) {
    auto* view = lines();
    // The zero length drops any earlier selection, including the full one that gaining focus
    // makes. Without matching lines the insertion point goes to the start.
    select({view ? view->characterIndex(point) : 0, 0});
}

bool SelectableText::keyDown(const platform::InputEvent& event) {
    // Compares for equality after masking, so Command together with another modifier in the mask
    // is left for others to handle.
    const bool commandOnly = (event.flags & platform::EventFlags::modifiers) == platform::EventFlags::command;
    if (!commandOnly) return false;
    if (event.keyCode == platform::KeyCode::a) {
        select({0, static_cast<std::int64_t>(platform::Text::utf16Length(copyText_))});
        return true;
    }
    // Nothing selected: nothing to copy, and the user's pasteboard stays as it is.
    if (event.keyCode != platform::KeyCode::c || selection_.length <= 0) return false;
    auto& pasteboard = platform::Desktop::current()->pasteboard();
    pasteboard.clearContents();
    // The selection is in UTF-16 units, so the cut is too; byte offsets would differ as soon as
    // the text holds a non-ASCII character.
    pasteboard.setString(std::string(platform::Text::slice16(copyText_, selection_)), platform::PasteboardType::string);
    return true;
}

std::shared_ptr<platform::View> SelectableText::hitTest(Point p) {
    const Rect f = frame();
    if (isHidden() || p.x < f.minX() || p.x >= f.maxX() || p.y < f.minY() || p.y >= f.maxY()) return nullptr;
    return shared_from_this();
}

ScrollArea::ScrollArea(LayoutViewPtr document)
    : scroll_(std::make_shared<platform::ScrollView>()), document_(std::move(document)) {
    scroll_->setDocumentView(document_);
    adopt(scroll_);
}

Size ScrollArea::sizeThatFits(platform::ProposedSize proposal) {
    // Measured without a height limit to learn the document's full height at the offered width.
    // That ideal is used only where the offer is absent or infinite: a width of 400 with no
    // height, over a document 900 tall, gives 400 by 900.
    const Size ideal = document_->sizeThatFits({proposal.width, std::nullopt});
    auto pick = [](std::optional<double> offered, double fallback) {
        return offered && std::isfinite(*offered) ? *offered : fallback;
    };
    return {pick(proposal.width, ideal.width), pick(proposal.height, ideal.height)};
}

// Converts the upward position to a distance from the top and back. With a document of 1000, a
// visible height of 400 and a position of 500, the user is 100 from the top; if the document
// becomes 700, the new position is 700 - 400 - 100 = 200.
void ScrollArea::placeChildren() {
    const Rect b = bounds();
    // How far the user had scrolled down from the top, kept across a new layout.
    const double kept = placed_ ? placed_->documentHeight - placed_->visibleHeight - scroll_->scrollPosition().y : 0;
    scroll_->setFrame(b);
    const Size docSize = document_->sizeThatFits({b.size.width, std::nullopt});
    document_->place(Rect{{0, 0}, {b.size.width, docSize.height}});
    // The scroll view counts y upwards: the document's top shows at y = height − visible height, a
    // document that fits stays at the top, and one that overflows scrolls no further than its end.
    const double overflow = std::max(0.0, docSize.height - b.size.height);
    // If the document shrinks to 450 in a height of 400, an earlier distance of 100 is cut to 50
    // and the position is 0. A document of 300 has no overflow and gets position -100, which keeps
    // its top at the area's top.
    const double fromTop = std::clamp(kept, 0.0, overflow);
    scroll_->scrollTo(Point{0, docSize.height - b.size.height - fromTop});
    // Remembered for the next pass, which needs the old heights to interpret the old position.
    placed_ = Placed{docSize.height, b.size.height};
}

StyledText supportHelpText(const char* trail) {
    const std::string email = account::BackendConfig::supportEmail();
    StyledText text{std::string(UIStrings::helpLead) + email + trail, Brand::tooltipText, {}, {}};
    // Runs are counted in UTF-16 units: a lead of 12 units and an address of 20 give the range
    // {12, 20}, shared by the colour and the weight.
    const auto start = static_cast<std::int64_t>(platform::Text::utf16Length(UIStrings::helpLead));
    const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(email));
    // The address is a run of its own: the link colour, semibold.
    text.runs.push_back({platform::Range{start, length}, Brand::tooltipLink});
    text.weightRuns.push_back({platform::Range{start, length}, platform::FontWeight::semibold});
    return text;
}

LayoutViewPtr spaced(double above, LayoutViewPtr view) {
    return platform::Frame(std::move(view), platform::FrameView::Options{.padding = {above, 0, 0, 0}});
}

LayoutViewPtr centredText(const std::string& text, platform::Font font, platform::Color color, double lineSpacing,
                          std::optional<double> width, double tracking) {
    LayoutViewPtr label = platform::Label(text, std::move(font), color,
                                          platform::TextStyle{.alignment = platform::TextAlignment::center,
                                                              .lineSpacing = lineSpacing,
                                                              .tracking = tracking});
    if (!width) return label;
    return platform::Frame(std::move(label), platform::FrameView::Options{.width = *width});
}

LayoutViewPtr filledCircle(double diameter, platform::Color color) {
    return platform::Frame(platform::Shape(
                               [color](platform::GraphicsContext& c, Rect r) {
                                   c.beginPath();
                                   c.addEllipse(r);
                                   c.fillPath(color);
                               },
                               Size{diameter, diameter}),
                           platform::FrameView::Options{.width = diameter, .height = diameter});
}

void drawTopHairline(platform::GraphicsContext& context, Rect rect) {
    context.fillRect(Rect{rect.origin, {rect.size.width, 0.5}}, Brand::black(0.08));
}

void styleTitlelessWindow(platform::Window& window, std::optional<platform::Color> background) {
    window.setTitleHidden(true);
    window.setTitlebarAppearsTransparent(true);
    window.setMovableByWindowBackground(true);
    window.setBackgroundColor(background.value_or(platform::Color{0, 0, 0, 0}));
    // With a background colour, the window's opacity and release-on-close settings are left
    // untouched.
    if (background) return;
    window.setOpaque(false);
    window.setReleasedWhenClosed(false);
}

void hostFitting(platform::Window& window, HostingView& hosting) {
    const Size size = hosting.fittingSize();
    hosting.place(Rect{{0, 0}, size});
    window.setContentSize(size);
    window.setContentView(hosting.shared_from_this());
    // Placed again so the frame is the fitting size at the origin, whatever installing the view
    // did to it.
    hosting.place(Rect{{0, 0}, size});
}

void positionRaised(platform::Window& window, double raise) {
    const auto visible = window.mainScreenVisibleFrame();
    if (!visible) {
        window.center();
        return;
    }
    const Size s = window.frame().size;
    const double midX = visible->minX() + visible->size.width / 2, midY = visible->minY() + visible->size.height / 2;
    // On a visible frame of 1440 by 900 at the origin, a 400 by 300 window with a raise of 0.1
    // gets x = 720 - 200 = 520 and y = 450 - 150 + 90 = 390.
    window.setFrameOrigin(Point{midX - s.width * 0.5, midY - s.height * 0.5 + visible->size.height * raise});
}

void layOutAround(platform::LayoutView& view) {
    std::shared_ptr<platform::LayoutView> outermost;
    for (auto up = view.superview(); up; up = up->superview()) {
        auto layout = std::dynamic_pointer_cast<platform::LayoutView>(up);
        // The walk ends at the first ancestor that is not a layout view, so layout views above
        // such a gap are not laid out again.
        if (!layout) break;
        outermost = layout;
    }
    if (!outermost) {
        view.place(Rect{view.frame().origin, view.fittingSize()});
        return;
    }
    outermost->place(outermost->frame());
    outermost->setNeedsDisplay();
}

void forEachView(platform::View& root, const std::function<void(platform::View&)>& visit) {
    visit(root);
    // Iterates over a copy, so a visitor may add or remove children without invalidating the loop.
    // It is taken after the visit to root, so children added by that visit are included.
    for (const auto& child : std::vector(root.subviews())) forEachView(*child, visit);
}

std::shared_ptr<platform::View> findText(platform::View& root, const std::string& text) {
    std::shared_ptr<platform::View> found;
    forEachView(root, [&](platform::View& v) {
        // The walk cannot be stopped early; later views are merely skipped, which keeps the first
        // match in parent-before-child order.
        if (found) return;
        if (auto* t = dynamic_cast<platform::TextView*>(&v); t && t->text() == text) found = v.shared_from_this();
    });
    return found;
}

void WindowActivation::claim() {
    if (count_++ == 0) application_.setActivationPolicy(platform::ActivationPolicy::regular);
}

void WindowActivation::release() {
    // Clamped so that a surplus release does no lasting harm: at -1, the next claim would not see
    // zero and would not switch to the regular policy.
    count_ = std::max(0, count_ - 1);
    if (count_ == 0) application_.setActivationPolicy(platform::ActivationPolicy::accessory);
}

}  // namespace marlow::ui

namespace marlow::ui {

// The index is printed as given, so callers count from one: 2 and 5 give "Step 2 of 5".
std::string UIStrings::stepOf(std::int64_t index, std::int64_t total) {
    return "Step " + std::to_string(index) + " of " + std::to_string(total);
}

}  // namespace marlow::ui
