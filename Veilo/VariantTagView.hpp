#pragma once
#include <functional>
#include <string>

#include "platform/desktop/View.hpp"

namespace veilo {

// The coloured pill that labels a suggestion variant.
class VariantTagView final : public platform::View {
public:
    VariantTagView() { setFlipped(false); }
    const std::string& text() const { return text_; }
    void setText(std::string text);
    platform::Color tagColor() const { return tagColor_; }
    void setTagColor(platform::Color color);
    static constexpr double hPad = 5;
    static constexpr double vPad = 1.5;

    // (0, 0) for an empty text; else the text in the system font of 11 pt medium, plus 10 × 3.
    platform::Size tagSize() const;
    platform::Size intrinsicContentSize() const { return tagSize(); }
    void draw(platform::GraphicsContext& context) override;

private:
    std::string text_;
    platform::Color tagColor_{144.0 / 255.0, 191.0 / 255.0, 0, 1};
};

// The popup's "×" button: a press is swallowed, a release inside calls onClick.
class CandidateCloseButtonView final : public platform::View {
public:
    CandidateCloseButtonView() { setFlipped(false); }
    std::function<void()> onClick;
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);

    // Glyph side fontSize / 2 kept within 6…9.
    double glyphSide() const;
    platform::Size intrinsicContentSize() const;
    void draw(platform::GraphicsContext& context) override;
    void mouseDown(platform::Point point) override {}
    void mouseUp(platform::Point point) override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    double fontSize_ = 13;
    bool hovering_ = false;
};

// A 1 pt vertical rule.
class CandidatePopupSeparatorView final : public platform::View {
public:
    CandidatePopupSeparatorView() { setFlipped(false); }
    bool increaseContrast() const { return increaseContrast_; }
    void setIncreaseContrast(bool on);
    void draw(platform::GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    bool increaseContrast_ = false;
};

}  // namespace veilo
