/*
 * Declares a view that asks for a redraw when its contrast setting or the light or dark appearance
 * changes, since draw() reads both each time.
 */
#pragma once
#include "platform/desktop/View.hpp"

namespace veilo {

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
