/*
 * Draws the "tab" badge as a blinking eye and keeps it moving with a chain of delayed tasks.
 * startAnimating() records the start time and tick() asks for a redraw and posts the next tick,
 * until stopAnimating() clears timer_. draw() derives the blink, sheen and dash from the time
 * since that start, so ticks carry no animation state. Leaving the window stops the chain, and
 * coming back does not restart it; startAnimating() has to be called again.
 */
#include "Veilo/TabEyeBadgeView.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/OverlayFonts.hpp"

namespace veilo {

using platform::Point;
using platform::Rect;

namespace {

// Builds the lens from two mirrored curves between the left and right corners. A curve peaks at
// three quarters of e, so h = 11 fully open gives e = 7.92 and a peak 5.94 from the middle. The
// floor of 1.2 leaves a thin slit when the eye is closed.
void eyePath(platform::GraphicsContext& c, Rect r, double openScale) {
    const double h = r.size.height, w = r.size.width;
    const double midY = r.minY() + h / 2;
    const double e = std::max(openScale * h, 1.2) * 0.72;
    c.beginPath();
    c.moveTo({r.minX(), midY});
    c.curveTo({r.minX() + 0.3 * w, midY + e}, {r.maxX() - 0.3 * w, midY + e}, {r.maxX(), midY});
    c.curveTo({r.maxX() - 0.3 * w, midY - e}, {r.minX() + 0.3 * w, midY - e}, {r.minX(), midY});
    c.closePath();
}


}  // namespace

TabEyeBadgeView::TabEyeBadgeView(std::shared_ptr<platform::TaskRunner> mainRunner) : runner_(std::move(mainRunner)) {
    setFlipped(false);
}

TabEyeBadgeView::~TabEyeBadgeView() { stopAnimating(); }

void TabEyeBadgeView::setFontSize(double size) {
    fontSize_ = size;
    setNeedsDisplay();
}
void TabEyeBadgeView::setEyeScale(double scale) {
    eyeScale_ = scale;
    setNeedsDisplay();
}
void TabEyeBadgeView::setEyeVerticalInset(double inset) {
    eyeVerticalInset_ = inset;
    setNeedsDisplay();
}
void TabEyeBadgeView::setHideLabel(bool hide) {
    if (hide == hideLabel_) return;
    hideLabel_ = hide;
    setNeedsDisplay();
}
void TabEyeBadgeView::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    setNeedsDisplay();
}

platform::Font TabEyeBadgeView::labelFont() const {
    return platform::OverlayFonts::monospacedSystemFont(std::clamp(fontSize_ - 6, 8.0, 16.0), platform::FontWeight::medium);
}

// The width follows the label and font size but stays within 26…36 before scaling. For e = 30 the
// height is 0.3 · 30 = 9, raised to 11; a scale of 1.5 then gives 45 × 17 after rounding up.
platform::Size TabEyeBadgeView::badgeSize() const {
    const double a = platform::Desktop::current()->fonts().lineWidth("tab", labelFont()) + 6;
    const double e = std::max(a, fontSize_ + 8);
    double w, h;
    if (e >= 36) {
        w = 36;
        h = 11;
    } else if (e < 26) {
        w = 26;
        h = 11;
    } else {
        w = e;
        h = std::clamp(0.3 * e, 11.0, 15.0);
    }
    return platform::Size{std::ceil(w * eyeScale_), std::ceil(h * eyeScale_)};
}

void TabEyeBadgeView::startAnimating() {
    if (timer_ || !runner_) return;
    shimmerStart_ = runner_->clock().monotonicNow();
    tick();
}

void TabEyeBadgeView::tick() {
    setNeedsDisplay();
    std::weak_ptr<platform::View> weak = weak_from_this();
    // Each task runs once and posts its successor. The weak pointer lets the view die while a task
    // is pending, and the timer_ test keeps a task that runs after stopAnimating() from starting
    // the chain again.
    timer_ = runner_->postDelayed(platform::Seconds{1.0 / 30.0}, [weak] {
        if (auto self = std::static_pointer_cast<TabEyeBadgeView>(weak.lock()); self && self->timer_) self->tick();
    });
}

void TabEyeBadgeView::stopAnimating() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void TabEyeBadgeView::viewDidMoveToWindow() {
    if (!isInWindow()) stopAnimating();
}

double TabEyeBadgeView::secondsSinceStart() const {
    // Infinity means the animation was never started: the eye then counts as open and draw() uses
    // time 0. Stopping keeps the start time, so later redraws still follow the clock.
    if (!shimmerStart_ || !runner_) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(runner_->clock().monotonicNow() - *shimmerStart_).count();
}

double TabEyeBadgeView::eyeOpenScale() const {
    const double t = secondsSinceStart();
    if (!std::isfinite(t)) return 1;
    const double cycle = isLoading_ ? 2.4 : 4.8;
    const double blink = isLoading_ ? 0.3 : 0.42;
    // Each cycle opens with the blink: 45% closing, 10% held at 0.08, 45% opening, joined without
    // jumps. Idle at t = 5.0, c is 0.2 and u is about 0.48, so the eye is closed.
    const double c = std::fmod(t, cycle);
    if (c >= blink) return 1;
    const double u = c / blink;
    const double pi = std::numbers::pi;
    if (u < 0.45) return 1 - 0.92 * (0.5 - 0.5 * std::cos(pi * u / 0.45));
    if (u < 0.55) return 0.08;
    return 0.08 + 0.92 * (0.5 - 0.5 * std::cos(pi * (u - 0.55) / 0.45));
}

double TabEyeBadgeView::labelAlpha() const {
    const double o = std::clamp(eyeOpenScale(), 0.0, 1.0);
    // The power makes the word fade faster than the lid closes: at 0.08 open the factor is about
    // 0.014, so the label is all but gone.
    return std::pow(o, 1.7) * (effectiveDark() ? 0.46 : 0.42);
}

void TabEyeBadgeView::draw(platform::GraphicsContext& c) {
    const bool dark = effectiveDark();
    const auto b = bounds();
    const Rect r = Rect::make(b.minX(), b.minY() + eyeVerticalInset_, b.size.width, std::max(0.0, b.size.height - 2 * eyeVerticalInset_));
    const double w = r.size.width, h = r.size.height;
    if (w <= 0 || h <= 0) return;
    const double open = eyeOpenScale();
    double t = secondsSinceStart();
    // The remainder of infinity is not a number, which would spoil the sheen and dash positions
    // below.
    if (!std::isfinite(t)) t = 0;
    // 1. The lens.
    eyePath(c, r, open);
    c.fillPath(ink(dark, 0.045));
    // 2. The sheen crossing the badge once per period.
    const double period = isLoading_ ? 1.0 : 1.6;
    const double sheen = isLoading_ ? (dark ? 0.32 : 0.22) : (dark ? 0.22 : 0.14);
    // The band is 0.9 w wide and starts just left of the lens. It travels 2.5 w but has cleared
    // the right edge after 1.9 w, so the last 24% of each period shows no sheen.
    const double bandX = r.minX() - 0.9 * w + std::fmod(t, period) / period * 2.5 * w;
    eyePath(c, r, open);
    c.fillPathWithLinearGradient({bandX, r.minY() + h / 2}, {bandX + 0.9 * w, r.minY() + h / 2},
                                 {{0, ink(dark, 0)}, {0.5, ink(dark, sheen)}, {1, ink(dark, 0)}});
    // 3. The outline.
    const double lineWidth = std::max(0.028 * w, 1.0);
    c.setLineCap(platform::GraphicsContext::LineCap::round);
    c.setLineJoin(platform::GraphicsContext::LineJoin::round);
    c.setLineWidth(lineWidth);
    c.setLineDash({});
    eyePath(c, r, open);
    c.strokePath(ink(dark, dark ? 0.48 : 0.52));
    // 4. The running dash while loading.
    if (isLoading_) {
        const double length = (w + h) * 2.2;
        c.setLineWidth(lineWidth * 1.15);
        // Dash and gap add up to one length, and the offset runs from that length down to 0, so
        // the pattern repeats without a jump. For 26 × 11 the length is 81.4 and the dash about
        // 16.3.
        c.setLineDash({0.2 * length, 0.8 * length}, length * (1 - std::fmod(t, borderCircuitPeriod) / borderCircuitPeriod));
        eyePath(c, r, open);
        c.strokePath(ink(dark, dark ? 0.85 : 0.75));
        c.setLineDash({});
    }
    // 5. The word, fading with the closing eye.
    if (!hideLabel_) {
        const auto font = labelFont();
        const double textWidth = platform::Desktop::current()->fonts().lineWidth("tab", font);
        // Baseline at mid y − cap height / 2 (bottom-left), drawn here with y down.
        const double baseline = r.minY() + h / 2 + font.capHeight() / 2;
        c.drawText("tab", font, ink(dark, labelAlpha()), Point{r.minX() + w / 2 - textWidth / 2, baseline});
    }
}

}  // namespace veilo
