/*
 * Keeps the simulated desktop's settings and stacking order, and answers window lists and captures
 * from them. snapshot gathers application windows and live panels into entries sorted front to
 * back, select filters them by list options, and the capture methods reverse the result so that
 * draw can paint back to front through drawEntry, drawWindow and drawElement. The shared state
 * sits behind mutex_, which is not recursive: a method must let go of it before calling another
 * one that locks.
 */
#include "platform/sim/SimWindowServer.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/desktop/DesktopServices.hpp"

namespace platform::sim {

namespace {

// The grid the simulated elements report text bounds on (see SimElement): every UTF-16 unit is a
// 7 pt cell, lines are 16 pt apart, starting at the element's position.
constexpr double cellWidth = 7;
constexpr double cellHeight = 16;
constexpr double titleBarHeight = 28;

// Absent when either attribute is missing or holds another type. snapshot leaves out a window
// without a frame, while drawElement still draws what it can of such an element.
std::optional<Rect> frameOf(const SimElementPtr& e) {
    auto pos = e->attribute("AXPosition");
    auto size = e->attribute("AXSize");
    if (!pos || !size) return std::nullopt;
    auto p = pos->get<Point>();
    auto s = size->get<Size>();
    if (!p || !s) return std::nullopt;
    return Rect{*p, *s};
}

std::optional<Point> positionOf(const SimElementPtr& e) {
    auto pos = e->attribute("AXPosition");
    if (!pos) return std::nullopt;
    if (auto p = pos->get<Point>()) return *p;
    return std::nullopt;
}

std::string stringAttribute(const SimElementPtr& e, std::string_view name) {
    auto v = e->attribute(name);
    if (!v) return {};
    if (auto s = v->get<std::string>()) return *s;
    return {};
}

// A monospaced face sized so that one character is exactly one grid cell wide.
Font gridFont() {
    // Measured once, on the first call. The size is scaled in proportion to the measured advance:
    // if ten zeros take 60.2 pt at size 10, one takes 6.02 and the size becomes 70 / 6.02, about
    // 11.63. A face that measures zero falls back to 11.6 instead of dividing by zero.
    static const Font font = [] {
        FontSystem& fonts = LinuxDesktop::fontSystem();
        const Font probe{"DejaVu Sans Mono", 10};
        const double advance = fonts.lineWidth("0000000000", probe) / 10.0;
        return Font{"DejaVu Sans Mono", advance > 0 ? 10.0 * cellWidth / advance : 11.6};
    }();
    return font;
}

// The views point into `text`, which must outlive them. Empty text gives one empty line, and "a\n"
// gives "a" and an empty line, so the line count is the number of newlines plus one.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

SimWindowServer::SimWindowServer(std::weak_ptr<World> world)
    : world_(std::move(world)), selfPID_(LinuxDesktop::currentProcessIdentifier()) {
    screens_ = {Screen{Rect::make(0, 0, 1440, 900), Rect::make(0, 0, 1440, 875), 2}};
}

SimWindowServer::~SimWindowServer() = default;

void SimWindowServer::setScreens(std::vector<Screen> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

void SimWindowServer::setScreenCaptureAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    captureAllowed_ = allowed;
}

int SimWindowServer::screenCaptureRequests() const {
    std::lock_guard lock(mutex_);
    return captureRequests_;
}

void SimWindowServer::setAppearance(AppearanceSettings settings) {
    std::lock_guard lock(mutex_);
    appearance_ = settings;
}

AppearanceSettings SimWindowServer::appearanceSettings() const {
    std::lock_guard lock(mutex_);
    return appearance_;
}

// The name also reaches panels already made, since snapshot reads it on each call; the pid is
// handed to a panel when makePanel builds it.
void SimWindowServer::setCurrentProcess(std::int32_t pid, std::string name) {
    std::lock_guard lock(mutex_);
    selfPID_ = pid;
    selfName_ = std::move(name);
}

// These setters create the window's whole record if there is none, so setting only a layer also
// puts the record's default alpha, sharing and visibility in force. snapshot applies records to
// application windows only; panels answer for themselves.
void SimWindowServer::setWindowLayer(std::uint32_t window, int layer) {
    std::lock_guard lock(mutex_);
    settings_[window].layer = layer;
}
void SimWindowServer::setWindowAlpha(std::uint32_t window, double alpha) {
    std::lock_guard lock(mutex_);
    settings_[window].alpha = std::clamp(alpha, 0.0, 1.0);
}
void SimWindowServer::setWindowSharing(std::uint32_t window, WindowSharingType sharing) {
    std::lock_guard lock(mutex_);
    settings_[window].sharing = sharing;
}
void SimWindowServer::setWindowOnScreen(std::uint32_t window, bool onScreen) {
    std::lock_guard lock(mutex_);
    settings_[window].onScreen = onScreen;
}
void SimWindowServer::setWindowBackground(std::uint32_t window, Color color) {
    std::lock_guard lock(mutex_);
    settings_[window].background = color;
}

// The number is erased before it is inserted so that it occurs once: with 5, 7, 9 in order,
// raising 9 gives 9, 5, 7. A number that no window has is dropped by the next snapshot.
void SimWindowServer::orderWindowFront(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    std::erase(order_, window);
    order_.insert(order_.begin(), window);
}

void SimWindowServer::setTextStyle(const SimElementPtr& element, Font font, std::optional<Color> color) {
    {
        std::lock_guard lock(mutex_);
        // Removes the element's earlier style along with those of elements that are gone, which
        // leaves at most one style for styleOf to find.
        std::erase_if(styles_, [&](const auto& s) { return s.first.expired() || s.first.lock() == element; });
        // The font is copied here because it is moved into the element below.
        styles_.push_back({element, TextStyle{font, color}});
    }
    // The element answers bounds and font from the layout it is drawn with.
    if (element) element->setDrawingFont(std::move(font));
}

void SimWindowServer::setCaretVisible(bool visible) {
    std::lock_guard lock(mutex_);
    caretVisible_ = visible;
}

void SimWindowServer::setCaretBlinkClock(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(mutex_);
    blinkClock_ = std::move(clock);
    // Each call with a clock restarts the blink, so the caret begins in its shown phase even if
    // the same clock is passed again.
    if (blinkClock_) blinkStart_ = blinkClock_->monotonicNow();
}

void SimWindowServer::setDesktopColor(Color color) {
    std::lock_guard lock(mutex_);
    desktopColor_ = color;
}

std::vector<Screen> SimWindowServer::screens() {
    std::lock_guard lock(mutex_);
    return screens_;
}

bool SimWindowServer::preflightScreenCaptureAccess() {
    std::lock_guard lock(mutex_);
    return captureAllowed_;
}

bool SimWindowServer::requestScreenCaptureAccess() {
    std::lock_guard lock(mutex_);
    // Counted whether or not access is granted. Asking does not change the permission; only
    // setScreenCaptureAllowed does.
    ++captureRequests_;
    return captureAllowed_;
}

std::int32_t SimWindowServer::currentProcessIdentifier() {
    std::lock_guard lock(mutex_);
    return selfPID_;
}

// The caller owns the panel; the server keeps a weak pointer and sweeps out expired ones here.
// weak_from_this gives the panel a way back only if the server itself is held by a shared_ptr.
std::shared_ptr<Panel> SimWindowServer::makePanel(std::shared_ptr<TaskRunner> runner) {
    std::lock_guard lock(mutex_);
    double scale = 1;
    // The panel gets the largest scale of all screens, and at least 1. Screens of scale 1 and 2
    // give 2, and a later setScreens does not alter the value passed here.
    for (const auto& s : screens_) scale = std::max(scale, s.scale);
    // Panel numbers share order_ with the application windows' numbers, so the two ranges must not
    // meet.
    auto panel = std::make_shared<Panel>(weak_from_this(), nextPanelNumber_++, selfPID_, std::move(runner), scale);
    std::erase_if(panels_, [](const auto& w) { return w.expired(); });
    panels_.push_back(panel);
    return panel;
}

std::shared_ptr<Panel> SimWindowServer::panelNumbered(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    for (const auto& w : panels_)
        if (auto p = w.lock(); p && p->windowNumber() == number) return p;
    return nullptr;
}

void SimWindowServer::panelOrderedFront(Panel& panel) { orderWindowFront(panel.windowNumber()); }
// Nothing to record: snapshot asks the panel whether it is visible, and a hidden panel that is
// still alive keeps its place in order_.
void SimWindowServer::panelOrderedOut(Panel&) {}
void SimWindowServer::panelBecameKey(Panel& panel) {
    std::shared_ptr<Panel> previous;
    {
        std::lock_guard lock(mutex_);
        previous = keyPanel_.lock();
        // The new panel is stored before the previous one resigns. If that resignation comes back
        // through panelResignedKey, it no longer finds itself in keyPanel_ and cannot clear the
        // new one. The lock ends with this block so that such a call can take it.
        keyPanel_ = panel.weak_from_this();
    }
    // One key window per program: the previous one resigns.
    if (previous && previous.get() != &panel) previous->resignKey();
    // A window that activates its application makes this program the frontmost one.
    if (!panel.isNonActivating())
        if (auto world = world_.lock()) world->activate(currentProcessIdentifier());
}

void SimWindowServer::programResignedActive() {
    auto panel = keyPanel();
    if (panel && !panel->isNonActivating()) panel->resignKey();
}

void SimWindowServer::panelResignedKey(Panel& panel) {
    std::lock_guard lock(mutex_);
    // Only the panel that is still recorded may clear the record, so a late resignation of an
    // earlier key panel changes nothing.
    if (keyPanel_.lock().get() == &panel) keyPanel_.reset();
}

std::shared_ptr<Panel> SimWindowServer::keyPanel() {
    std::lock_guard lock(mutex_);
    auto panel = keyPanel_.lock();
    // A panel that has stopped being key counts as none, even while the weak pointer still leads
    // to it.
    if (panel && !panel->isKey()) return nullptr;
    return panel;
}

// Reads the world first, without the lock, then the panels and settings under it. It also changes
// state: order_ and lastFrontmost_ are brought up to date on each call. Numbers seen for the first
// time are put at the front one by one, so windows A and B followed by panel P first become P, B,
// A, before any application's windows are raised.
std::vector<SimWindowServer::Entry> SimWindowServer::snapshot() {
    auto world = world_.lock();
    std::vector<Entry> entries;
    std::optional<std::int32_t> frontmost;
    if (world) {
        if (auto app = world->frontmostApplication()) frontmost = app->processIdentifier;
        for (const auto& running : world->runningApplications()) {
            auto app = world->application(running.processIdentifier);
            if (!app) continue;
            for (const auto& window : app->windows()) {
                auto number = World::windowNumberOf(window);
                auto frame = frameOf(window);
                // A window without a number, position or size cannot be listed or placed, so it is
                // absent from lists, captures and hit tests alike.
                if (!number || !frame) continue;
                Entry e;
                e.element = window;
                e.info.number = *number;
                e.info.ownerPID = app->pid();
                e.info.ownerName = running.localizedName.value_or("");
                const std::string title = stringAttribute(window, "AXTitle");
                if (!title.empty()) e.info.name = title;
                e.info.bounds = *frame;
                entries.push_back(std::move(e));
            }
        }
    }
    // Declared before the lock and so destroyed after it is released. The panel getters called
    // below run under the lock and must not call back into a method of this server that locks.
    std::vector<std::shared_ptr<Panel>> panels;
    std::lock_guard lock(mutex_);
    for (const auto& w : panels_)
        if (auto p = w.lock()) panels.push_back(std::move(p));
    // Works on screens_ directly, because screens() would lock mutex_ a second time.
    const double top = ScreenGeometry::primaryHeight(screens_);
    for (const auto& p : panels) {
        Entry e;
        e.panel = p;
        e.info.number = p->windowNumber();
        e.info.ownerPID = p->ownerPID();
        e.info.ownerName = selfName_;
        const std::string title = p->title();
        if (!title.empty()) e.info.name = title;
        e.info.layer = p->level();
        e.info.bounds = ScreenGeometry::screenToAX(p->frame(), top);
        e.info.alpha = p->alphaValue();
        e.info.sharingState = p->sharingType();
        e.info.onScreen = p->isVisible();
        e.ignoresMouse = p->ignoresMouseEvents();
        entries.push_back(std::move(e));
    }
    // New windows come to the front as they appear; the frontmost application's windows come to
    // the front when it becomes frontmost.
    for (const auto& e : entries)
        if (std::find(order_.begin(), order_.end(), e.info.number) == order_.end()) order_.insert(order_.begin(), e.info.number);
    // Raising happens only when the frontmost application changes. In between, an order set by
    // orderWindowFront stays as it is.
    if (frontmost != lastFrontmost_) {
        lastFrontmost_ = frontmost;
        std::vector<std::uint32_t> raised;
        // Walking order_ on the outside keeps the raised windows in their own relative order: with
        // 1, 2, 3, 4 in order and 2 and 4 belonging to the application, the result is 2, 4, 1, 3.
        // Entries without an element are passed over, so panels are not raised this way.
        for (auto n : order_)
            for (const auto& e : entries)
                if (e.info.number == n && e.element && frontmost && e.info.ownerPID == *frontmost) raised.push_back(n);
        std::erase_if(order_, [&](std::uint32_t n) { return std::find(raised.begin(), raised.end(), n) != raised.end(); });
        order_.insert(order_.begin(), raised.begin(), raised.end());
    }
    // Forgets windows that are gone. One that returns later under the same number counts as new
    // and comes to the front.
    std::erase_if(order_, [&](std::uint32_t n) {
        return std::none_of(entries.begin(), entries.end(), [n](const Entry& e) { return e.info.number == n; });
    });
    // Must come before the sort, which goes by layer. A layer that was not set leaves the entry's
    // own value in place.
    for (auto& e : entries) {
        if (!e.element) continue;
        auto it = settings_.find(e.info.number);
        if (it == settings_.end()) continue;
        if (it->second.layer) e.info.layer = *it->second.layer;
        e.info.alpha = it->second.alpha;
        e.info.sharingState = it->second.sharing;
        e.info.onScreen = it->second.onScreen;
    }
    // Every entry's number is in order_ by now, so the search finds it. A higher layer wins over
    // any rank: a window on layer 3 stands before the first-ranked window of layer 0.
    auto rank = [&](std::uint32_t n) { return std::find(order_.begin(), order_.end(), n) - order_.begin(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.info.layer != b.info.layer) return a.info.layer > b.info.layer;
        return rank(a.info.number) < rank(b.info.number);
    });
    return entries;
}

// Keeps the order of `all`, which must run front to back because "above" is read as an earlier
// position. `known` turns false only when the options need the relative window, its number is not
// 0 and it is not in the list.
std::vector<SimWindowServer::Entry> SimWindowServer::select(const std::vector<Entry>& all, std::uint32_t options,
                                                            std::uint32_t relative, bool& known) {
    known = true;
    std::vector<Entry> out;
    const bool onScreen = options & (WindowListOption::onScreenOnly | WindowListOption::onScreenAboveWindow |
                                     WindowListOption::onScreenBelowWindow);
    const bool above = options & WindowListOption::onScreenAboveWindow;
    const bool below = options & WindowListOption::onScreenBelowWindow;
    const bool including = options & WindowListOption::includingWindow;
    auto index = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.info.number == relative; });
    if ((above || below || including) && relative != 0 && index == all.end()) {
        known = false;
        return out;
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        const bool isRelative = it == index;
        bool take;
        // With A, B, C front to back and B as the relative window, above takes A, below takes C,
        // and both together take A and C. B itself joins only with includingWindow. A relative
        // number of 0 stands for no window and takes them all.
        if (above || below) {
            if (relative == 0 || index == all.end()) take = true;
            else if (isRelative) take = including;
            else take = (above && it < index) || (below && it > index);
        } else if (including) {
            // includingWindow without above or below takes just that window, even one that is off
            // screen unless onScreenOnly is also set.
            take = isRelative;
        } else {
            take = true;
        }
        if (take && onScreen && !it->info.onScreen) take = false;
        if (take && including && isRelative && (above || below) && !it->info.onScreen) take = false;
        if (take) out.push_back(*it);
    }
    return out;
}

// An unknown relative window gives an empty list here, whereas captured answers with no value for
// it.
std::optional<std::vector<WindowInfo>> SimWindowServer::windowList(std::uint32_t options, std::uint32_t relativeToWindow) {
    bool known = true;
    auto entries = select(snapshot(), options, relativeToWindow, known);
    std::vector<WindowInfo> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.info));
    return out;
}

std::optional<std::uint32_t> SimWindowServer::windowNumberAt(Point point) {
    for (const auto& e : snapshot()) {
        // Windows that ignore the mouse are looked through, so the number may belong to a window
        // behind them. Unlike panelAt, this also answers for application windows.
        if (!e.info.onScreen || e.ignoresMouse) continue;
        const Rect b = e.info.bounds;
        if (point.x >= b.minX() && point.x < b.maxX() && point.y >= b.minY() && point.y < b.maxY()) return e.info.number;
    }
    return std::nullopt;
}

// The sharpest screen the rectangle touches decides: one that spans screens of scale 1 and 2 is
// captured at 2. A rectangle that touches no screen takes the first screen's scale, or 1 when
// there are no screens.
double SimWindowServer::captureScale(Rect rect, std::uint32_t imageOption) {
    if (imageOption & WindowImageOption::nominalResolution) return 1;
    std::lock_guard lock(mutex_);
    const double top = ScreenGeometry::primaryHeight(screens_);
    double scale = 0;
    for (const auto& s : screens_)
        if (ScreenGeometry::intersects(ScreenGeometry::screenToAX(s.frame, top), rect)) scale = std::max(scale, s.scale);
    if (scale == 0) scale = screens_.empty() ? 1 : screens_.front().scale;
    return scale;
}

std::optional<std::vector<SimWindowServer::Entry>> SimWindowServer::captured(Rect rect, std::uint32_t listOption, std::uint32_t window,
                                                                           bool& desktop) {
    if (!preflightScreenCaptureAccess()) return std::nullopt;
    // Written as "not greater than zero" so that a NaN size is refused too, along with zero and
    // negative ones.
    if (!(rect.size.width > 0) || !(rect.size.height > 0) || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY())) return std::nullopt;
    bool known = true;
    // Captures show what is on the screen.
    auto entries = select(snapshot(), listOption | (listOption == 0 ? WindowListOption::onScreenOnly : 0u), window, known);
    if (!known) return std::nullopt;
    // Options such as includingWindow alone let off-screen windows through select, so they are
    // removed here.
    std::erase_if(entries, [](const Entry& e) { return !e.info.onScreen; });
    std::reverse(entries.begin(), entries.end());
    // A capture of a single window has no desktop behind it; what the window does not cover stays
    // unpainted.
    const bool onlyOne = (listOption & WindowListOption::includingWindow) &&
                         !(listOption & (WindowListOption::onScreenAboveWindow | WindowListOption::onScreenBelowWindow));
    desktop = !onlyOne;
    return entries;
}

std::optional<Image> SimWindowServer::createImage(Rect rect, std::uint32_t listOption, std::uint32_t window, std::uint32_t imageOption) {
    bool desktop = true;
    const auto entries = captured(rect, listOption, window, desktop);
    if (!entries) return std::nullopt;
    return compose(rect, *entries, imageOption, desktop);
}

// Makes the same picture as createImage but copies it into the caller's image, which is left
// untouched when the capture is refused.
bool SimWindowServer::createImageInto(Rect rect, std::uint32_t listOption, std::uint32_t window, std::uint32_t imageOption, Image& into) {
    bool desktop = true;
    const auto entries = captured(rect, listOption, window, desktop);
    if (!entries) return false;
    draw(rect, *entries, imageOption, desktop, std::nullopt, false)->copyImage(into);
    return true;
}

std::optional<Image> SimWindowServer::createImage(Rect rect, const std::vector<std::uint32_t>& windows, std::uint32_t imageOption) {
    if (!preflightScreenCaptureAccess()) return std::nullopt;
    if (!(rect.size.width > 0) || !(rect.size.height > 0) || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY())) return std::nullopt;
    const auto all = snapshot();
    std::vector<Entry> chosen;
    // The caller's list sets the stacking, front first, not the server's own order. Off-screen and
    // unknown numbers are skipped, and if none remain there is no image.
    for (auto n : windows)
        for (const auto& e : all)
            if (e.info.number == n && e.info.onScreen) chosen.push_back(e);
    if (chosen.empty()) return std::nullopt;
    // With 3 and 8 given, 8 is painted first and 3 over it.
    std::reverse(chosen.begin(), chosen.end());
    return compose(rect, chosen, imageOption, false);
}

std::optional<Image> SimWindowServer::displayImage(double scale) {
    const auto screen = screens();
    if (screen.empty()) return std::nullopt;
    // Covers the first screen only, from the origin of the accessibility space.
    const Rect rect = Rect::make(0, 0, screen.front().frame.size.width, screen.front().frame.size.height);
    bool known = true;
    auto entries = select(snapshot(), WindowListOption::onScreenOnly, 0, known);
    std::erase_if(entries, [](const Entry& e) { return !e.info.onScreen; });
    std::reverse(entries.begin(), entries.end());
    // The scale passed here takes precedence over the image option, and the last argument lets in
    // windows that share nothing.
    return compose(rect, entries, WindowImageOption::nominalResolution, true, scale, true);
}

std::optional<Image> SimWindowServer::compose(Rect rect, const std::vector<Entry>& backToFront, std::uint32_t imageOption, bool desktop,
                                              std::optional<double> atScale, bool everyWindow) {
    return draw(rect, backToFront, imageOption, desktop, atScale, everyWindow)->image();
}

std::unique_ptr<GraphicsContext> SimWindowServer::draw(Rect rect, const std::vector<Entry>& backToFront, std::uint32_t imageOption,
                                                       bool desktop, std::optional<double> atScale, bool everyWindow) {
    // value_or evaluates its argument even when a scale is given, so captureScale may lock mutex_
    // in either case and the mutex must be free here.
    const double scale = atScale.value_or(captureScale(rect, imageOption));
    auto context = GraphicsContext::make(rect.size, scale);
    Color desktopColor;
    {
        // The colour is copied out so that painting runs without the lock, which drawEntry and the
        // methods below it take again.
        std::lock_guard lock(mutex_);
        desktopColor = desktopColor_;
    }
    // Moves the rectangle's corner to the image's origin, so everything can be drawn at its
    // desktop position: for a capture from (100, 50), a window at (120, 60) lands at (20, 10).
    context->translate(-rect.minX(), -rect.minY());
    if (desktop) context->fillRect(rect, desktopColor);
    for (const auto& e : backToFront) {
        // A window that shares nothing is left out of every capture.
        if ((!everyWindow && e.info.sharingState == WindowSharingType::none) || e.info.alpha <= 0) continue;
        if (!ScreenGeometry::intersects(e.info.bounds, rect)) continue;
        drawEntry(*context, e, rect);
    }
    return context;
}

void SimWindowServer::drawEntry(GraphicsContext& context, const Entry& e, std::optional<Rect> region) {
    // Pairs with the restore at the end, so one window's alpha does not carry over to the next.
    context.save();
    if (e.info.alpha < 1) context.setAlpha(e.info.alpha);
    if (e.panel) {
        // A panel is drawn from its own picture, placed in its bounds; without one it leaves no
        // mark.
        if (auto backing = e.panel->backingImage()) context.drawImage(*backing, e.info.bounds);
    } else {
        std::optional<Color> background;
        {
            // Held for the lookup only, because drawWindow locks again to read the appearance and
            // the text styles.
            std::lock_guard lock(mutex_);
            if (auto it = settings_.find(e.info.number); it != settings_.end()) background = it->second.background;
        }
        drawWindow(context, e.element, e.info.bounds, background, region);
    }
    context.restore();
}

// Looks at neither the capture permission nor the window's visibility or sharing, so a hidden
// window has a picture too. Absent only for an unknown number.
std::optional<Image> SimWindowServer::windowImage(std::uint32_t window, double scale) {
    for (const auto& e : snapshot()) {
        if (e.info.number != window) continue;
        auto context = GraphicsContext::make(e.info.bounds.size, scale);
        context->translate(-e.info.bounds.minX(), -e.info.bounds.minY());
        Entry copy = e;
        // Changed on a copy so that the window is drawn opaque, whatever alpha it has on the
        // desktop.
        copy.info.alpha = 1;
        drawEntry(*context, copy);
        return context->image();
    }
    return std::nullopt;
}

// Returns a copy, so the caller can use the style after the lock is gone.
std::optional<SimWindowServer::TextStyle> SimWindowServer::styleOf(const SimElementPtr& element) {
    std::lock_guard lock(mutex_);
    for (const auto& [weak, style] : styles_)
        if (weak.lock() == element) return style;
    return std::nullopt;
}

namespace {

// Whether what is drawn from `frame`'s top-left corner on (texts run right and down from there, a
// field's border lies half a point outside it) may reach into `region`.
bool mayReach(const std::optional<Rect>& frame, const std::optional<Rect>& region) {
    // Without a frame or a region nothing can be ruled out, so the element is drawn.
    if (!frame || !region) return true;
    constexpr double margin = 2;
    // Only the region's right and bottom edges are compared, as text may run past its frame's far
    // edges. For a region ending at x 100, a frame starting at 101 is kept for the margin and one
    // at 103 is dropped; a frame far to the left is kept.
    return region->maxX() > frame->minX() - margin && region->maxY() > frame->minY() - margin;
}

}  // namespace

void SimWindowServer::drawWindow(GraphicsContext& context, const SimElementPtr& window, Rect frame, std::optional<Color> background,
                                 std::optional<Rect> region) {
    // Read once and passed down, so the whole window is drawn in one appearance even if the
    // setting changes meanwhile.
    const bool dark = appearanceSettings().dark;
    context.save();
    // Keeps long titles and children that lie outside the window from painting over its
    // surroundings.
    context.clip(frame);
    context.fillRect(frame, background.value_or(dark ? Color{0.12, 0.12, 0.13, 1} : Color{1, 1, 1, 1}));
    // The title bar with the window's title.
    const std::string title = stringAttribute(window, "AXTitle");
    // A window lower than 28 pt gets a bar of its own height.
    const Rect bar = Rect::make(frame.minX(), frame.minY(), frame.size.width, std::min(titleBarHeight, frame.size.height));
    context.fillRect(bar, dark ? Color{0.2, 0.2, 0.21, 1} : Color{0.93, 0.93, 0.93, 1});
    // The title sits inside its bar.
    const bool barWanted = !region || ScreenGeometry::intersects(Rect::make(bar.minX() - 2, bar.minY() - 2, bar.size.width + 4,
                                                                             bar.size.height + 4), *region);
    if (!title.empty() && barWanted) {
        const Font font = Font::systemFont(13);
        const double width = LinuxDesktop::fontSystem().lineWidth(title, font);
        const FontMetrics m = LinuxDesktop::fontSystem().metrics(font);
        // A title 100 wide in a bar of 300 starts 100 in; one wider than the bar starts at its
        // left edge. The baseline formula centres the text when the descender is negative: with 12
        // and -4 in a 28 pt bar it lies 18 below the top, leaving 6 pt above and below.
        context.drawText(title, font, dark ? Color{0.85, 0.85, 0.85, 1} : Color{0.3, 0.3, 0.3, 1},
                         Point{bar.minX() + std::max(0.0, (bar.size.width - width) / 2), bar.minY() + (bar.size.height + m.ascender + m.descender) / 2});
    }
    // Stays null unless the frontmost application's focused element lies in this window.
    // drawElement compares elements with it, so null means no caret.
    SimElementPtr focused;
    if (auto world = world_.lock()) {
        if (auto front = world->frontmostApplication())
            if (auto app = world->application(front->processIdentifier)) {
                auto f = app->focusedElement();
                if (f) {
                    // Only a field of this window shows the caret.
                    for (auto p = f; p; p = p->parent())
                        if (p == window) focused = f;
                }
            }
    }
    for (const auto& child : window->children()) drawElement(context, child, focused, dark, region);
    context.restore();
}

// Draws the element first and its children after it, so children appear on top of their parent.
void SimWindowServer::drawElement(GraphicsContext& context, const SimElementPtr& element, const SimElementPtr& focused, bool dark,
                                  std::optional<Rect> region) {
    const auto frame = frameOf(element);
    if (!mayReach(frame, region)) {
        // Its children may lie elsewhere.
        for (const auto& child : element->children()) drawElement(context, child, focused, dark, region);
        return;
    }
    const std::string role = stringAttribute(element, "AXRole");
    const Color ink = dark ? Color{0.95, 0.95, 0.95, 1} : Color{0, 0, 0, 1};
    const auto style = styleOf(element);
    if (isTextRole(role) || role == "AXStaticText") {
        const std::string text = isTextRole(role) ? element->displayedText() : stringAttribute(element, "AXValue");
        const auto origin = positionOf(element);
        // The position alone is enough to draw text; only the border needs the size as well.
        if (origin) {
            if (isTextRole(role) && frame) {
                context.setLineWidth(1);
                context.setLineDash({});
                context.beginPath();
                // Half a point outside the frame, the 1 pt line covers the point just beyond it:
                // for a left edge at 10 the path runs at 9.5 and the stroke fills 9 to 10, clear
                // of the text.
                context.addRect(Rect::make(frame->minX() - 0.5, frame->minY() - 0.5, frame->size.width + 1, frame->size.height + 1));
                context.strokePath(dark ? Color{0.4, 0.4, 0.4, 1} : Color{0.78, 0.78, 0.78, 1});
            }
            const Color color = style && style->color ? *style->color : ink;
            std::optional<Rect> caret;
            const bool wantsCaret = element == focused && isTextRole(role);
            // A selection that spans text has no caret; only one of length 0 does.
            const Range selection = wantsCaret ? element->selection() : Range{};
            if (style) {
                // Without a size the width is so large that text hardly ever wraps.
                const double width = frame ? frame->size.width : 100000;
                context.drawWrappedText(text, style->font, color, *origin, width);
                if (wantsCaret && selection.length == 0) {
                    // Must use the same text, font and width as the drawing above, or the caret
                    // would land on a different line than the character it belongs to.
                    const TextLayout layout = LinuxDesktop::fontSystem().layout(text, style->font, width);
                    if (const TextLine* line = layout.lineFor(selection.location))
                        caret = Rect::make(origin->x + line->xOffset(selection.location), origin->y + line->top(), 1,
                                           line->ascent + line->descent);
                }
            } else {
                const Font font = gridFont();
                const FontMetrics m = LinuxDesktop::fontSystem().metrics(font);
                // Centres the face in the 16 pt cell: an ascender of 11 and a descender of -3 put
                // the baseline 12 below the cell's top.
                const double baselineInCell = (cellHeight + m.ascender + m.descender) / 2;
                double y = origin->y;
                for (const auto line : splitLines(text)) {
                    if (!line.empty()) context.drawText(std::string(line), font, color, Point{origin->x, y + baselineInCell});
                    // Advances for empty lines too, which keeps the lines below them on the grid.
                    y += cellHeight;
                }
                if (wantsCaret && selection.length == 0) {
                    const Text::UTF16Index index(text);
                    // The selection counts UTF-16 units while the string is in bytes, and a
                    // negative location is taken as 0. In "é\nab", location 3 is byte 4: one
                    // newline lies before it and one unit after that newline, so the caret stands
                    // 7 right of and 16 below the origin.
                    const std::size_t byte = index.byteOffset(static_cast<std::size_t>(std::max<std::int64_t>(selection.location, 0)));
                    const std::string_view before = std::string_view(text).substr(0, byte);
                    const std::size_t lineStart = before.rfind('\n');
                    const auto line = static_cast<double>(std::count(before.begin(), before.end(), '\n'));
                    // Measured in UTF-16 units, not characters, because the grid gives each unit a
                    // cell; a character made of two units moves the caret by 14.
                    const std::size_t column =
                        Text::utf16Length(lineStart == std::string_view::npos ? before : before.substr(lineStart + 1));
                    caret = Rect::make(origin->x + static_cast<double>(column) * cellWidth, origin->y + line * cellHeight, 1, cellHeight);
                }
            }
            bool caretOn;
            {
                std::lock_guard lock(mutex_);
                caretOn = caretVisible_;
                if (caretOn && blinkClock_) {
                    // Even half-seconds since the blink started show the caret, odd ones hide it.
                    const double elapsed = Seconds(blinkClock_->monotonicNow() - blinkStart_).count();
                    // After 0.7 s the quotient 1.4 floors to 1 and the caret is hidden; after 1.2
                    // s it floors to 2 and it shows. A clock that reads earlier than the start
                    // counts as 0, which shows it.
                    caretOn = static_cast<long long>(std::floor(std::max(elapsed, 0.0) / 0.5)) % 2 == 0;
                }
            }
            // Painted last so that it lies over the text, and in the default ink even when the
            // text has a colour of its own.
            if (caret && caretOn) context.fillRect(*caret, ink);
        }
    } else if (role == "AXButton" && frame) {
        context.beginPath();
        context.addRoundedRect(*frame, 5);
        context.fillPath(dark ? Color{0.3, 0.3, 0.32, 1} : Color{0.9, 0.9, 0.92, 1});
        const std::string title = stringAttribute(element, "AXTitle");
        if (!title.empty()) {
            // A button takes only the font from its text style; its title is drawn in the default
            // ink.
            const Font font = style ? style->font : Font::systemFont(13);
            const double width = LinuxDesktop::fontSystem().lineWidth(title, font);
            const FontMetrics m = LinuxDesktop::fontSystem().metrics(font);
            // Centred without a lower limit, unlike the window title: a title of 80 in a button 60
            // wide starts 10 to the left of it.
            context.drawText(title, font, ink,
                             Point{frame->minX() + (frame->size.width - width) / 2, frame->minY() + (frame->size.height + m.ascender + m.descender) / 2});
        }
    }
    // Reached for every role, so containers that draw nothing themselves still show their
    // contents.
    for (const auto& child : element->children()) drawElement(context, child, focused, dark, region);
}

}  // namespace platform::sim
