/*
 * Keeps a field's text, its composition, a select-all flag and an undo stack, and turns keys and
 * edit commands into changes of them. Typing, Backspace, cut and paste end in edit(), which saves
 * the old text, swaps in the new one and reports it. A composition stays apart from text_ until
 * unmarkText() appends it; draw() shows the two joined.
 */
#include "platform/desktop/TextField.hpp"

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {

namespace {
// How many edits a field can take back.
constexpr std::size_t kUndoDepth = 100;
}  // namespace

// A change made by the program: it adds no undo entry and does not call onTextChange, so a change
// handler can call it without being entered again.
void TextField::setText(std::string text) {
    text_ = std::move(text);
    allSelected_ = false;
    setNeedsDisplay();
}

void TextField::edit(std::string text) {
    // At 100 entries the oldest is dropped before the push, so the stack never grows beyond
    // kUndoDepth.
    if (undoStack_.size() == kUndoDepth) undoStack_.erase(undoStack_.begin());
    // The old text can be moved out because the new one arrived by value, already built by the
    // caller.
    undoStack_.push_back(std::move(text_));
    text_ = std::move(text);
    allSelected_ = false;
    if (onTextChange) onTextChange();
    setNeedsDisplay();
}

bool TextField::cut(Pasteboard& pasteboard) {
    // copy() also checks the selection, and the text is removed only after the pasteboard took it,
    // so a failed copy loses nothing.
    if (!enabled_ || !copy(pasteboard)) return false;
    edit({});
    return true;
}

bool TextField::copy(Pasteboard& pasteboard) {
    if (!allSelected_ || text_.empty()) return false;
    pasteboard.clearContents();
    return pasteboard.setString(text_, PasteboardType::string);
}

bool TextField::paste(Pasteboard& pasteboard) {
    if (!enabled_) return false;
    auto pasted = pasteboard.string(PasteboardType::string);
    if (!pasted || pasted->empty()) return false;
    // Commits the composition first, so the paste lands after it: "ab" with "c" marked and "d"
    // pasted gives "abcd".
    unmarkText();
    edit(allSelected_ ? *pasted : text_ + *pasted);
    return true;
}

bool TextField::selectAll() {
    if (text_.empty()) return false;
    allSelected_ = true;
    setNeedsDisplay();
    return true;
}

bool TextField::undo() {
    if (!enabled_ || undoStack_.empty()) return false;
    // This bypasses edit(), which would push the undone text back on the stack and make the next
    // undo restore it.
    text_ = std::move(undoStack_.back());
    undoStack_.pop_back();
    allSelected_ = false;
    if (onTextChange) onTextChange();
    setNeedsDisplay();
    return true;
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
    // Cleared before the callback, so a handler already sees hasMarkedText() as false and the full
    // text.
    marked_.reset();
    if (onTextChange) onTextChange();
    setNeedsDisplay();
}

void TextField::becomeFirstResponder() {
    focused_ = true;
    if (onFocusChange) onFocusChange(true);
}

bool TextField::resignFirstResponder() {
    // Committing first keeps a composition when focus leaves, and its onTextChange arrives before
    // onFocusChange(false).
    unmarkText();
    focused_ = false;
    allSelected_ = false;
    if (onFocusChange) onFocusChange(false);
    return true;
}

bool TextField::keyDown(const InputEvent& event) {
    if (!enabled_) return false;
    const auto command = [&](Command c) {
        // The handler's answer is dropped: the key counts as handled either way and does not
        // travel on to the superviews.
        if (onCommand) onCommand(c);
        return true;
    };
    switch (event.keyCode) {
        case KeyCode::tab: return command(Command::insertTab);
        case KeyCode::returnKey: return command(Command::insertNewline);
        case KeyCode::escape: return command(Command::cancelOperation);
        // Deletes a whole grapheme, not a byte. On empty text the key is still consumed, but no
        // undo entry is made.
        case KeyCode::deleteBackward:
            if (allSelected_) edit({});
            else if (!text_.empty()) edit(std::string(Text::dropLastGraphemes(text_, 1)));
            return true;
        default: break;
    }
    if (event.has(EventFlags::command) || event.has(EventFlags::control)) return false;
    if (event.characters.empty()) return false;
    edit(allSelected_ ? event.characters : text_ + event.characters);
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
    const double width = std::max(1.0, bounds().size.width);
    if (allSelected_ && focused_) {
        // The highlight is painted before the text so the glyphs lie on top, and its width is
        // capped at the view's.
        const Size selected = Desktop::current()->fonts().layout(text_, font_, width).size;
        context.fillRect(Rect{{0, 0}, {std::min(width, selected.width), selected.height}},
                         dark ? Color{0.25, 0.4, 0.65, 1} : Color{0.7, 0.84, 1, 1});
    }
    context.drawWrappedText(shown, font_, textColor_.resolved(dark), {0, 0}, width);
}

}  // namespace platform
