#include "platform/desktop/TextField.hpp"

#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {

void TextField::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}
void TextField::setPlaceholder(std::string text) {
    placeholder_ = std::move(text);
    setNeedsDisplay();
}
void TextField::setFont(Font font) {
    font_ = std::move(font);
    setNeedsDisplay();
}
void TextField::setTextColor(DynamicColor color) {
    textColor_ = std::move(color);
    setNeedsDisplay();
}
void TextField::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}
void TextField::setMarkedText(std::string text) {
    marked_ = std::move(text);
    setNeedsDisplay();
}
void TextField::unmarkText() {
    if (!marked_) return;
    text_ += *marked_;
    marked_.reset();
    if (onTextChange) onTextChange();
    setNeedsDisplay();
}

void TextField::becomeFirstResponder() {
    focused_ = true;
    if (onFocusChange) onFocusChange(true);
}

bool TextField::resignFirstResponder() {
    unmarkText();
    focused_ = false;
    if (onFocusChange) onFocusChange(false);
    return true;
}

bool TextField::keyDown(const InputEvent& event) {
    if (!enabled_) return false;
    const auto command = [&](Command c) {
        if (onCommand) onCommand(c);
        return true;
    };
    switch (event.keyCode) {
        case KeyCode::tab: return command(Command::insertTab);
        case KeyCode::returnKey: return command(Command::insertNewline);
        case KeyCode::escape: return command(Command::cancelOperation);
        case KeyCode::deleteBackward:
            if (!text_.empty()) {
                text_ = std::string(Text::dropLastGraphemes(text_, 1));
                if (onTextChange) onTextChange();
                setNeedsDisplay();
            }
            return true;
        default: break;
    }
    if (event.has(EventFlags::command) || event.has(EventFlags::control)) return false;
    if (event.characters.empty()) return false;
    text_ += event.characters;
    if (onTextChange) onTextChange();
    setNeedsDisplay();
    return true;
}

void TextField::draw(GraphicsContext& context) {
    const bool dark = effectiveDark();
    std::string shown = text_;
    if (marked_) shown += *marked_;
    if (shown.empty()) {
        if (!placeholder_.empty())
            context.drawWrappedText(placeholder_, font_, SystemColor::tertiaryLabel().resolved(dark), {0, 0}, std::max(1.0, bounds().size.width));
        return;
    }
    context.drawWrappedText(shown, font_, textColor_.resolved(dark), {0, 0}, std::max(1.0, bounds().size.width));
}

}  // namespace platform
