#include "MarlowCore/ui/BrandCheckbox.hpp"

#include <algorithm>

#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"

namespace marlow::ui {

using W = platform::FontWeight;

// The box: olive when on (white tick), white when off with a border darker while hovered.
class BrandCheckbox::Box : public platform::LayoutView {
public:
    Box(BrandCheckbox& owner, Metrics m) : owner_(owner), m_(m) {}
    platform::Size sizeThatFits(platform::ProposedSize) override { return {m_.box, m_.box}; }
    void draw(platform::GraphicsContext& c) override {
        const double on = owner_.isOn_() ? 1.0 : 0.0;
        const double t = fade < 0 ? on : fade;  // the fill and tick follow the 0.12 s fade
        const platform::Rect r = bounds();
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, 5);
        c.fillPath(platform::mix(Brand::white, Brand::olive, t));
        const platform::Color off = Brand::black(owner_.hovering_ ? 0.30 : 0.20);
        c.save();
        c.setLineWidth(1.5);
        c.setLineCap(platform::GraphicsContext::LineCap::butt);
        c.setLineJoin(platform::GraphicsContext::LineJoin::miter);
        c.setLineDash({});
        c.beginPath();
        platform::addContinuousRoundedRect(c, r, 5);
        c.strokePath(platform::mix(off, Brand::olive, t));
        c.restore();
        if (t > 0) {
            // The tick is always laid out, only hidden.
            auto tick = SystemSymbols::image("checkmark", m_.glyph, Brand::whiteAt(t), true);
            c.save();
            c.translate((r.size.width - m_.glyph) / 2, (r.size.height - m_.glyph) / 2);
            tick->setFrame(platform::Rect{{0, 0}, {m_.glyph, m_.glyph}});
            tick->draw(c);
            c.restore();
        }
    }
    double fade = -1;  // negative: not animating

private:
    BrandCheckbox& owner_;
    Metrics m_;
};

BrandCheckbox::Metrics BrandCheckbox::metrics(Size size) {
    if (size == Size::regular) return {20, 11, 11, 13.5, 12};
    return {17, 9.5, 9, 12, 11};
}

BrandCheckbox::BrandCheckbox(std::function<bool()> isOn, std::function<void(bool)> setOn, std::string title,
                             std::optional<std::string> subtitle, Size size,
                             std::shared_ptr<platform::TaskRunner> animationRunner)
    : isOn_(std::move(isOn)), setOn_(std::move(setOn)), title_(std::move(title)), size_(size) {
    const Metrics m = metrics(size);
    box_ = std::make_shared<Box>(*this, m);
    std::vector<platform::LayoutViewPtr> lines{platform::Label(title_, Brand::sans(m.titleSize, W::semibold), Brand::ink)};
    if (subtitle) lines.push_back(platform::Label(*subtitle, Brand::sans(m.subtitleSize, W::regular), Brand::muted));
    const bool top = size == Size::regular && subtitle.has_value();
    text_ = platform::VStack(std::move(lines), 2, platform::HorizontalAlignment::leading);
    auto row = platform::HStack({box_, text_, platform::Spacer(0)}, m.spacing,
                                top ? platform::VerticalAlignment::top : platform::VerticalAlignment::center);
    row_ = row;
    adopt(row);
    if (animationRunner) animator_ = std::make_unique<platform::Animator>(std::move(animationRunner));
}

BrandCheckbox::BrandCheckbox(BoxOnly, std::function<bool()> isOn, std::function<void(bool)> setOn, std::string label, Size size,
                             std::shared_ptr<platform::TaskRunner> animationRunner)
    : isOn_(std::move(isOn)), setOn_(std::move(setOn)), title_(std::move(label)), size_(size) {
    box_ = std::make_shared<Box>(*this, metrics(size));
    row_ = box_;
    adopt(box_);
    if (animationRunner) animator_ = std::make_unique<platform::Animator>(std::move(animationRunner));
}

platform::Size BrandCheckbox::sizeThatFits(platform::ProposedSize proposal) { return row_->sizeThatFits(proposal); }

void BrandCheckbox::placeChildren() { row_->place(bounds()); }

std::shared_ptr<platform::View> BrandCheckbox::hitTest(platform::Point p) {
    // The whole row takes the click, its empty part included.
    const platform::Rect f = frame();
    if (isHidden() || p.x < f.minX() || p.y < f.minY() || p.x >= f.maxX() || p.y >= f.maxY()) return nullptr;
    return shared_from_this();
}

void BrandCheckbox::mouseUp(platform::Point) { toggle(); }

void BrandCheckbox::toggle() {
    const bool next = !isOn_();
    setOn_(next);
    // The caller's value may have refused the change: the box follows what it reads back.
    const double target = isOn_() ? 1.0 : 0.0;
    if (!animator_) {
        setNeedsDisplay();
        return;
    }
    const double from = 1.0 - target;
    std::weak_ptr<View> weak = weak_from_this();
    animator_->animate(0.12, platform::Animator::Curve::easeOut(), [this, weak, from, target](double p) {
        if (weak.expired()) return;
        box_->fade = p >= 1 ? -1 : from + (target - from) * p;
        box_->setNeedsDisplay();
    });
}

void BrandCheckbox::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;  // shown at once, not animated
    box_->setNeedsDisplay();
}

platform::Rect BrandCheckbox::boxFrame() const { return box_->frameInRoot(); }

}  // namespace marlow::ui
