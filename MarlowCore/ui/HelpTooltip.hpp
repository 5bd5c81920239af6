#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Layout.hpp"

namespace marlow::ui {

// Triangles of the bubbles' tails in a rectangle: the down tail's base on the top edge, the up
// tail's on the bottom edge.
void addDownTail(platform::GraphicsContext& context, platform::Rect rect);
void addUpTail(platform::GraphicsContext& context, platform::Rect rect);

// A styled text: the caller's colour and runs (links, emphasis) over it.
struct StyledText {
    std::string text;
    platform::Color color;
    std::vector<platform::GraphicsContext::ColorRun> runs;
    std::vector<platform::TextStyle::WeightRun> weightRuns{};
};

// The dark help bubble whose tail points down at the control it explains: a 242-point text
// column padded 13 × 11, the 16 × 8 tail moved by `tailInset`. Always its ideal size: 268 points
// wide, the text's height + 22 + 8 high.
platform::LayoutViewPtr HelpTooltip(StyledText text, double tailInset);

// The first-run hint under the status item: the 18 × 9 tail on top moved by `tailInset`, then a
// 250-point text column padded 16 × 13. Always its ideal size: 282 points wide.
platform::LayoutViewPtr MenuBarCoachmark(std::string text, double tailInset);

// Where the coachmark window goes for a status item: its left edge and the tail inset.
struct CoachmarkPlacement {
    double x = 0;
    double tailInset = 0;
};
CoachmarkPlacement placeCoachmark(double width, double statusItemCentreX, double visibleMinX, double visibleMaxX);

}  // namespace marlow::ui
