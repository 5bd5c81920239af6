#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// A checkbox row (box, title, optional subtitle) that flips a caller's value, in two sizes. The
// whole row, its empty part included, takes clicks. A change of the value fades the box over
// 0.12 s (ease-out) on the clock of the window the row is in; hover changes show at once.
// Accessibility: a checkbox with the title as label, "on" or "off" as value, selected while on,
// and enabled as the row is.
class BrandCheckbox : public platform::LayoutView, public platform::HoverTracking {
public:
    enum class Size { regular, compact };
    struct Metrics {
        double box;
        double glyph;
        double spacing;
        double titleSize;
        double subtitleSize;
    };
    static Metrics metrics(Size size);

    // `isOn` reads the caller's value; `setOn` is told the flipped one.
    BrandCheckbox(std::function<bool()> isOn, std::function<void(bool)> setOn, std::string title,
                  std::optional<std::string> subtitle, Size size);

    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    bool isFlexible(bool horizontal) override { return horizontal; }
    void placeChildren() override;
    std::shared_ptr<platform::View> hitTest(platform::Point pointInSuperview) override;
    void mouseUp(platform::Point point) override;
    void setHovering(bool hovering) override;
    bool hovering() const { return hovering_; }
    void toggle();
    // A disabled row is dimmed to half its opacity, still takes the clicks in its rectangle but
    // flips nothing, shows no hover, and is announced as not enabled.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // The box's frame in the row (for tests and focus rings).
    platform::Rect boxFrame() const;
    std::string defaultAccessibilityRole() const override { return "AXCheckBox"; }
    std::optional<std::string> accessibilityLabel() const override { return View::accessibilityLabel().value_or(title_); }
    std::optional<std::string> accessibilityValue() const override { return std::string(isOn_() ? "on" : "off"); }
    bool accessibilitySelected() const override { return isOn_(); }
    bool accessibilityEnabled() const override { return enabled_; }

protected:
    // The box alone, `label` read only by accessibility (BrandCheckboxToggle).
    struct BoxOnly {};
    BrandCheckbox(BoxOnly, std::function<bool()> isOn, std::function<void(bool)> setOn, std::string label, Size size);

private:
    class Box;
    // Fades the box from what it showed (0 off, 1 on) to the value.
    void fade(double from, double duration);
    bool handoverChecked_ = false;
    std::function<bool()> isOn_;
    std::function<void(bool)> setOn_;
    std::string title_;
    Size size_;
    bool hovering_ = false;
    bool enabled_ = true;
    std::shared_ptr<Box> box_;
    platform::LayoutViewPtr text_;
    platform::LayoutViewPtr row_;
    platform::WindowAnimator animator_{*this};
};

// The same control without visible text: the box alone, which is its whole click area, with a
// label for accessibility only. Same hover, animation and accessibility answers as the row.
class BrandCheckboxToggle final : public BrandCheckbox {
public:
    BrandCheckboxToggle(std::function<bool()> isOn, std::function<void(bool)> setOn, std::string label, Size size)
        : BrandCheckbox(BoxOnly{}, std::move(isOn), std::move(setOn), std::move(label), size) {}
    bool isFlexible(bool) override { return false; }
};

}  // namespace marlow::ui
