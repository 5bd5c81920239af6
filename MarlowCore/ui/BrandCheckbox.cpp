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

namespace {

// A row that flips its value often makes its window's content rebuild, and a new row takes its
// place: what the old one showed is handed over, by window and title, so that the new one fades
// from there. A handover is good for the length of the fade.
struct Handover {
    std::weak_ptr<platform::View> root;
    std::string title;
    double shown = 0;
    platform::MonoTime at;
};
std::vector<Handover>& handovers() {
    static std::vector<Handover> list;
    return list;
}

std::shared_ptr<platform::View> rootOf(platform::View& view) {
    std::shared_ptr<platform::View> top = view.shared_from_this();
    while (auto parent = top->superview()) top = parent;
    return top;
}

constexpr double fadeSeconds = 0.12;

// Drops the handovers of closed windows and of fades that are over.
void pruneHandovers(platform::MonoTime now) {
    std::erase_if(handovers(), [&](const Handover& h) { return h.root.expired() || platform::Seconds(now - h.at).count() > fadeSeconds; });
}

}  // namespace

BrandCheckbox::Metrics BrandCheckbox::metrics(Size size) {
    if (size == Size::regular) return {20, 11, 11, 13.5, 12};
    return {17, 9.5, 9, 12, 11};
}

BrandCheckbox::BrandCheckbox(std::function<bool()> isOn, std::function<void(bool)> setOn, std::string title,
                             std::optional<std::string> subtitle, Size size)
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
}

BrandCheckbox::BrandCheckbox(BoxOnly, std::function<bool()> isOn, std::function<void(bool)> setOn, std::string label, Size size)
    : isOn_(std::move(isOn)), setOn_(std::move(setOn)), title_(std::move(label)), size_(size) {
    box_ = std::make_shared<Box>(*this, metrics(size));
    row_ = box_;
    adopt(box_);
}

platform::Size BrandCheckbox::sizeThatFits(platform::ProposedSize proposal) { return row_->sizeThatFits(proposal); }

void BrandCheckbox::placeChildren() {
    row_->place(bounds());
    if (handoverChecked_) return;
    auto runner = windowRunner();
    if (!runner) return;
    handoverChecked_ = true;
    // Placed in a window for the first time: the row this one replaced may have been fading.
    auto root = rootOf(*this);
    const platform::MonoTime now = runner->clock().monotonicNow();
    pruneHandovers(now);
    auto& list = handovers();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->root.lock() != root || it->title != title_) continue;
        // Goes on from where the old row's fade stands now, for the rest of its time.
        const double elapsed = platform::Seconds(now - it->at).count();
        const double target = isOn_() ? 1.0 : 0.0;
        const double from = it->shown + (target - it->shown) * platform::Animator::Curve::easeOut().value(elapsed, fadeSeconds);
        list.erase(it);
        fade(from, fadeSeconds - elapsed);
        return;
    }
}

void BrandCheckbox::fade(double from, double duration) {
    const double target = isOn_() ? 1.0 : 0.0;
    if (from == target || duration <= 0) return;
    animator_.animate(duration, platform::Animator::Curve::easeOut(), [this, from, target](double p) {
        box_->fade = p >= 1 ? -1 : from + (target - from) * p;
        box_->setNeedsDisplay();
    });
}

std::shared_ptr<platform::View> BrandCheckbox::hitTest(platform::Point p) {
    // The whole row takes the click, its empty part included.
    const platform::Rect f = frame();
    if (isHidden() || p.x < f.minX() || p.y < f.minY() || p.x >= f.maxX() || p.y >= f.maxY()) return nullptr;
    return shared_from_this();
}

void BrandCheckbox::mouseUp(platform::Point) { toggle(); }

void BrandCheckbox::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    setAlpha(enabled ? 1 : 0.5);
    if (!enabled && hovering_) {
        hovering_ = false;
        box_->setNeedsDisplay();
    }
}

void BrandCheckbox::toggle() {
    if (!enabled_) return;
    // The caller may rebuild its window's content from the new value, this row included.
    auto keep = shared_from_this();
    const double shown = box_->fade >= 0 ? box_->fade : (isOn_() ? 1.0 : 0.0);
    auto root = rootOf(*this);
    auto runner = windowRunner();
    // For a row built anew from the new value, as the value is set or within the fade.
    if (runner) {
        const platform::MonoTime now = runner->clock().monotonicNow();
        pruneHandovers(now);
        handovers().push_back({root, title_, shown, now});
    }
    setOn_(!isOn_());
    if (!isInWindow()) return;
    // The caller's value may have refused the change: the box follows what it reads back.
    fade(shown, fadeSeconds);
}

void BrandCheckbox::setHovering(bool hovering) {
    if (!enabled_) hovering = false;
    if (hovering_ == hovering) return;
    hovering_ = hovering;  // shown at once, not animated
    box_->setNeedsDisplay();
}

platform::Rect BrandCheckbox::boxFrame() const { return box_->frameInRoot(); }

}  // namespace marlow::ui
