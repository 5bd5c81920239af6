#pragma once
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

}  // namespace veilo
