/*
 * Works out where the caret and the end of the text sit, from bounds the focused element reports
 * and GhostGeometry then repairs. resolve reads the selection, anchors it through anchorEmpty when
 * it is empty, and last corrects the caret against the field's frame; the public phraseEndRect
 * does only the anchoring, for a given text length. One FieldFrame travels through each pass, so
 * its helpers share a single frame read.
 */
#include "Veilo/GhostPlacement.hpp"

#include <cmath>

#include "Veilo/GhostGeometry.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo::GhostPlacement {

using platform::Range;
using platform::Rect;

namespace {

// None for a missing, non-finite or empty rectangle.
std::optional<Rect> finitePositive(std::optional<Rect> r) {
    if (!r) return std::nullopt;
    if (!std::isfinite(r->minX()) || !std::isfinite(r->minY()) || !std::isfinite(r->size.width) || !std::isfinite(r->size.height))
        return std::nullopt;
    if (r->size.width <= 0 || r->size.height <= 0) return std::nullopt;
    return r;
}

// The field's frame, read once however often a pass asks for it.
class FieldFrame {
public:
    explicit FieldFrame(const AXSourceElement& focused) : focused_(focused) {}
    std::optional<Rect> operator()() {
        if (!read_) read_.emplace(focused_.frame());
        return *read_;
    }

private:
    const AXSourceElement& focused_;
    // The outer optional says whether the read was made, the inner one whether it gave a frame, so
    // a field without a frame is not asked again.
    std::optional<std::optional<Rect>> read_;
};

std::optional<Rect> anchorEmpty(const AXSourceElement& focused, std::int64_t location, std::optional<Rect> e, FieldFrame& frame) {
    // At location 0 there is no preceding character to anchor to, so the host's own answer stands.
    if (location < 1) return e;
    const auto p = finitePositive(focused.boundsForRange(Range{location - 1, 1}));
    const auto before = focused.string(Range{location - 1, 1});
    if (before && (*before == "\n" || *before == "\r")) {
        // After a line break the caret belongs to the next line, so the character after it is
        // consulted too: for location 5, p is character 4 and n is character 5.
        const auto n = finitePositive(focused.boundsForRange(Range{location, 1}));
        return GhostGeometry::anchorAfterNewline(e, p, n);
    }
    return GhostGeometry::anchorEmptyRange(e, p, frame());
}

std::optional<Rect> phraseEndRect(const AXSourceElement& focused, std::int64_t textLength, FieldFrame& frame) {
    const auto e = focused.boundsForRange(Range{textLength, 0});
    if (textLength < 1) return e;
    return anchorEmpty(focused, textLength, e, frame);
}

}  // namespace

std::optional<Rect> phraseEndRect(const AXSourceElement& focused, std::int64_t textLength) {
    FieldFrame frame(focused);
    return phraseEndRect(focused, textLength, frame);
}

Resolved resolve(const AXSourceElement& focused) {
    Resolved out;
    FieldFrame frame(focused);
    const auto value = focused.stringValue();
    // Ranges count UTF-16 units, so the length must as well; a missing value counts as length 0.
    const auto length = value ? static_cast<std::int64_t>(platform::Text::utf16Length(*value)) : 0;
    out.caretRange = focused.selectedTextRange().value_or(Range{length, 0});
    auto rect = focused.boundsForRange(out.caretRange);
    if (out.caretRange.length == 0) rect = anchorEmpty(focused, out.caretRange.location, rect, frame);
    // With the caret at the end of the text (as while typing) the phrase ends where the caret is:
    // the same reads, made once.
    out.phraseEndRect = out.caretRange == Range{length, 0} ? rect : phraseEndRect(focused, length, frame);
    if (rect) {
        if (const auto field = frame()) {
            rect = GhostGeometry::correctCaretColumnOutsideField(*rect, *field);
            rect = GhostGeometry::correctCaretAboveField(*rect, *field);
        }
        // Both sides must be under 0.5: a caret 0 wide and 16 high is still usable.
        out.caretIsBogus = rect->size.width < 0.5 && rect->size.height < 0.5;
    } else {
        out.caretIsBogus = true;
    }
    out.caretRect = rect;
    return out;
}

}  // namespace veilo::GhostPlacement
