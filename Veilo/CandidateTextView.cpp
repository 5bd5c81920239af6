/*
 * Builds and paints one popup row of committed text followed by ghost text. The setters store an
 * input and drop both cached measurements, so the next computeLayout or displayCommitted measures
 * afresh from the current values. Drawing runs from displayCommitted, which may shorten the
 * committed text, through attributed, which lays colour spans over the shown text, to
 * CandidatePopupTextRender::draw, which resolves those colours for a light or dark appearance.
 */
#include "Veilo/CandidateTextView.hpp"

#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo {

void CandidatePopupTextRender::draw(const StyledText& text, platform::Rect rect, bool dark, platform::GraphicsContext& context) {
    if (text.empty()) return;
    std::vector<platform::GraphicsContext::ColorRun> runs;
    runs.reserve(text.spans.size());
    for (const auto& span : text.spans) runs.push_back({span.range, span.color.resolved(dark)});
    // There is one run per span, so a non-empty span list guarantees that runs.front() exists.
    // Characters outside the spans take this base colour.
    const platform::Color base = text.spans.empty() ? platform::SystemColor::label().resolved(dark) : runs.front().color;
    // The wrap width is kept at 1 or more even for a collapsed rectangle. The rectangle's height
    // is not passed on, so it sets no limit here.
    context.drawWrappedText(text.text, text.font, base, rect.origin, std::max(rect.size.width, 1.0), runs);
}

CandidateTextView::CandidateTextView()
    : font_(platform::Font::systemFont(13)),
      committedColor_(platform::SystemColor::secondaryLabel()),
      ghostColor_(platform::SystemColor::label()),
      correctedColor_(platform::SystemColor::label()) {}

// Both caches depend on the committed text, the font, the correction flag and the two widths; the
// layout also depends on the ghost text. A setter that skips this call would leave old
// measurements in use.
void CandidateTextView::invalidate() {
    cachedLayout_.reset();
    cachedShown_.reset();
    setNeedsDisplay();
}

void CandidateTextView::setCommitted(std::string text) {
    committed_ = std::move(text);
    invalidate();
}
void CandidateTextView::setGhost(std::string text) {
    ghost_ = std::move(text);
    invalidate();
}
void CandidateTextView::setFont(platform::Font font) {
    font_ = std::move(font);
    invalidate();
}
void CandidateTextView::setCommittedColor(platform::DynamicColor color) {
    committedColor_ = std::move(color);
    invalidate();
}
void CandidateTextView::setGhostColor(platform::DynamicColor color) {
    ghostColor_ = std::move(color);
    invalidate();
}
void CandidateTextView::setCorrectedColor(platform::DynamicColor color) {
    correctedColor_ = std::move(color);
    invalidate();
}
void CandidateTextView::setCorrectedRanges(std::vector<platform::Range> ranges) {
    correctedRanges_ = std::move(ranges);
    invalidate();
}
void CandidateTextView::setCorrection(bool correction) {
    correction_ = correction;
    invalidate();
}
void CandidateTextView::setMaxCommittedWidth(double width) {
    maxCommittedWidth_ = width;
    invalidate();
}
void CandidateTextView::setMaxLineWidth(double width) {
    maxLineWidth_ = width;
    invalidate();
}

CandidatePopupTextLayout::Layout CandidateTextView::computeLayout() {
    if (!cachedLayout_)
        cachedLayout_ = CandidatePopupTextLayout::compute(committed_, ghost_, font_, correction_, maxCommittedWidth_, maxLineWidth_);
    return *cachedLayout_;
}

CandidatePopupTextLayout::Shortened CandidateTextView::displayCommitted() const {
    if (!cachedShown_)
        cachedShown_ = CandidatePopupTextLayout::displayCommittedWithShift(committed_, correction_, maxCommittedWidth_, maxLineWidth_, font_);
    return *cachedShown_;
}

StyledText CandidateTextView::attributed() const {
    StyledText out;
    out.font = font_;
    const auto shown = displayCommitted();
    if (!shown.text.empty()) {
        // Span positions count UTF-16 units, not bytes: an "é" stored as two UTF-8 bytes counts as
        // 1.
        const auto length = static_cast<std::int64_t>(platform::Text::utf16Length(shown.text));
        out.text = shown.text;
        // The whole committed text is coloured first because later spans win; the corrected spans
        // must come after it to show.
        out.spans.push_back({platform::Range{0, length}, committedColor_});
        // Corrections are marked by colour alone.
        for (const auto& r : CandidatePopupTextLayout::displayCorrectedRanges(correctedRanges_, shown.droppedUTF16, length))
            out.spans.push_back({r, correctedColor_});
    }
    if (!ghost_.empty()) {
        // The start is measured on the text as shown, so the ghost span still fits after
        // shortening. With "abc " shown and "def" as ghost, the spans are {0, 4} and {4, 3}.
        const auto start = static_cast<std::int64_t>(platform::Text::utf16Length(out.text));
        out.text += ghost_;
        out.spans.push_back({platform::Range{start, static_cast<std::int64_t>(platform::Text::utf16Length(ghost_))}, ghostColor_});
    }
    return out;
}

void CandidateTextView::draw(platform::GraphicsContext& context) {
    const auto text = attributed();
    if (text.empty()) return;
    CandidatePopupTextRender::draw(text, bounds(), effectiveDark(), context);
}

}  // namespace veilo
