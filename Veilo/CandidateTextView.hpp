#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Veilo/CandidatePopupTextLayout.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/View.hpp"

namespace veilo {

// A styled run of text: one font, and colours over UTF-16 ranges (later spans win).
struct StyledText {
    struct Span {
        platform::Range range;
        platform::DynamicColor color;
        bool operator==(const Span&) const = default;
    };
    std::string text;
    platform::Font font;
    std::vector<Span> spans;
    bool empty() const { return text.empty(); }
    bool operator==(const StyledText&) const = default;
};

// Draws a styled run wrapped at the rectangle's width, top-aligned, with the colours resolved for
// an appearance. Nothing for an empty run.
namespace CandidatePopupTextRender {
void draw(const StyledText& text, platform::Rect rect, bool darkAppearance, platform::GraphicsContext& context);
}

// One popup row: the committed text (dimmed, corrected spans coloured) then the ghost text. Keeps
// its inputs and measures them at most once per change.
class CandidateTextView final : public platform::View {
public:
    CandidateTextView();

    const std::string& committed() const { return committed_; }
    void setCommitted(std::string text);
    const std::string& ghost() const { return ghost_; }
    void setGhost(std::string text);
    // A static text that reads the committed text followed by the ghost text.
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override { return committed_ + ghost_; }
    const platform::Font& font() const { return font_; }
    void setFont(platform::Font font);
    const platform::DynamicColor& committedColor() const { return committedColor_; }
    void setCommittedColor(platform::DynamicColor color);
    const platform::DynamicColor& ghostColor() const { return ghostColor_; }
    void setGhostColor(platform::DynamicColor color);
    const platform::DynamicColor& correctedColor() const { return correctedColor_; }
    void setCorrectedColor(platform::DynamicColor color);
    const std::vector<platform::Range>& correctedRanges() const { return correctedRanges_; }
    void setCorrectedRanges(std::vector<platform::Range> ranges);
    bool correction() const { return correction_; }
    void setCorrection(bool correction);
    double maxCommittedWidth() const { return maxCommittedWidth_; }
    void setMaxCommittedWidth(double width);
    double maxLineWidth() const { return maxLineWidth_; }
    void setMaxLineWidth(double width);

    bool hasCachedLayout() const { return cachedLayout_.has_value(); }
    CandidatePopupTextLayout::Layout computeLayout();
    CandidatePopupTextLayout::Shortened displayCommitted() const;
    StyledText attributed() const;

    void draw(platform::GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override { setNeedsDisplay(); }

private:
    void invalidate();

    std::string committed_;
    std::string ghost_;
    platform::Font font_;
    platform::DynamicColor committedColor_;
    platform::DynamicColor ghostColor_;
    platform::DynamicColor correctedColor_;
    std::vector<platform::Range> correctedRanges_;
    bool correction_ = false;
    double maxCommittedWidth_ = CandidatePopupTextLayout::unlimited;
    double maxLineWidth_ = CandidatePopupTextLayout::unlimited;
    std::optional<CandidatePopupTextLayout::Layout> cachedLayout_;
    // The shown committed text, measured once per change like the layout.
    mutable std::optional<CandidatePopupTextLayout::Shortened> cachedShown_;
};

}  // namespace veilo
