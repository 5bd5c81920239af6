#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MarlowCore/ui/BrandTheme.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// The button styles of the brand kit.
enum class BrandButtonStyle { primaryDark, secondaryOutline, smallOutline, smallDark, smallDestructive, footer, pillDark };

// What a style draws in one state: pressed wins over hovered.
struct BrandButtonLook {
    platform::Font font;
    platform::Color text;
    bool fullWidth = false;
    platform::EdgeInsets padding;
    double radius = 0;
    platform::Color fill;
    std::optional<platform::Color> layer;  // the hover and press layer
    std::optional<platform::Color> border;
    double borderWidth = 0;
    double opacity = 1;
    struct Shadow {
        platform::Color color;
        double radius = 0;
        double dy = 0;
    };
    std::optional<Shadow> shadow;
    double scale = 1;
};

struct BrandButtonState {
    bool hovered = false;
    bool pressed = false;
    bool enabled = true;  // the footer style only
};

BrandButtonLook look(BrandButtonStyle style, BrandButtonState state);

// A system symbol set before a button's text: its size, and the space between it and the text.
struct BrandButtonSymbol {
    std::string name;
    double pointSize = 13;
    double spacing = 7;
};

// A button drawn in a brand style. Five styles follow the pointer, 0.12 s ease-out between the
// looks on the clock of the window the button is in; the footer style greys out when disabled.
// The label is the text, after a symbol when given. A click (press and release inside) runs the
// action when enabled.
class BrandButton : public platform::LayoutView, public platform::HoverTracking {
public:
    BrandButton(std::string label, BrandButtonStyle style, std::function<void()> action,
                std::optional<BrandButtonSymbol> symbol = std::nullopt);

    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    bool isFlexible(bool horizontal) override { return horizontal && look(style_, {}).fullWidth; }
    void draw(platform::GraphicsContext& context) override;

    void setHovering(bool hovering) override;
    void setEnabled(bool enabled);
    bool isEnabled() const { return state_.enabled; }
    const BrandButtonState& state() const { return state_; }
    const std::string& label() const { return label_; }
    BrandButtonStyle style() const { return style_; }
    // Accessibility: a button labelled with its label unless given another; unavailable while disabled.
    std::string defaultAccessibilityRole() const override { return "AXButton"; }
    std::optional<std::string> accessibilityLabel() const override { return View::accessibilityLabel().value_or(label_); }
    std::optional<std::string> accessibilityTitle() const override { return label_; }
    bool accessibilityEnabled() const override { return state_.enabled; }
    // The look drawn now (mid-animation between two hover looks).
    BrandButtonLook currentLook() const;

    bool acceptsFirstResponder() const override { return state_.enabled; }
    void mouseDown(platform::Point point) override;
    void mouseUp(platform::Point point) override;
    // Space presses the focused button.
    bool keyDown(const platform::InputEvent& event) override;
    void performClick();

private:
    // The label's size for a font: the symbol, its spacing and the text on one line.
    platform::Size labelSize(const platform::Font& font, double scale) const;
    std::string label_;
    BrandButtonStyle style_;
    std::function<void()> action_;
    std::optional<BrandButtonSymbol> symbol_;
    BrandButtonState state_;
    BrandButtonLook from_;
    double progress_ = 1;
    platform::WindowAnimator animator_{*this};
};

}  // namespace marlow::ui
