#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Font.hpp"
#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/View.hpp"

namespace platform {

class Pasteboard;

// A one-line editable text field: typed characters are inserted at the end, Backspace deletes
// the last character; Tab, Return and Escape become commands its delegate may handle. An input
// method's composition is held as marked text until it is committed. The standard edit commands
// (what the main menu's Edit items send the key window's field) work on the whole text once it is
// selected, and each edit of the user's can be undone.
class TextField final : public View {
public:
    enum class Command { insertTab, insertNewline, cancelOperation };

    TextField() { setFlipped(false); }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string text);
    const Font& font() const { return font_; }
    void setFont(Font font);
    DynamicColor textColor() const { return textColor_; }
    void setTextColor(DynamicColor color);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Input-method composition.
    bool hasMarkedText() const { return marked_.has_value(); }
    void setMarkedText(std::string text);
    void unmarkText();  // commits the composition

    // The edit commands. Cut and copy take the selection (none unless all is selected); paste
    // replaces the selection with the pasteboard's plain text or appends it; undo takes back the
    // last edit of the user's. Each is false when it had nothing to do.
    bool cut(Pasteboard& pasteboard);
    bool copy(Pasteboard& pasteboard);
    bool paste(Pasteboard& pasteboard);
    bool selectAll();
    bool undo();
    bool isAllSelected() const { return allSelected_; }

    // Called after every edit by the user.
    std::function<void()> onTextChange;
    // A command; true when the delegate handled it (else the field's default: nothing).
    std::function<bool(Command)> onCommand;
    // Focus edges.
    std::function<void(bool)> onFocusChange;
    bool isFocused() const { return focused_; }

    bool acceptsFirstResponder() const override { return enabled_; }
    void becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool keyDown(const InputEvent& event) override;
    void draw(GraphicsContext& context) override;
    std::string defaultAccessibilityRole() const override { return "AXTextField"; }
    std::optional<std::string> accessibilityValue() const override { return text_; }
    bool accessibilityEnabled() const override { return enabled_; }

private:
    // Replaces the text as an edit of the user's (undoable, reported).
    void edit(std::string text);

    std::string text_;
    std::string placeholder_;
    Font font_ = Font::systemFont(12);
    DynamicColor textColor_ = SystemColor::label();
    bool enabled_ = true;
    bool focused_ = false;
    std::optional<std::string> marked_;
    bool allSelected_ = false;
    std::vector<std::string> undoStack_;
};

}  // namespace platform
