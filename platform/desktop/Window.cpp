/*
 * Runs a titled window on top of a server panel: the panel keeps the frame, title, key state and
 * first responder, and this code adds the title bar, buttons, content placement, focus order and
 * tooltips. Input enters through handlers that install() puts on the panel and goes to sendEvent,
 * mouseClick, mouseDrag or mouseMoved. The window must already be owned by a shared_ptr when
 * install() runs, and the setters that repaint the frame or buttons need the views it creates.
 * Window points count y downwards and screen frames upwards, so moving the window and placing a
 * tooltip flip the sign.
 */
#include "platform/desktop/Window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"

namespace platform {

namespace {

constexpr double buttonDiameter = 12;
constexpr double firstButtonX = 8;
constexpr double buttonSpacing = 20;

// The enumerator's value is both the slot in buttons_ and the position from the left, so
// reordering the enum moves the buttons, and a fourth one needs a larger array.
int buttonIndex(WindowButton button) { return static_cast<int>(button); }

Color buttonColor(WindowButton button) {
    switch (button) {
        case WindowButton::close: return Color{1.0, 0.373, 0.341, 1};
        case WindowButton::miniaturize: return Color{0.996, 0.737, 0.180, 1};
        case WindowButton::zoom: return Color{0.157, 0.784, 0.251, 1};
    }
    return {};
}

// Climbs from the view to the root, so a plain label inside a control counts as part of it. A null
// view gives false.
bool isControl(const std::shared_ptr<View>& view) {
    for (auto v = view; v; v = v->superview())
        if (v->acceptsFirstResponder() || dynamic_cast<HoverTracking*>(v.get())) return true;
    return false;
}

// Depth first, a parent before its children, which makes subview order the Tab order. A hidden
// view takes its whole subtree out.
void collectKeyViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
    if (!view || view->isHidden()) return;
    if (view->acceptsFirstResponder()) out.push_back(view);
    for (const auto& child : view->subviews()) collectKeyViews(child, out);
}

}  // namespace

// The panel's root: the content view under the title-bar strip and buttons.
class Window::Frame final : public View {
public:
    explicit Frame(Window& window) : window_(window) {}
    void draw(GraphicsContext& context) override {
        // An opaque title bar with its title, unless the content runs under a transparent one.
        if (!window_.hasStyle(WindowStyleMask::titled) || window_.titlebarTransparent_) return;
        const Rect bar{{0, 0}, {bounds().size.width, titleBarHeight}};
        context.fillRect(bar, Color{0.93, 0.93, 0.93, 1});
        // A one-point line on the bar's lower edge, from y 27 to 28.
        context.fillRect(Rect{{0, titleBarHeight - 1}, {bar.size.width, 1}}, Color{0, 0, 0, 0.1});
        if (window_.titleHidden_) return;
        const std::string title = window_.panel_->title();
        if (title.empty()) return;
        FontSystem& fonts = Desktop::current()->fonts();
        const Font font = Font::systemFont(13);
        const double width = fonts.lineWidth(title, font);
        const FontMetrics m = fonts.metrics(font);
        // The baseline formula centres the text when the descender is negative: ascender 12 and
        // descender -3 give (28 + 9) / 2 = 18.5, so the text spans 6.5 to 21.5. A title wider than
        // the bar starts at x 0 instead of a negative x.
        context.drawText(title, font, Color{0.3, 0.3, 0.3, 1},
                         Point{std::max(0.0, (bar.size.width - width) / 2), (titleBarHeight + m.ascender + m.descender) / 2});
    }

private:
    Window& window_;
};

class Window::TitleBarButtons final : public View {
public:
    explicit TitleBarButtons(Window& window) : window_(window) {}
    void draw(GraphicsContext& context) override {
        for (WindowButton b : {WindowButton::close, WindowButton::miniaturize, WindowButton::zoom}) {
            // A skipped button leaves a gap; the others stay put because buttonFrame depends on
            // the index alone.
            if (!window_.isButtonShown(b)) continue;
            const Rect r = buttonFrame(b);
            context.beginPath();
            context.addEllipse(r);
            context.fillPath(window_.isButtonEnabled(b) ? buttonColor(b) : Color{0.82, 0.82, 0.82, 1});
            context.setLineWidth(0.5);
            context.beginPath();
            // Inset by half the line width, so the stroke, centred on its path, stays within the
            // filled circle.
            context.addEllipse(Rect::make(r.minX() + 0.25, r.minY() + 0.25, r.size.width - 0.5, r.size.height - 0.5));
            context.strokePath(Color{0, 0, 0, 0.12});
        }
    }
    // Only the buttons take clicks; the rest of the strip belongs to the content.
    std::shared_ptr<View> hitTest(Point p) override {
        // This view sits at the window's origin, so its points are window points. buttonAt counts
        // enabled buttons only, so this view declines a press on a grey one.
        if (window_.buttonAt(p)) return shared_from_this();
        return nullptr;
    }
    void mouseUp(Point p) override {
        auto b = window_.buttonAt(p);
        if (!b) return;
        // The window may go away in its own close.
        auto keep = window_.shared_from_this();
        switch (*b) {
            case WindowButton::close: window_.performClose(); break;
            case WindowButton::miniaturize: window_.performMiniaturize(); break;
            case WindowButton::zoom: window_.performZoom(); break;
        }
    }

private:
    Window& window_;
};

// Only stores its arguments: weak_from_this gives nothing usable inside a constructor, so the
// handlers have to wait for install().
Window::Window(std::shared_ptr<Panel> panel, std::uint32_t styleMask) : panel_(std::move(panel)), styleMask_(styleMask) {}

Window::~Window() {
    if (panel_) {
        // The handlers go before orderOut, so nothing the panel does while leaving the screen
        // calls back into a window being destroyed.
        panel_->keyEventHandler = nullptr;
        panel_->clickHandler = nullptr;
        panel_->dragHandler = nullptr;
        panel_->pointerHandler = nullptr;
        panel_->onBecameKey = nullptr;
        panel_->orderOut();
        // The panel may outlive the window in other hands: its content draws through the window.
        panel_->setContentView(nullptr);
    }
}

std::shared_ptr<Window> makeWindow(WindowServer& server, std::shared_ptr<TaskRunner> runner, Rect contentRect,
                                   std::uint32_t styleMask,
                                   std::function<std::shared_ptr<Window>(std::shared_ptr<Panel>, std::uint32_t)> construct) {
    auto panel = server.makePanel(runner);
    auto window = construct(panel, styleMask);
    // A plain pointer, later used for screens and tooltip panels: the server must outlive the
    // window.
    window->serverRef_ = &server;
    window->runner_ = std::move(runner);
    window->install();
    Rect frame = contentRect;
    // The origin is the bottom left, so added height puts the bar above the content: 400 x 300 at
    // (50, 60) becomes a 400 x 328 frame at the same origin.
    if (window->hasStyle(WindowStyleMask::titled) && !window->hasStyle(WindowStyleMask::fullSizeContentView))
        frame.size.height += Window::titleBarHeight;
    panel->setFrame(frame, false);
    return window;
}

std::shared_ptr<Window> Window::make(WindowServer& server, std::shared_ptr<TaskRunner> runner, Rect contentRect,
                                     std::uint32_t styleMask) {
    return makeWindow(server, std::move(runner), contentRect, styleMask, [](std::shared_ptr<Panel> panel, std::uint32_t mask) {
        return std::shared_ptr<Window>(new Window(std::move(panel), mask));
    });
}

void Window::install() {
    // A panel starts out as an overlay that is non-activating, not opaque and unable to become
    // key; these calls turn it into an ordinary window.
    panel_->setCanBecomeKey(true);
    panel_->setNonActivating(false);
    panel_->setOpaque(true);
    panel_->setBackgroundColor(Color{0.93, 0.93, 0.93, 1});
    frame_ = std::make_shared<Frame>(*this);
    buttonsView_ = std::make_shared<TitleBarButtons>(*this);
    // Wide enough for three buttons: the last one ends at 8 + 2 * 20 + 12 = 60.
    buttonsView_->setFrame(Rect::make(0, 0, 80, titleBarHeight));
    frame_->addSubview(buttonsView_);
    panel_->setContentView(frame_);
    // The window owns the panel and the panel owns these handlers, so a strong capture would form
    // a cycle that keeps both alive.
    std::weak_ptr<Window> weak = weak_from_this();
    panel_->keyEventHandler = [weak](const InputEvent& event) {
        auto self = weak.lock();
        return self && self->sendEvent(event);
    };
    panel_->clickHandler = [weak](Point p) {
        if (auto self = weak.lock()) self->mouseClick(p);
    };
    panel_->dragHandler = [weak](Point from, Point to) {
        if (auto self = weak.lock()) self->mouseDrag(from, to);
    };
    panel_->pointerHandler = [weak](std::optional<Point> p) {
        if (auto self = weak.lock()) self->mouseMoved(p);
    };
    panel_->onBecameKey = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate.lock()) d->windowDidBecomeKey(*self);
    };
}

void Window::setTitle(std::string title) {
    panel_->setTitle(std::move(title));
    // The panel stores the title but the frame view draws it, so the frame must be told to
    // repaint.
    frame_->setNeedsDisplay();
}
std::string Window::title() const { return panel_->title(); }
void Window::setTitleHidden(bool hidden) {
    titleHidden_ = hidden;
    frame_->setNeedsDisplay();
}
void Window::setTitlebarAppearsTransparent(bool transparent) {
    titlebarTransparent_ = transparent;
    frame_->setNeedsDisplay();
}
void Window::setBackgroundColor(Color color) { panel_->setBackgroundColor(color); }
void Window::setOpaque(bool opaque) { panel_->setOpaque(opaque); }

bool Window::hasButton(WindowButton button) const {
    if (!hasStyle(WindowStyleMask::titled)) return false;
    switch (button) {
        case WindowButton::close: return hasStyle(WindowStyleMask::closable);
        case WindowButton::miniaturize: return hasStyle(WindowStyleMask::miniaturizable);
        case WindowButton::zoom: return true;
    }
    return false;
}

// The flag is kept even for a button the style mask lacks; it has no effect there, since
// isButtonShown asks hasButton first.
void Window::setButtonHidden(WindowButton button, bool hidden) {
    buttons_[buttonIndex(button)].hidden = hidden;
    buttonsView_->setNeedsDisplay();
}

void Window::setButtonEnabled(WindowButton button, bool enabled) {
    buttons_[buttonIndex(button)].enabled = enabled;
    buttonsView_->setNeedsDisplay();
}

bool Window::isButtonShown(WindowButton button) const { return hasButton(button) && !buttons_[buttonIndex(button)].hidden; }

// A hidden or absent button counts as disabled, which is why buttonAt needs no other test.
bool Window::isButtonEnabled(WindowButton button) const {
    if (!isButtonShown(button) || !buttons_[buttonIndex(button)].enabled) return false;
    // Zoom needs a window that can change its size.
    return button != WindowButton::zoom || hasStyle(WindowStyleMask::resizable);
}

Rect Window::buttonFrame(WindowButton button) {
    // The miniaturize button has index 1, so x = 8 + 20 = 28 and y = (28 - 12) / 2 = 8.
    const double x = firstButtonX + buttonSpacing * buttonIndex(button);
    return Rect::make(x, (titleBarHeight - buttonDiameter) / 2, buttonDiameter, buttonDiameter);
}

std::optional<WindowButton> Window::buttonAt(Point p) const {
    for (WindowButton b : {WindowButton::close, WindowButton::miniaturize, WindowButton::zoom}) {
        if (!isButtonEnabled(b)) continue;
        const Rect r = buttonFrame(b);
        // Tests the bounding square, not the circle, with the right and bottom edges excluded: for
        // a button at x 28, 39.9 hits and 40 misses.
        if (p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY()) return b;
    }
    return std::nullopt;
}

void Window::setLevel(int level) { panel_->setLevel(level); }
int Window::level() const { return panel_->level(); }
void Window::setCollectionBehavior(std::uint32_t behavior) { panel_->setCollectionBehavior(behavior); }
std::uint32_t Window::collectionBehavior() const { return panel_->collectionBehavior(); }

bool Window::canEnterFullScreen() const {
    return hasStyle(WindowStyleMask::resizable) && !(collectionBehavior() & WindowCollectionBehavior::fullScreenNone);
}

Rect Window::frame() const { return panel_->frame(); }
void Window::setFrame(Rect frame, bool display) { panel_->setFrame(frame, display); }
void Window::setFrameOrigin(Point origin) {
    Rect f = frame();
    f.origin = origin;
    panel_->setFrame(f, isVisible());
}

Size Window::contentSize() const {
    Size s = frame().size;
    // The reverse of setContentSize: a 328-point frame under a standard bar holds 300 points of
    // content, and setting 300 gives 328 again.
    if (hasStyle(WindowStyleMask::titled) && !hasStyle(WindowStyleMask::fullSizeContentView)) s.height -= titleBarHeight;
    return s;
}

void Window::setContentSize(Size size) {
    Rect f = frame();
    f.size = size;
    if (hasStyle(WindowStyleMask::titled) && !hasStyle(WindowStyleMask::fullSizeContentView)) f.size.height += titleBarHeight;
    panel_->setFrame(f, isVisible());
}

std::optional<Rect> Window::mainScreenVisibleFrame() const {
    if (!serverRef_) return std::nullopt;
    const auto screens = serverRef_->screens();
    if (screens.empty()) return std::nullopt;
    return screens.front().visibleFrame;
}

void Window::center() {
    const auto visible = mainScreenVisibleFrame();
    if (!visible) return;
    const Size s = frame().size;
    const double freeHeight = visible->size.height - s.height;
    // Screen y grows upwards, so two thirds of the free height go below the window: 900 visible
    // points and a 300-point window leave 600 free, 400 below and 200 above.
    setFrameOrigin(Point{visible->minX() + (visible->size.width - s.width) / 2, visible->minY() + freeHeight * 2 / 3});
}

void Window::setContentView(std::shared_ptr<View> view) {
    if (content_) content_->removeFromSuperview();
    content_ = std::move(view);
    if (content_) {
        const Size s = frame().size;
        const double top = hasStyle(WindowStyleMask::titled) && !hasStyle(WindowStyleMask::fullSizeContentView) ? titleBarHeight : 0;
        content_->setFrame(Rect::make(0, top, s.width, s.height - top));
        // At the back, so the title-bar buttons stay above content that runs under them.
        frame_->addSubviewAtBack(content_);
    }
    frame_->setNeedsDisplay();
}

void Window::orderFront() {
    // Bringing the window forward is what ends the miniaturized state.
    miniaturized_ = false;
    if (content_) {
        // The content follows the window's size.
        const Size s = frame().size;
        const double top = hasStyle(WindowStyleMask::titled) && !hasStyle(WindowStyleMask::fullSizeContentView) ? titleBarHeight : 0;
        content_->setFrame(Rect::make(0, top, s.width, s.height - top));
    }
    // Rendered before it is ordered in, so the panel appears with content laid out at the current
    // size.
    panel_->display();
    panel_->orderFront();
}

void Window::makeKeyAndOrderFront() {
    orderFront();
    // Comes after orderFront because a panel becomes key only while it is visible.
    panel_->makeKey();
}

void Window::orderOut() {
    // The tooltip lives in a panel of its own and would otherwise stay on screen without its
    // window.
    hideToolTip();
    panel_->orderOut();
}
bool Window::isVisible() const { return panel_->isVisible(); }
bool Window::isKey() const { return panel_->isKey(); }

void Window::close() {
    // A window already off screen has nothing to take down, but its delegate still hears
    // windowWillClose.
    if (!isVisible() && !panel_->isKey()) {
        if (auto d = delegate.lock()) d->windowWillClose(*this);
        return;
    }
    panel_->makeFirstResponder(nullptr);
    orderOut();
    if (auto d = delegate.lock()) d->windowWillClose(*this);
}

void Window::performClose() {
    // Asks for the style, not for isButtonEnabled: a hidden or disabled close button does not stop
    // this call, while a window without the closable style ignores it and the delegate is not
    // asked.
    if (!hasButton(WindowButton::close)) return;
    // The delegate may drop the last other reference during its callbacks, and close() still uses
    // the window between them.
    auto keep = shared_from_this();
    if (auto d = delegate.lock(); d && !d->windowShouldClose(*this)) return;
    close();
}

void Window::performZoom() {
    if (!isButtonEnabled(WindowButton::zoom)) return;
    ++zooms_;
}

void Window::performMiniaturize() {
    if (!isButtonEnabled(WindowButton::miniaturize)) return;
    miniaturized_ = true;
    orderOut();
}

bool Window::makeFirstResponder(std::shared_ptr<View> view) { return panel_->makeFirstResponder(std::move(view)); }
std::shared_ptr<View> Window::firstResponder() const { return panel_->firstResponder(); }

bool Window::performKeyEquivalent(const InputEvent& event) {
    // Starts at the first responder and moves outwards until a view takes the event; without a
    // first responder nothing does.
    for (auto v = panel_->firstResponder(); v; v = v->superview())
        if (v->keyDown(event)) return true;
    return false;
}

void Window::moveFocus(bool backwards) {
    std::vector<std::shared_ptr<View>> views;
    collectKeyViews(content_, views);
    if (views.empty()) return;
    auto it = std::find(views.begin(), views.end(), panel_->firstResponder());
    // Used when the current responder is null or not in the list: forwards starts at the first
    // view, backwards at the last.
    std::size_t next = backwards ? views.size() - 1 : 0;
    if (it != views.end()) {
        const auto i = static_cast<std::size_t>(it - views.begin());
        // Adding size - 1 steps back without going below zero in unsigned arithmetic: with three
        // views, index 0 backwards gives (0 + 2) % 3 = 2.
        next = backwards ? (i + views.size() - 1) % views.size() : (i + 1) % views.size();
    }
    panel_->makeFirstResponder(views[next]);
}

bool Window::sendEvent(const InputEvent& event) {
    auto keep = shared_from_this();
    // Command key presses end in this branch, taken or not, so keyHandler and the Tab handling
    // don't see them.
    if (event.type == InputEventType::keyDown && (event.flags & EventFlags::command)) {
        if (performKeyEquivalent(event)) return true;
        if (onUnhandledKeyEquivalent && onUnhandledKeyEquivalent(event)) return true;
        return false;
    }
    if (keyHandler) return keyHandler(event);
    // Tab with Control or Option goes on to the first responder as an ordinary key. Plain Tab is
    // consumed even when there is no view to focus.
    if (event.type == InputEventType::keyDown && event.keyCode == KeyCode::tab &&
        !(event.flags & (EventFlags::control | EventFlags::option))) {
        moveFocus(event.has(EventFlags::shift));
        return true;
    }
    // Calls sendKeyEvent directly, because dispatchKeyEvent would route the event back to this
    // window's own handler.
    return panel_->sendKeyEvent(event);
}

void Window::mouseClick(Point point) {
    auto keep = shared_from_this();
    // A click puts the tooltip away; it comes back only when the pointer rests again.
    hideToolTip();
    // Buttons come before contentClickHandler, so a window that handles its own clicks keeps
    // working buttons.
    if (buttonAt(point)) {
        buttonsView_->mouseDown(point);
        buttonsView_->mouseUp(point);
        return;
    }
    if (contentClickHandler) {
        contentClickHandler(point);
        return;
    }
    if (!content_) return;
    auto target = viewAt(*frame_, point);
    // A hit on the frame itself, such as the bare title bar, leaves the focus unchanged.
    if (!target || target == frame_) return;
    const Point local = target->convertFromRoot(point);
    // Only the view that was hit is asked, not its superviews; clicking one that doesn't accept
    // focus clears the current one.
    if (target->acceptsFirstResponder()) panel_->makeFirstResponder(target);
    else panel_->makeFirstResponder(nullptr);
    target->mouseDown(local);
    target->mouseUp(local);
}

void Window::mouseMoved(std::optional<Point> point) {
    auto keep = shared_from_this();
    updateHover(*frame_, point);
    // The tooltip of the view under the pointer (or of the nearest view around it that has one).
    std::shared_ptr<View> tipped;
    if (point && content_)
        for (auto v = viewAt(*frame_, *point); v; v = v->superview())
            if (v->toolTip()) {
                tipped = v;
                break;
            }
    // Over the view whose tooltip shows, it stays; a pending one waits from the latest move.
    if (tipped && tipped == toolTipView_.lock() && !toolTipTask_.isPending()) return;
    // Also restarts a pending wait: moves at 0 s and 0.6 s over the same view show the tooltip at
    // 1.6 s, not at 1 s.
    hideToolTip();
    if (!tipped) return;
    // Held weakly, so a waiting tooltip does not keep a removed view alive.
    toolTipView_ = tipped;
    toolTipPoint_ = *point;
    if (!runner_) return;
    std::weak_ptr<Window> weak = weak_from_this();
    toolTipTask_ = runner_->postDelayed(Seconds(toolTipDelay), [weak] {
        if (auto self = weak.lock()) self->showToolTip();
    });
}

std::shared_ptr<Panel> Window::toolTipPanel() const {
    // The panel is kept for reuse after hiding, so its existence alone does not mean a tooltip is
    // showing.
    return toolTipPanel_ && toolTipPanel_->isVisible() ? toolTipPanel_ : nullptr;
}

void Window::hideToolTip() {
    toolTipTask_.cancel();
    // Forgetting the view matters as much as hiding the panel: mouseMoved would otherwise take the
    // tooltip as still showing and not start a new wait.
    toolTipView_.reset();
    if (toolTipPanel_) toolTipPanel_->orderOut();
}

void Window::showToolTip() {
    auto view = toolTipView_.lock();
    // Checked again because the delay has passed: the view may be gone, its tooltip cleared or the
    // window ordered out.
    if (!view || !view->toolTip() || !isVisible() || !serverRef_) return;
    // The text as it reads now: a view may change its tooltip while the pointer rests.
    const std::string text = *view->toolTip();
    const Font font = Font::systemFont(11);
    FontSystem& fonts = Desktop::current()->fonts();
    const FontMetrics m = fonts.metrics(font);
    // Leaves 6 points at each side and 3 above and below, rounding up so the text is not cut:
    // width 70.3, ascender 10.6 and descender -2.7 give 71 + 12 = 83 by 14 + 6 = 20.
    const Size size{std::ceil(fonts.lineWidth(text, font)) + 12, std::ceil(m.ascender - m.descender) + 6};
    if (!toolTipPanel_) {
        toolTipPanel_ = serverRef_->makePanel(runner_);
        // Without this the tooltip could take the pointer from the window beneath it.
        toolTipPanel_->setIgnoresMouseEvents(true);
        toolTipPanel_->setLevel(WindowLevel::popUpMenu);
        toolTipPanel_->setTitle("Tooltip");
    }
    auto label = std::make_shared<LabelView>(Rect{{0, 0}, size});
    label->setBackgroundColor(Color{0.96, 0.96, 0.96, 1});
    label->setBorder(Color{0, 0, 0, 0.2}, 0.5);
    label->setCornerRadius(3);
    auto inset = std::make_shared<LabelView>(Rect::make(6, 3, size.width - 12, size.height - 6));
    inset->setSingleLine(true);
    inset->setFont(font);
    inset->setText(text);
    inset->setTextColor(Color{0.1, 0.1, 0.1, 1});
    label->addSubview(inset);
    toolTipPanel_->setContentView(label);
    // Below the pointer, as the system places help tags (window y grows down, screen y up).
    const Rect f = frame();
    // The window's top edge is maxY on screen: with maxY 428, pointer y 50 and a height of 20, the
    // bottom lies at 428 - 50 - 20 - 20 = 338 and the top 20 points below the pointer.
    toolTipPanel_->setFrame(Rect{{f.minX() + toolTipPoint_.x, f.maxY() - toolTipPoint_.y - 20 - size.height}, size});
    toolTipPanel_->orderFront();
}

void Window::mouseDrag(Point from, Point to) {
    // Unless the background drags the window, the press must start in the top 28 points; where the
    // drag ends does not matter.
    if (!movableByBackground_ && from.y >= titleBarHeight) return;
    if (buttonAt(from)) return;
    auto target = viewAt(*frame_, from);
    // A press on a control or a hover-tracking view belongs to that view and must not move the
    // window.
    if (isControl(target)) return;
    const Rect f = frame();
    // Window coordinates grow downwards, screen coordinates upwards.
    setFrameOrigin(Point{f.minX() + (to.x - from.x), f.minY() - (to.y - from.y)});
}

}  // namespace platform
