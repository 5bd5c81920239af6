#pragma once
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/View.hpp"

namespace veilo {

// The coachmark's caption "press tab twice to rephrase": the key name in a semibold monospaced
// face between two runs of dimmed text, vertically centred at the view's left edge.
class CoachmarkCaptionView final : public platform::View {
public:
    struct Run {
        std::string text;
        platform::Font font;
        platform::DynamicColor color;
        bool operator==(const Run&) const = default;
    };

    CoachmarkCaptionView() { setFlipped(false); }

    double fontSize() const { return fontSize_; }
    void setFontSize(double size);

    // The caption's three styled runs.
    std::vector<Run> attributed() const;
    // The measured text: the runs' widths added up, the tallest run's line height.
    platform::Size textSize() const;
    // The measured size, each dimension taken up to the next whole point.
    platform::Size intrinsicContentSize() const;

    void draw(platform::GraphicsContext& context) override;
    std::shared_ptr<platform::View> hitTest(platform::Point) override { return nullptr; }
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

    // The key run's colour: the label colour at 0.6 in every appearance.
    static platform::DynamicColor keyColor();

private:
    double fontSize_ = 12;
};

}  // namespace veilo
