#pragma once
#include <memory>
#include <vector>

#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/View.hpp"

namespace veilo {

// The candidate popup's colours.
namespace CandidatePopupColors {
// The label colour at 0.4 in every appearance.
platform::DynamicColor dimmedLabel();
// The label colour at 0.72 (mode buttons at rest).
const platform::DynamicColor& rephraseActionLabel();
const platform::Color& capsuleBorderLight();
const platform::Color& capsuleBorderDark();
platform::Color glassFill(bool isDark);
platform::Color capsuleBorder(bool isDark);
// Corrected spans and variant tags: sRGB (144/255, 191/255, 0).
platform::Color correctedGreen();
}  // namespace CandidatePopupColors

// The capsule outline drawn above the popup's content; it never takes the mouse.
class CandidatePopupBorderView final : public platform::View {
public:
    CandidatePopupBorderView() { setFlipped(false); }
    double width() const { return width_; }
    void setWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // The stroked path: inset by width / 2, radius max(0, cornerRadius − width / 2).
    platform::Rect strokeRect() const;
    double strokeRadius() const;

    void draw(platform::GraphicsContext& context) override;
    std::shared_ptr<platform::View> hitTest(platform::Point) override { return nullptr; }
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    double width_ = 1;
    double cornerRadius_ = 0;
};

// The popup's content view: clicks reach only its interactive views and its close button.
class CandidatePopupContentView final : public platform::View {
public:
    CandidatePopupContentView() { setFlipped(false); }
    std::weak_ptr<platform::View> closeButton;
    std::vector<std::shared_ptr<platform::View>> interactiveViews;

    std::shared_ptr<platform::View> hitTest(platform::Point pointInSuperview) override;
};

}  // namespace veilo
