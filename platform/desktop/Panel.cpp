/*
 * Keeps a window's state, draws its content view into a backing image and routes input to it.
 * Plain properties change under mutex_, while the host, the key callbacks and animation
 * completions are called after it is released, so they may call back into the panel. Redraw
 * requests collapse into one posted task that ends in display(). Alpha and frame animations
 * advance through posted steps that carry a generation number; replacing an animation raises the
 * number, so an outdated step stops at its first check. Posted tasks hold the panel weakly and do
 * not keep it alive.
 */
#include <atomic>
#include <algorithm>
#include <cmath>

#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace platform {

// A key outside 0 to 20 gets the normal level.
int WindowLevel::forKey(int key) {
    switch (key) {
        // The smallest 32-bit value. The minimum, desktop and desktop icon levels lie 20, 25 and
        // 45 above it, which puts icons just over the desktop and far below normal windows.
        case 0: return -2147483648;  // base
        case 1: return -2147483628;  // minimum
        case 2: return -2147483623;  // desktop
        case 3: return 0;            // backstop menu (normal window level band)
        case 4: return normal;
        case 5: return floating;
        case 6: return 8;            // torn-off menu
        case 7: return 20;           // dock
        case 8: return 24;           // main menu
        case 9: return statusBar;
        case 10: return 8;           // modal panel
        case 11: return popUpMenu;
        case 12: return 102;         // dragging
        case 13: return screenSaver;
        case 14: return maximum;
        case 15: return 200;         // overlay
        case 16: return 500;         // help
        case 17: return 19;          // utility
        case 18: return -2147483603; // desktop icon
        case 19: return 1000;        // cursor
        case 20: return 1500;        // assistive tech high
        default: return normal;
    }
}

namespace {
double ease(TimingFunction f, double t) {
    switch (f) {
        case TimingFunction::linear: return t;
        case TimingFunction::easeIn: return t * t;
        case TimingFunction::easeOut: return 1 - (1 - t) * (1 - t);
        case TimingFunction::easeInEaseOut: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}
// The delay between animation steps, not a fixed amount of progress: each step reads the clock, so
// a late one jumps ahead and the duration still holds.
constexpr Seconds frameInterval{1.0 / 60.0};
}  // namespace

Panel::Panel(std::weak_ptr<PanelHost> host, std::uint32_t number, std::int32_t ownerPID, std::shared_ptr<TaskRunner> runner,
             double backingScale)
    : host_(std::move(host)), number_(number), ownerPID_(ownerPID), runner_(std::move(runner)), backingScale_(backingScale) {}

Panel::~Panel() = default;

// Getters return copies taken under the lock, so callers hold no reference into guarded state.
#define PANEL_GETTER(type, name, member) \
    type Panel::name() const {           \
        std::lock_guard lock(mutex_);    \
        return member;                   \
    }
// These setters only store the value: they neither schedule a display nor tell the host.
#define PANEL_SETTER(type, name, member) \
    void Panel::name(type value) {       \
        std::lock_guard lock(mutex_);    \
        member = value;                  \
    }

PANEL_GETTER(Rect, frame, frame_)
PANEL_GETTER(int, level, level_)
PANEL_SETTER(int, setLevel, level_)
PANEL_GETTER(bool, ignoresMouseEvents, ignoresMouse_)
PANEL_SETTER(bool, setIgnoresMouseEvents, ignoresMouse_)
PANEL_GETTER(bool, isNonActivating, nonActivating_)
PANEL_SETTER(bool, setNonActivating, nonActivating_)
PANEL_GETTER(bool, isFloating, floating_)
PANEL_SETTER(bool, setFloating, floating_)
PANEL_GETTER(bool, hidesOnDeactivate, hidesOnDeactivate_)
PANEL_SETTER(bool, setHidesOnDeactivate, hidesOnDeactivate_)
PANEL_GETTER(bool, isOpaque, opaque_)
PANEL_SETTER(bool, setOpaque, opaque_)
PANEL_GETTER(bool, hasShadow, shadow_)
PANEL_SETTER(bool, setHasShadow, shadow_)
PANEL_GETTER(WindowSharingType, sharingType, sharing_)
PANEL_SETTER(WindowSharingType, setSharingType, sharing_)
PANEL_GETTER(std::string, title, title_)
PANEL_GETTER(std::uint32_t, collectionBehavior, collection_)
PANEL_SETTER(std::uint32_t, setCollectionBehavior, collection_)
PANEL_GETTER(bool, canBecomeKey, canBecomeKey_)
PANEL_GETTER(bool, isKey, key_)
PANEL_GETTER(double, alphaValue, alpha_)
PANEL_GETTER(bool, isVisible, visible_)
PANEL_GETTER(std::optional<Image>, backingImage, backing_)
PANEL_GETTER(std::uint64_t, displayCount, displays_)
#undef PANEL_GETTER
#undef PANEL_SETTER

void Panel::setTitle(std::string title) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
}

void Panel::setBackgroundColor(Color color) {
    {
        std::lock_guard lock(mutex_);
        background_ = color;
    }
    scheduleDisplay();
}

void Panel::setFrame(Rect screenFrame, bool display) {
    bool resized;
    {
        std::lock_guard lock(mutex_);
        // A frame set directly ends a running frame animation (whose completion does not run).
        frameAnimation_.reset();
        // Should cancel() come too late for a posted step, the raised number makes that step
        // return at its check.
        ++frameGeneration_;
        frameTask_.cancel();
        // Compared before frame_ is overwritten. A pure move needs no redraw, because the content
        // is drawn relative to the panel's own origin.
        resized = screenFrame.size != frame_.size;
        frame_ = screenFrame;
    }
    if (display) this->display();
    else if (resized) scheduleDisplay();
}

void Panel::setCanBecomeKey(bool can) {
    bool resign;
    {
        std::lock_guard lock(mutex_);
        canBecomeKey_ = can;
        resign = !can && key_;
    }
    // Called outside the block above because resignKey() takes mutex_ itself.
    if (resign) resignKey();
}

// Refuses a panel that is hidden or may not be key. Asking again while it is key succeeds without
// notifying the host or onBecameKey a second time.
bool Panel::makeKey() {
    {
        std::lock_guard lock(mutex_);
        if (!canBecomeKey_ || !visible_) return false;
        if (key_) return true;
        key_ = true;
    }
    if (auto host = host_.lock()) host->panelBecameKey(*this);
    if (onBecameKey) onBecameKey();
    return true;
}

void Panel::resignKey() {
    {
        std::lock_guard lock(mutex_);
        if (!key_) return;
        key_ = false;
    }
    if (auto host = host_.lock()) host->panelResignedKey(*this);
    if (onResignedKey) onResignedKey();
}

// Ends a running fade at once; its completion is dropped without being run.
void Panel::setAlphaValue(double alpha) {
    std::lock_guard lock(mutex_);
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    animation_.reset();
    ++animationGeneration_;
    animationTask_.cancel();
}

bool Panel::isAnimating() const {
    std::lock_guard lock(mutex_);
    return animation_.has_value();
}

// Fades from the current alpha, which may be midway through an earlier fade. That fade is replaced
// and its completion does not run.
void Panel::animateAlpha(double target, Seconds duration, TimingFunction timing, std::function<void()> completion) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        animationTask_.cancel();
        generation = ++animationGeneration_;
        animation_ = Animation{alpha_, std::clamp(target, 0.0, 1.0), duration, timing, runner_->clock().monotonicNow(),
                               std::move(completion)};
    }
    if (duration.count() <= 0 || !runner_) {
        animationStep(generation);
        return;
    }
    std::weak_ptr<Panel> weak = weak_from_this();
    TaskHandle handle = runner_->postDelayed(frameInterval, [weak, generation] {
        if (auto self = weak.lock()) self->animationStep(generation);
    });
    // The lock was free while the step was posted, so another call may have started a newer fade.
    // Its handle must not be overwritten by this older one.
    std::lock_guard lock(mutex_);
    if (generation == animationGeneration_) animationTask_ = std::move(handle);
}

void Panel::animationStep(std::uint64_t generation) {
    std::function<void()> completion;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != animationGeneration_ || !animation_) return;
        const Animation& a = *animation_;
        const double elapsed = std::chrono::duration<double>(runner_->clock().monotonicNow() - a.start).count();
        const double t = a.duration.count() <= 0 ? 1.0 : std::clamp(elapsed / a.duration.count(), 0.0, 1.0);
        // A linear fade from 1 to 0 over 0.2 s has t = 0.25 after 0.05 s, which makes alpha 0.75.
        alpha_ = a.from + (a.to - a.from) * ease(a.timing, t);
        if (t >= 1) {
            // Assigned directly so that rounding in the sum above cannot leave alpha slightly off
            // the target.
            alpha_ = a.to;
            // Moved out before reset() destroys it, then run once the lock is free, so that it can
            // start the next animation.
            completion = std::move(animation_->completion);
            animation_.reset();
            done = true;
        }
    }
    if (done) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<Panel> weak = weak_from_this();
    TaskHandle handle = runner_->postDelayed(frameInterval, [weak, generation] {
        if (auto self = weak.lock()) self->animationStep(generation);
    });
    std::lock_guard lock(mutex_);
    if (generation == animationGeneration_) animationTask_ = std::move(handle);
}

void Panel::orderFront() {
    {
        std::lock_guard lock(mutex_);
        visible_ = true;
    }
    // Draws pending changes before the host hears of the panel, so the backing image is up to date
    // by then.
    displayIfNeeded();
    bool drawn;
    {
        // Only whether there is a backing image: a copy of its pixels to find out costs a frame's worth.
        std::lock_guard lock(mutex_);
        drawn = backing_.has_value();
    }
    // Covers a panel that was never drawn. One with an empty size has no image either, so it comes
    // through here each time.
    if (!drawn) display();
    if (auto host = host_.lock()) host->panelOrderedFront(*this);
}

void Panel::orderOut() {
    bool wasKey;
    {
        std::lock_guard lock(mutex_);
        visible_ = false;
        wasKey = key_;
    }
    // By now visible_ is false, so makeKey() refuses if a callback tries to take key status back.
    // The host hears of the lost key status before it hears that the panel went out.
    if (wasKey) resignKey();
    if (auto host = host_.lock()) host->panelOrderedOut(*this);
}

// Null is allowed and leaves just the background. The outgoing view is unhooked first, so its
// later changes no longer redraw this panel.
void Panel::setContentView(std::shared_ptr<View> view) {
    if (content_) {
        content_->onNeedsDisplay = nullptr;
        content_->setIsWindowRoot(false);
        content_->setWindowRunner(nullptr);
    }
    content_ = std::move(view);
    if (content_) {
        // Before the tree hears that it is in a window, so that it may find the runner then.
        content_->setWindowRunner(runner_);
        content_->setIsWindowRoot(true);
        // The panel owns the view and the view owns this callback; a strong pointer here would
        // close a cycle and keep both alive.
        std::weak_ptr<Panel> weak = weak_from_this();
        content_->onNeedsDisplay = [weak] {
            if (auto self = weak.lock()) self->scheduleDisplay();
        };
    }
    scheduleDisplay();
}

// Null clears the first responder. A new view must accept the role and lie within the content
// view's tree. The current responder is asked last and may refuse, in which case nothing has
// changed.
bool Panel::makeFirstResponder(std::shared_ptr<View> view) {
    auto current = firstResponder_.lock();
    if (current == view) return true;
    if (view && (!view->acceptsFirstResponder() || !content_ || (view != content_ && !view->isDescendant(*content_)))) return false;
    if (current && !current->resignFirstResponder()) return false;
    firstResponder_ = view;
    if (view) view->becomeFirstResponder();
    return true;
}

std::shared_ptr<View> Panel::firstResponder() const { return firstResponder_.lock(); }

bool Panel::sendKeyEvent(const InputEvent& event) {
    auto responder = firstResponder_.lock();
    // Up the view tree from the first responder, as a responder chain.
    for (auto v = responder; v; v = v->superview()) {
        // The first view to return true ends the walk. Event types other than keyDown are offered
        // to keyUp().
        if (event.type == InputEventType::keyDown ? v->keyDown(event) : v->keyUp(event)) return true;
    }
    // Escape counts as a cancel only after every view in the chain has declined it.
    if (event.type == InputEventType::keyDown && event.keyCode == KeyCode::escape && onCancelOperation) {
        onCancelOperation();
        return true;
    }
    return false;
}

// Starts from the current frame, even midway through an earlier animation, whose completion is
// then dropped. The first step runs inside this call, so with no runner or no positive duration
// the panel reaches the target, and the completion runs, before it returns.
void Panel::animateFrame(Rect target, Seconds duration, std::function<void()> completion) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        frameTask_.cancel();
        generation = ++frameGeneration_;
        frameAnimation_ = FrameAnimation{frame_, target, duration, runner_ ? runner_->clock().monotonicNow() : MonoTime{},
                                         std::move(completion)};
    }
    frameStep(generation);
}

bool Panel::isAnimatingFrame() const {
    std::lock_guard lock(mutex_);
    return frameAnimation_.has_value();
}

void Panel::frameStep(std::uint64_t generation) {
    Rect next;
    bool done;
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        if (generation != frameGeneration_ || !frameAnimation_) return;
        const auto& a = *frameAnimation_;
        // Stays at 1, meaning finished, when there is no clock to read or no time to fill.
        double t = 1;
        if (runner_ && a.duration.count() > 0)
            t = std::clamp(std::chrono::duration<double>(runner_->clock().monotonicNow() - a.start).count() / a.duration.count(), 0.0, 1.0);
        const double k = ease(TimingFunction::easeInEaseOut, t);
        const auto mix = [k](double from, double to) { return from + (to - from) * k; };
        // Halfway through, k is 0.5: an x going from 100 to 200 is 150, and a width going from 300
        // to 500 is 400.
        next = Rect::make(mix(a.from.minX(), a.to.minX()), mix(a.from.minY(), a.to.minY()), mix(a.from.size.width, a.to.size.width),
                          mix(a.from.size.height, a.to.size.height));
        done = t >= 1;
        if (done) {
            next = a.to;
            completion = std::move(frameAnimation_->completion);
            frameAnimation_.reset();
        }
    }
    // setFrame() would end the very animation being stepped, so the frame goes through a variant
    // that leaves the animation state alone.
    setFrameKeepingAnimation(next);
    if (done) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<Panel> weak = weak_from_this();
    // Only an unfinished animation gets here, and that implies a runner, since t is 1 without one.
    TaskHandle handle = runner_->postDelayed(frameInterval, [weak, generation] {
        if (auto self = weak.lock()) self->frameStep(generation);
    });
    std::lock_guard lock(mutex_);
    if (generation == frameGeneration_) frameTask_ = std::move(handle);
}

void Panel::setFrameKeepingAnimation(Rect screenFrame) {
    {
        std::lock_guard lock(mutex_);
        frame_ = screenFrame;
    }
    display();
}

void Panel::scheduleDisplay() {
    std::lock_guard lock(mutex_);
    // The flag stays set until display() clears it, so ten changes in a row post a single task.
    if (needsDisplay_) return;
    needsDisplay_ = true;
    // With no runner the request just stays recorded until displayIfNeeded() or display() is
    // called.
    if (!runner_) return;
    std::weak_ptr<Panel> weak = weak_from_this();
    // Relies on the runner not running the task inside postDelayed(): mutex_ is held here and
    // displayIfNeeded() takes it.
    displayTask_ = runner_->postDelayed(Seconds{0}, [weak] {
        if (auto self = weak.lock()) self->displayIfNeeded();
    });
}

void Panel::displayIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        // A direct display() may have done the work since the task was posted.
        if (!needsDisplay_) return;
    }
    display();
}

namespace {
// Counts displays over all panels. It is atomic because each panel's mutex_ guards only that
// panel.
std::atomic<std::uint64_t> panelDisplays{0};
}

std::uint64_t Panel::displaysInProcess() { return panelDisplays.load(); }

void Panel::display() {
    ++panelDisplays;
    Rect frame;
    Color background;
    {
        std::lock_guard lock(mutex_);
        // Cleared before drawing, so a change made while the views render schedules another
        // display instead of being lost.
        needsDisplay_ = false;
        displayTask_.cancel();
        frame = frame_;
        background = background_;
    }
    // Stays empty for a panel without area, which also discards the previous backing image.
    std::optional<Image> image;
    if (frame.size.width > 0 && frame.size.height > 0) {
        auto context = GraphicsContext::make(frame.size, backingScale_);
        if (background.alpha > 0) context->fillRect(Rect{{0, 0}, frame.size}, background);
        if (content_) {
            // The content view fills the panel.
            const Rect old = content_->frame();
            if (old.origin != Point{} || old.size != frame.size) {
                // The hook is set aside during the resize and then put back: this pass is about to
                // draw the view anyway, so a request raised by setFrame() would be redundant.
                auto hook = std::move(content_->onNeedsDisplay);
                content_->setFrame(Rect{{0, 0}, frame.size});
                content_->onNeedsDisplay = std::move(hook);
            }
            content_->render(*context);
        }
        image = context->image();
    }
    // Rendering ran without the lock, so view code could use the panel's getters. Locking only the
    // swap means readers get the whole old image or the whole new one.
    std::lock_guard lock(mutex_);
    backing_ = std::move(image);
    ++displays_;
}

}  // namespace platform

namespace platform {

bool Panel::dispatchKeyEvent(const InputEvent& event) {
    // A handler replaces the view tree entirely: if it returns false, the views are still not
    // asked. Working on a copy lets it reassign keyEventHandler while it runs.
    if (auto handler = keyEventHandler) return handler(event);
    return sendKeyEvent(event);
}

void Panel::dispatchClick(Point windowPoint) {
    if (auto handler = clickHandler) {
        handler(windowPoint);
        return;
    }
    if (!content_) return;
    if (auto target = viewAt(*content_, windowPoint)) {
        // A click handler gets window coordinates, but a view expects its own, so the point is
        // converted once and used for both press and release.
        const Point local = target->convertFromRoot(windowPoint);
        target->mouseDown(local);
        target->mouseUp(local);
    }
}

bool Panel::dispatchScroll(Point windowPoint, const InputEvent& event) {
    // This copy keeps the content view alive even if a scroll callback replaces it.
    auto content = content_;
    if (!content) return false;
    bool scrolled = false;
    // Starts at the innermost view under the point and moves outwards until one of them scrolls.
    for (auto v = viewAt(*content, windowPoint); v && !scrolled; v = v->superview()) scrolled = v->scrollWheel(event);
    // What lies under the resting pointer moved: hover follows the content.
    if (scrolled) dispatchPointer(windowPoint);
    return scrolled;
}

void Panel::dispatchDrag(Point from, Point to) {
    // Drags have no fallback to the views: without a handler nothing happens.
    if (auto handler = dragHandler) handler(from, to);
}

void Panel::dispatchPointer(std::optional<Point> windowPoint) {
    // A handler also turns off the panel's own hover tracking.
    if (auto handler = pointerHandler) {
        handler(windowPoint);
        return;
    }
    if (auto content = content_) updateHover(*content, windowPoint);
}

}  // namespace platform
