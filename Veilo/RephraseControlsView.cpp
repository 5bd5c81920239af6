/*
 * Lays out and runs the rephrase controls: a wrapping strip of mode buttons and, in custom mode,
 * an instructions field with a round send button below. build() creates the subviews and routes
 * their events back through weak references; configure() picks the mode and lays everything out.
 * Both height() and layout() take their rows from actionPositions(), so the height asked for
 * matches where the buttons land. Typing runs controlTextDidChange(), which refreshes
 * submitEnabled_ through updateSubmit(). The Return key and the send button both end in
 * submitInstructions(), which obeys that flag.
 */
#include "Veilo/RephraseControlsView.hpp"

#include <algorithm>
#include <cmath>

#include "Veilo/CandidatePopupColors.hpp"
#include "platform/desktop/Cursor.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo {

using platform::Rect;

namespace {

platform::FontSystem& fonts() { return platform::Desktop::current()->fonts(); }

// The "|" between two buttons.
class DelimiterView final : public platform::View {
public:
    void draw(platform::GraphicsContext& c) override {
        const auto font = platform::Font::systemFont(10.5);
        const double w = fonts().lineWidth("|", font);
        c.drawWrappedText("|", font, platform::SystemColor::tertiaryLabel().resolved(effectiveDark()),
                          {(bounds().size.width - w) / 2, 0}, bounds().size.width + 1);
    }
    std::string defaultAccessibilityRole() const override { return "AXStaticText"; }
    std::optional<std::string> accessibilityValue() const override { return std::string("|"); }
};

// The send button: an arrow in a filled circle, drawn in the label colour.
class SubmitButton final : public platform::View {
public:
    std::function<void()> onPress;
    bool enabled = false;
    void draw(platform::GraphicsContext& c) override {
        const auto b = bounds();
        // layout() makes this view 26 × 26, so the circle is 20 across with a margin of 3 on each
        // side.
        const double d = std::min(b.size.width, b.size.height) - 6;
        const Rect circle = Rect::make((b.size.width - d) / 2, (b.size.height - d) / 2, d, d);
        auto color = platform::SystemColor::label().resolved(effectiveDark());
        if (!enabled) color.alpha *= 0.3;
        c.beginPath();
        c.addEllipse(circle);
        c.fillPath(color);
        const double cx = circle.minX() + d / 2, cy = circle.minY() + d / 2;
        c.setLineWidth(1.6);
        c.setLineCap(platform::GraphicsContext::LineCap::round);
        c.beginPath();
        c.moveTo({cx, cy + d * 0.28});
        c.lineTo({cx, cy - d * 0.28});
        c.moveTo({cx - d * 0.2, cy - d * 0.08});
        c.lineTo({cx, cy - d * 0.28});
        c.lineTo({cx + d * 0.2, cy - d * 0.08});
        // The label colour is light on a dark appearance and dark on a light one, so the arrow
        // takes the opposite to stand out.
        c.strokePath(effectiveDark() ? platform::Color{0, 0, 0, 1} : platform::Color{1, 1, 1, 1});
    }
    // A press is reported even while disabled; submitInstructions() does the refusing.
    void mouseUp(platform::Point) override {
        if (onPress) onPress();
    }
    std::string defaultAccessibilityRole() const override { return "AXButton"; }
    bool accessibilityEnabled() const override { return enabled; }
};

}  // namespace

// For the shorten mode the spoken label is "Shorten, Shift 1" and the tooltip "Shorten · Shift +
// 1"; the drawn title is whatever the caller passes.
RephraseModeButton::RephraseModeButton(RephraseMode mode, std::string title)
    : mode_(mode), title_(std::move(title)), tint_(CandidatePopupColors::rephraseActionLabel()) {
    setFlipped(false);
    const auto name = RephraseModes::title(mode);
    const auto number = std::to_string(RephraseModes::shortcutNumber(mode));
    setAccessibilityLabel(name + ", Shift " + number);
    toolTip_ = name + " \u00B7 Shift + " + number;
    View::setToolTip(toolTip_);
}

platform::Font RephraseModeButton::font() const { return platform::Font::systemFont(10.5); }

// Rounding up keeps widths whole, so the sums in preferredWidth() and actionPositions() agree
// exactly: a line of 51.3 becomes 52 + 4 = 56.
double RephraseModeButton::titleWidth() const { return std::ceil(fonts().lineWidth(title_, font())) + 4; }

// updateHover() calls this for every button on each pass; the early return spares unchanged
// buttons a redraw.
void RephraseModeButton::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    tint_ = hovered ? platform::SystemColor::label() : CandidatePopupColors::rephraseActionLabel();
    setNeedsDisplay();
}

void RephraseModeButton::draw(platform::GraphicsContext& c) {
    const auto f = font();
    const double w = fonts().lineWidth(title_, f);
    const auto m = f.metrics();
    // The descender is negative, so subtracting it gives the line height: 10 and −2.5 make 12.5,
    // which leaves 4.75 above the text in a button 22 high.
    const double top = (bounds().size.height - (m.ascender - m.descender)) / 2;
    c.drawWrappedText(title_, f, tint_.resolved(effectiveDark()), {(bounds().size.width - w) / 2, top}, w + 2);
}

void RephraseModeButton::mouseUp(platform::Point) {
    if (onPress) onPress(mode_);
}

RephraseControlsView::RephraseControlsView() { setFlipped(false); }

// Call once, after a shared_ptr owns the view: weak_from_this() has nothing to hand out in the
// constructor, and a second call would append a second set of buttons.
void RephraseControlsView::build() {
    // The callbacks live in subviews this object owns, so capturing a strong pointer would form a
    // cycle and keep the controls alive for good.
    std::weak_ptr<platform::View> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<RephraseControlsView>(weak.lock()); };
    for (auto mode : RephraseModes::allCases) {
        auto button = std::make_shared<RephraseModeButton>(
            mode, RephraseModes::title(mode) + " \u21E7" + std::to_string(RephraseModes::shortcutNumber(mode)));
        button->onPress = [self](RephraseMode m) {
            if (auto s = self(); s && s->onMode) s->onMode(m);
        };
        buttons_.push_back(button);
        addSubview(button);
        // Custom comes last in allCases, so five buttons get four delimiters, and delimiter i − 1
        // belongs just before button i, as layout() assumes.
        if (mode != RephraseMode::custom) {
            auto delimiter = std::make_shared<DelimiterView>();
            delimiter->setAccessibilityHidden(true);
            delimiters_.push_back(delimiter);
            addSubview(delimiter);
        }
    }
    input_ = std::make_shared<platform::TextField>();
    input_->setPlaceholder("How should this read?");
    input_->setFont(platform::Font::systemFont(12));
    input_->setAccessibilityLabel(std::string("Custom rephrase instructions"));
    input_->setToolTip(std::string("Up to 1,000 characters. Press Return to rewrite, then Tab to apply the result."));
    input_->onTextChange = [self] {
        if (auto s = self()) s->controlTextDidChange();
    };
    input_->onCommand = [self](platform::TextField::Command command) {
        auto s = self();
        return s && s->doCommand(command);
    };
    addSubview(input_);
    auto submit = std::make_shared<SubmitButton>();
    submit->setAccessibilityLabel(std::string("Rewrite with custom instructions"));
    submit->onPress = [self] {
        if (auto s = self()) s->submitInstructions();
    };
    submit_ = submit;
    addSubview(submit_);
    rule_ = std::make_shared<platform::View>();
    addSubview(rule_);
    configure(RephraseMode::improve);
}

// Arranges the subviews inside the present frame without resizing it. Since height() depends on
// the mode, the owner has to ask for it again after a change.
void RephraseControlsView::configure(RephraseMode mode) {
    mode_ = mode;
    const bool custom = mode == RephraseMode::custom;
    if (input_) input_->setHidden(!custom);
    if (submit_) submit_->setHidden(!custom);
    updateSubmit();
    layout();
}

// The narrowest width that holds all buttons on one row, with 4 free at each side. It needs the
// buttons from build(), as it counts one delimiter fewer than buttons.
double RephraseControlsView::preferredWidth() const {
    double sum = 0;
    for (const auto& b : buttons_) sum += b->titleWidth();
    return 8 + sum + delimiterWidth * static_cast<double>(buttons_.size() - 1);
}

std::vector<RephraseControlsView::ActionPosition> RephraseControlsView::actionPositions(double width) const {
    std::vector<ActionPosition> out;
    double x = 4;
    int row = 0;
    for (const auto& b : buttons_) {
        const double w = b->titleWidth();
        // The first button of a row skips the width test, so a title wider than the view still
        // gets a place and no row stays empty.
        if (x > 4) {
            x += delimiterWidth;
            // With width 200 and three titles of 70, the first two start at 4 and 84; the third
            // would end at 164 + 70 = 234, past 196, so it moves to x = 4 on row 1.
            if (width - 4 < x + w) {
                ++row;
                x = 4;
            }
        }
        out.push_back({x, row, w});
        x += w;
    }
    return out;
}

double RephraseControlsView::inputHeight(double width) const {
    // An empty field is measured by its placeholder, so the hint gets the room it needs.
    const std::string& measured = input_ && !input_->text().empty() ? input_->text() : (input_ ? input_->placeholder() : std::string());
    const auto font = input_ ? input_->font() : platform::Font::systemFont(12);
    double h = 0;
    // The 43 matches the field width in layout(): 8 before the field and 35 after it for the send
    // button. The floor of 1 keeps the wrap width positive in a very narrow view.
    if (!measured.empty()) h = fonts().layout(measured, font, std::max(width - 43, 1.0)).size.height;
    return std::max(std::ceil(h) + 4, minimumInputHeight);
}

double RephraseControlsView::height(double width) const {
    const auto positions = actionPositions(width);
    const int rows = positions.empty() ? 1 : positions.back().row + 1;
    double h = rows * rowHeight + 4;
    // A field of the minimum 19 adds 34 in all, so one row in custom mode takes 22 + 4 + 34 = 60.
    // A taller field adds its excess.
    if (mode_ == RephraseMode::custom) h += inputHeight(width) + 34 - 19;
    return h;
}

void RephraseControlsView::layout() {
    const double W = frame().size.width, H = frame().size.height;
    const auto positions = actionPositions(W);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const auto& p = positions[i];
        // The view is not flipped, so y grows upward and rows count down from the top edge: with H
        // = 48, row 0 gets y = 24 and row 1 gets y = 2.
        const double y = H - 2 - (p.row + 1) * rowHeight;
        buttons_[i]->setFrame(Rect::make(p.x, y, p.width, rowHeight));
        if (i >= 1 && i - 1 < delimiters_.size()) {
            const auto& d = delimiters_[i - 1];
            // A button that starts a later row would have its delimiter at 4 − 10 = −6, outside
            // the view, so a delimiter shows only between neighbours on the same row.
            d->setHidden(positions[i].row != positions[i - 1].row);
            d->setFrame(Rect::make(p.x - delimiterWidth, y + 3, delimiterWidth, 16));
        }
    }
    if (rule_) {
        rule_->setFrame(Rect::make(4, H - 1, W - 8, 1));
        rule_->setBackgroundColor(platform::SystemColor::separator().resolved(effectiveDark()));
    }
    if (input_) input_->setFrame(Rect::make(8, 9, W - 43, inputHeight(W)));
    if (submit_) submit_->setFrame(Rect::make(W - 30, 5, 26, 26));
}

void RephraseControlsView::updateSubmit() {
    if (!input_) return;
    // Surrounding whitespace counts neither as content nor toward the limit. At 1,000 units the
    // text can be sent, at 1,001 it cannot; a character outside the Basic Multilingual Plane
    // counts as two.
    const auto trimmed = platform::Text::trimmed(input_->text());
    const auto units = platform::Text::utf16Length(trimmed);
    submitEnabled_ = !trimmed.empty() && units <= RephraseModes::customInstructionsLimit;
    if (auto s = std::dynamic_pointer_cast<SubmitButton>(submit_)) {
        s->enabled = submitEnabled_;
        s->setNeedsDisplay();
    }
    // Over the limit the text turns red.
    input_->setTextColor(units <= RephraseModes::customInstructionsLimit ? platform::SystemColor::label() : platform::SystemColor::red());
}

void RephraseControlsView::submitInstructions() {
    if (!submitEnabled_ || !onSubmit || !input_) return;
    onSubmit(std::string(platform::Text::trimmed(input_->text())));
}

void RephraseControlsView::controlTextDidChange() {
    updateSubmit();
    // Compares the height the new text needs with the one set by the last layout(). The field is
    // not resized here, the owner is only told; differences up to 0.5 are ignored.
    const double h = inputHeight(frame().size.width);
    if (input_ && std::abs(h - input_->frame().size.height) > 0.5 && onPreferredHeightChange) onPreferredHeightChange();
}

bool RephraseControlsView::doCommand(platform::TextField::Command command) {
    switch (command) {
        case platform::TextField::Command::insertTab:
            // Marked text is an input method's unfinished composition. Tab and Return then belong
            // to that composition and must not apply or send anything.
            if (input_ && input_->hasMarkedText()) return false;
            if (onAccept) onAccept();
            return true;
        case platform::TextField::Command::insertNewline:
            if (input_ && input_->hasMarkedText()) return false;
            submitInstructions();
            return true;
        case platform::TextField::Command::cancelOperation:
            if (onCancel) onCancel();
            return true;
    }
    return false;
}

void RephraseControlsView::updateHover(std::optional<platform::Point> screenPoint,
                                       std::function<platform::Rect(const platform::View&)> screenFrameOf) {
    bool wasHovered = false;
    // Collected before the loop below overwrites the hover flags. The arrow cursor is set only
    // when the pointer has just left a button, so a cursor chosen elsewhere is not replaced on
    // every pass.
    for (const auto& b : buttons_) wasHovered = wasHovered || b->isHovered();
    bool visible = isInWindow();
    // A hidden ancestor hides the buttons as well, so the walk starts at this view and climbs to
    // the root.
    for (auto v = std::static_pointer_cast<const platform::View>(shared_from_this()); v && visible; v = v->superview())
        if (v->isHidden()) visible = false;
    bool anyHovered = false;
    for (const auto& b : buttons_) {
        bool inside = false;
        if (screenPoint && visible && screenFrameOf) {
            const auto f = screenFrameOf(*b);
            // The far edges are excluded because rows touch: a point on a shared edge hovers one
            // button, not two.
            inside = screenPoint->x >= f.minX() && screenPoint->x < f.maxX() && screenPoint->y >= f.minY() && screenPoint->y < f.maxY();
        }
        b->setHovered(inside);
        anyHovered = anyHovered || inside;
    }
    if (anyHovered) platform::Cursor::set(platform::CursorKind::pointingHand);
    else if (wasHovered) platform::Cursor::set(platform::CursorKind::arrow);
}

}  // namespace veilo
