#pragma once
#include <functional>

#include "platform/desktop/View.hpp"

namespace veilo {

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

}  // namespace veilo
