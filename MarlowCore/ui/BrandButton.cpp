/*
 * Draws a button in one of the brand styles and turns mouse and keyboard input into its action.
 * look maps a style and state to a complete set of drawing values, and both measuring and drawing
 * start from it. Hover changes blend from from_ to the look of the current state as progress_ runs
 * from 0 to 1, while presses and releases show at once. The mouse and the Space key both end in
 * performClick, which alone decides whether the action runs.
 */
#include "MarlowCore/ui/BrandButton.hpp"

#include <cmath>

#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace marlow::ui {

using platform::Color;
using W = platform::FontWeight;

namespace {

// Pressed wins over hovered.
double byState(const BrandButtonState& s, double pressed, double hovered, double rest) {
    return s.pressed ? pressed : (s.hovered ? hovered : rest);
}

}  // namespace

BrandButtonLook look(BrandButtonStyle style, BrandButtonState s) {
    // The braces below fill BrandButtonLook by position, so their order must follow the order of
    // its fields. Reordering or inserting a field there shifts the values in every style.
    BrandButtonLook l;
    const auto small = platform::EdgeInsets::symmetric(12, 7);
    const auto tall = platform::EdgeInsets{12, 0, 12, 0};
    switch (style) {
    case BrandButtonStyle::primaryDark:
        l = {Brand::sans(14, W::semibold), Brand::white, true, tall, 14, Brand::primaryDark,
             Brand::whiteAt(byState(s, 0.16, 0.08, 0)), std::nullopt, 0, 1,
             BrandButtonLook::Shadow{Brand::black(0.18), 6, 3}, s.pressed ? 0.98 : 1};
        break;
    case BrandButtonStyle::secondaryOutline:
        l = {Brand::sans(14, W::semibold), Brand::ink, true, tall, 14, Brand::white,
             Brand::black(byState(s, 0.09, 0.045, 0)), Brand::black(0.13), 1, 1,
             BrandButtonLook::Shadow{Brand::black(0.04), 1, 1}, 1};
        break;
    case BrandButtonStyle::smallDark:
        l = {Brand::sans(12.5, W::semibold), Brand::white, false, small, 8, Brand::primaryDark,
             Brand::whiteAt(byState(s, 0.16, 0.08, 0)), std::nullopt, 0, 1,
             BrandButtonLook::Shadow{Brand::black(0.14), 3, 2}, 1};
        break;
    case BrandButtonStyle::smallOutline:
        l = {Brand::sans(12.5, W::semibold), Brand::ink, false, small, 8, Brand::white,
             Brand::black(byState(s, 0.1, 0.05, 0)), Brand::black(0.16), 1, 1,
             BrandButtonLook::Shadow{Brand::black(0.04), 1, 1}, 1};
        break;
    case BrandButtonStyle::smallDestructive:
        // Hovering swaps the text and fill colours instead of adding a layer, and the border turns
        // to the danger colour with them. Pressing only lowers the opacity to 0.8.
        l = {Brand::sans(12.5, W::semibold), s.hovered ? Brand::white : Brand::danger, false, small, 8,
             s.hovered ? Brand::danger : Brand::white, std::nullopt, s.hovered ? Brand::danger : Brand::borderBase, 1,
             s.pressed ? 0.8 : 1, BrandButtonLook::Shadow{Brand::black(0.04), 1, 1}, 1};
        break;
    case BrandButtonStyle::pillDark:
        // The onboarding's dark pill: its own size, no disabled look.
        l = {Brand::sans(14.5, W::semibold), Brand::white, false, platform::EdgeInsets::symmetric(30, 13), 15,
             Brand::primaryDark, Brand::whiteAt(byState(s, 0.16, 0.08, 0)), std::nullopt, 0, 1,
             BrandButtonLook::Shadow{Brand::black(0.18), 7, 3}, s.pressed ? 0.98 : 1};
        break;
    case BrandButtonStyle::footer:
        // No hover reaction, no border, shadow or scale.
        l = {Brand::sans(13.5, W::semibold), s.enabled ? Brand::white : colorHex(0xB6B6AC), false,
             platform::EdgeInsets::symmetric(20, 9), 9, s.enabled ? Brand::primaryDark : Brand::footerDisabledBg,
             std::nullopt, std::nullopt, 0, s.pressed ? 0.9 : 1, std::nullopt, 1};
        break;
    }
    return l;
}

BrandButton::BrandButton(std::string label, BrandButtonStyle style, std::function<void()> action,
                         std::optional<BrandButtonSymbol> symbol)
    : label_(std::move(label)), style_(style), action_(std::move(action)), symbol_(std::move(symbol)) {
    // Starts from the resting look with progress_ at 1, so nothing fades in when the button first
    // appears.
    from_ = look(style_, state_);
}

// scale applies to the symbol alone: the caller passes a font already sized for it, and scaling
// the text again here would shrink it twice. A symbol of 13 with spacing 7 adds 20 to the width at
// scale 1, and 19.6 at 0.98.
platform::Size BrandButton::labelSize(const platform::Font& font, double scale) const {
    platform::TextLayout layout = platform::Desktop::current()->fonts().layout(label_, font);
    platform::Size size{layout.size.width, layout.size.height};
    if (symbol_) {
        size.width += (symbol_->pointSize + symbol_->spacing) * scale;
        size.height = std::max(size.height, symbol_->pointSize * scale);
    }
    return size;
}

platform::Size BrandButton::sizeThatFits(platform::ProposedSize proposal) {
    BrandButtonLook l = look(style_, state_);
    // Measured at scale 1 even while pressed, so the press shrink never changes the size the
    // layout sees.
    const platform::Size label = labelSize(l.font, 1);
    // Rounded up so that a fractional text width is not cut short; padding is added after the
    // rounding.
    double width = std::ceil(label.width) + l.padding.leading + l.padding.trailing;
    double height = std::ceil(label.height) + l.padding.top + l.padding.bottom;
    // The full-width styles take all the width they are offered.
    if (l.fullWidth && proposal.width && std::isfinite(*proposal.width)) width = std::max(width, *proposal.width);
    return {width, height};
}

BrandButtonLook BrandButton::currentLook() const {
    BrandButtonLook to = look(style_, state_);
    if (progress_ >= 1) return to;
    // Between two hover looks: colours and opacity blend; sizes and fonts are those of the target.
    auto blend = [&](std::optional<Color> a, std::optional<Color> b) -> std::optional<Color> {
        if (!a && !b) return std::nullopt;
        // A side without a colour borrows the other side's colour at zero alpha, so a layer or
        // border fades in or out in its own hue instead of passing through another one.
        Color from = a.value_or(withAlpha(b.value_or(Color{}), 0));
        Color target = b.value_or(withAlpha(from, 0));
        return platform::mix(from, target, progress_);
    };
    to.text = platform::mix(from_.text, to.text, progress_);
    to.fill = platform::mix(from_.fill, to.fill, progress_);
    to.layer = blend(from_.layer, to.layer);
    to.border = blend(from_.border, to.border);
    return to;
}

void BrandButton::draw(platform::GraphicsContext& c) {
    BrandButtonLook l = currentLook();
    const platform::Rect box = bounds();
    c.save();
    c.setAlpha(l.opacity);
    if (l.scale != 1) {
        // About the centre.
        const double dx = box.size.width * (1 - l.scale) / 2, dy = box.size.height * (1 - l.scale) / 2;
        // A 200 by 40 button at scale 0.98 is drawn as 196 by 39.2, moved by 2 and 0.4, which
        // leaves equal margins on opposite sides.
        c.translate(dx, dy);
    }
    const platform::Rect shape{{0, 0}, {box.size.width * l.scale, box.size.height * l.scale}};
    if (l.shadow) {
        // The shape moved down by the offset and blurred by the shadow's radius.
        c.beginPath();
        platform::addContinuousRoundedRect(c, platform::Rect{{shape.origin.x, shape.origin.y + l.shadow->dy}, shape.size},
                                           l.radius * l.scale);
        c.fillPathBlurred(l.shadow->color, l.shadow->radius);
    }
    c.beginPath();
    platform::addContinuousRoundedRect(c, shape, l.radius * l.scale);
    c.fillPath(l.fill);
    if (l.layer && l.layer->alpha > 0) {
        c.beginPath();
        platform::addContinuousRoundedRect(c, shape, l.radius * l.scale);
        c.fillPath(*l.layer);
    }
    if (l.border) {
        c.setLineWidth(l.borderWidth);
        c.setLineCap(platform::GraphicsContext::LineCap::butt);
        c.setLineJoin(platform::GraphicsContext::LineJoin::miter);
        c.beginPath();
        platform::addContinuousRoundedRect(c, shape, l.radius * l.scale);
        c.strokePath(*l.border);
    }
    platform::Font font = l.font;
    // The font shrinks with the shape, and the layout and label size are taken again from it, so
    // the text stays centred during a press.
    font.pointSize *= l.scale;
    platform::TextLayout layout = platform::Desktop::current()->fonts().layout(label_, font);
    const platform::Size label = labelSize(font, l.scale);
    // The label centred in the button: the symbol first, then the text, both centred vertically.
    double x = (shape.size.width - label.width) / 2;
    if (symbol_) {
        const double side = symbol_->pointSize * l.scale;
        // The symbol takes the text colour of the current look, so it blends along with the label
        // during a hover fade.
        auto mark = SystemSymbols::image(symbol_->name, side, l.text, true);
        c.save();
        c.translate(x, (shape.size.height - side) / 2);
        mark->place(platform::Rect{{0, 0}, {side, side}});
        mark->render(c);
        c.restore();
        x += side + symbol_->spacing * l.scale;
    }
    const platform::Point origin{x, (shape.size.height - layout.size.height) / 2};
    c.drawWrappedText(label_, font, l.text, origin, platform::unbounded);
    c.restore();
}

void BrandButton::setHovering(bool hovering) {
    if (state_.hovered == hovering) return;
    // Taken before the state changes: if the pointer leaves halfway through a fade, the new fade
    // starts from the colours on screen and not from a full look.
    from_ = currentLook();
    state_.hovered = hovering;
    // The footer look ignores hovering, so there is nothing to blend and progress_ goes straight
    // to its end.
    if (style_ == BrandButtonStyle::footer) {
        progress_ = 1;
        setNeedsDisplay();
        return;
    }
    progress_ = 0;
    animator_.animate(0.12, platform::Animator::Curve::easeOut(), [this](double p) {
        progress_ = p;
        setNeedsDisplay();
    });
}

void BrandButton::setEnabled(bool enabled) {
    // Only the footer style looks different when disabled. A press already under way is not
    // cleared here; mouseUp ends it and performClick refuses the action.
    state_.enabled = enabled;
    setNeedsDisplay();
}

void BrandButton::mouseDown(platform::Point) {
    if (!state_.enabled) return;
    // Pressing is not animated.
    state_.pressed = true;
    // With both ends of the blend equal, a hover fade still running no longer shows, whatever
    // progress_ is.
    from_ = look(style_, state_);
    setNeedsDisplay();
}

void BrandButton::mouseUp(platform::Point point) {
    // Ignores a release whose press was never taken, such as one made while the button was
    // disabled.
    if (!state_.pressed) return;
    state_.pressed = false;
    from_ = look(style_, state_);
    setNeedsDisplay();
    const platform::Rect box = bounds();
    // The point is in the button's own coordinates, and the right and bottom edges count as
    // outside: at width 100, x of 99.9 clicks and 100 does not. Dragging out before release
    // cancels the click. The pressed look is already cleared when the action runs.
    if (point.x >= 0 && point.y >= 0 && point.x < box.size.width && point.y < box.size.height) performClick();
}

bool BrandButton::keyDown(const platform::InputEvent& event) {
    // Space with a modifier held is left for others to handle. Plain Space is reported as handled
    // even when the button is disabled and no action follows.
    if (event.keyCode != platform::KeyCode::space || (event.flags & platform::EventFlags::modifiers) != 0) return false;
    performClick();
    return true;
}

void BrandButton::performClick() {
    // Checked here because key presses and direct calls do not pass the test in mouseDown. An
    // empty action is allowed and does nothing.
    if (state_.enabled && action_) action_();
}

}  // namespace marlow::ui
