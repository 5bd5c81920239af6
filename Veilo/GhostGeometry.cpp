/*
 * Computes frames for the popup and the coachmark, and repairs or estimates the caret rectangle
 * when the reported one is missing or implausible. The functions keep no state; only text
 * measuring reaches outside, through the current desktop's fonts. Placement picks a preferred
 * position first and then clamps it into the screen. Synthesis wraps the text before the caret
 * into rows, then turns the number of rows and the width of the last one into a position. The
 * yes-or-no rules at the end depend on their arguments alone.
 */
#include "Veilo/GhostGeometry.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo::GhostGeometry {

using platform::Rect;
using platform::Size;

namespace {

// The comparisons are strict, so rectangles that only share an edge do not intersect, while a
// caret of width 0 lying inside another rectangle does.
bool intersects(Rect a, Rect b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

Rect unite(Rect a, Rect b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

double width(std::string_view text, const platform::Font& font) {
    if (text.empty()) return 0;
    return platform::Desktop::current()->fonts().lineWidth(text, font);
}

// The vertical placement shared by the first try and the dodge below an obstruction: below the
// caret (or the obstruction) when it fits, else above the caret when that fits, else `fallback`.
double placeVertically(double below, Rect caret, double height, Rect screen, double gap, double margin, double fallback) {
    if (screen.maxY() < margin + height + below) {
        // With a screen from 0 to 800, margin 8, gap 4, height 200 and a caret from 600 to 620,
        // below is 624 and would need 832, so the popup goes above at 600 - 4 - 200 = 396.
        const double above = caret.minY() - gap - height;
        return above >= screen.minY() + margin ? above : fallback;
    }
    return below;
}

double clampY(double y, double height, Rect screen, double margin) {
    // The top limit is applied last, so it wins when the height does not fit between the margins.
    return std::max(screen.minY() + margin, std::min(screen.maxY() - height - margin, y));
}

}  // namespace

Rect candidatePopupFrame(Rect caret, Size size, double anchorOffset, Rect screen, std::optional<Rect> obstruction, double gap,
                         double margin) {
    const double w = size.width, h = size.height;
    // When the popup is wider than the screen allows, the left margin wins.
    const double x = std::max(screen.minX() + margin, std::min(screen.maxX() - w - margin, caret.minX() - anchorOffset));
    const double below = caret.maxY() + gap;
    // The fallback here is the position below the caret itself. When neither side fits, the clamp
    // pulls it up to the bottom margin, where it may cover the caret.
    double y = clampY(placeVertically(below, caret, h, screen, gap, margin, below), h, screen, margin);
    if (obstruction && intersects(Rect::make(x, y, w, h), *obstruction)) {
        // The second try starts below the obstruction but still goes above the caret, not above
        // the obstruction. Passing y as the fallback keeps the first position when neither fits.
        // The result is not tested against the obstruction again.
        y = clampY(placeVertically(obstruction->maxY() + gap, caret, h, screen, gap, margin, y), h, screen, margin);
    }
    return Rect::make(x, y, w, h);
}

Rect resizedCandidatePopupFrame(Rect previous, Size size, Rect screen, double margin) {
    // The side of the caret is not chosen anew, so a popup that changes size stays put unless it
    // would cross a margin.
    const double x = std::max(screen.minX() + margin, std::min(previous.minX(), screen.maxX() - size.width - margin));
    const double y = std::max(screen.minY() + margin, std::min(previous.minY(), screen.maxY() - size.height - margin));
    return Rect::make(x, y, size.width, size.height);
}

Rect coachmarkFrame(Rect anchor, Size size, Rect screen, double gap, double margin) {
    const double midY = anchor.minY() + anchor.size.height / 2;
    const double x = std::max(screen.minX() + margin, std::min(anchor.maxX() + gap, screen.maxX() - size.width - margin));
    const double y = std::max(screen.minY() + margin, std::min(midY - size.height / 2, screen.maxY() - size.height - margin));
    return Rect::make(x, y, size.width, size.height);
}

double candidateAnchorOffsetX(bool correction, bool anchorCorrectionAtCaret, double caretX, double bandLeft, double hInset,
                              double ghostStartX) {
    // candidatePopupFrame() subtracts this offset from the caret's x, which leaves bandLeft: a
    // caret at 300 with a band at 120 gives 180, and the popup starts at 120.
    if (correction && !anchorCorrectionAtCaret) return caretX - bandLeft;
    return hInset + ghostStartX;
}

std::optional<Rect> suggestionObstruction(const std::vector<WindowInfo>& windows, std::int32_t hostPID, std::uint32_t selfWindowID,
                                          Rect caret, double popupHeight, double caretBand, double heightCeilingMultiple,
                                          double shadowInset) {
    const Rect band = Rect::make(caret.minX() - caretBand, caret.minY() - caretBand, caret.size.width + 2 * caretBand,
                                 caret.size.height + 2 * caretBand);
    std::optional<Rect> united;
    for (const auto& w : windows) {
        if (w.pid != hostPID || w.layer < 0 || w.id == selfWindowID) continue;
        // The host's main windows are tall and never count.
        if (w.bounds.size.height > popupHeight * heightCeilingMultiple) continue;
        if (!intersects(w.bounds, band)) continue;
        // Matching windows merge into one bounding rectangle, so a gap between two of them counts
        // as obstructed as well.
        united = united ? unite(*united, w.bounds) : w.bounds;
    }
    if (!united) return std::nullopt;
    // Window bounds include their shadows.
    const double inset = std::min(united->size.height / 3, shadowInset);
    return Rect::make(united->minX(), united->minY() + inset, united->size.width, united->size.height - 2 * inset);
}

bool correctionAnchorsAtCaret(double hostFontPointSize, double largeFontThreshold, bool wideDocument, bool fieldFrameUnknown) {
    return wideDocument || hostFontPointSize >= largeFontThreshold || fieldFrameUnknown;
}

std::optional<Rect> anchorEmptyRange(std::optional<Rect> e, std::optional<Rect> p, std::optional<Rect> f) {
    if (!p) return e;
    // Without a rectangle for the empty range, the caret is a zero-width one at the right edge of
    // the preceding character.
    if (!e) return Rect::make(p->maxX(), p->minY(), 0, p->size.height);
    // Half a line of tolerance allows for small differences in y. With the character at y 100 and
    // 20 tall, a caret at 89 is moved to its line and one at 90 is kept.
    if (e->minY() < p->minY() - p->size.height / 2) {
        // Reported on an earlier line than the character before it.
        const bool columnLost = f && f->size.width > 0 && std::isfinite(e->minX()) && e->size.height < 0.5 &&
                                (e->minX() < f->minX() - 2 || e->minX() > f->maxX() + 2);
        // The reported x survives unless the rectangle is flat and more than 2 pt outside a known
        // field; then the character's right edge replaces it.
        return Rect::make(columnLost ? p->maxX() : e->minX(), p->minY(), e->size.width, p->size.height);
    }
    return e;
}

std::optional<Rect> anchorAfterNewline(std::optional<Rect> e, std::optional<Rect> p, std::optional<Rect> n) {
    double top, height;
    if (n) {
        // The character after the newline already lies on the caret's line, so its top and height
        // are preferred. Otherwise the line is taken to start at the bottom of the preceding
        // rectangle.
        top = n->minY();
        height = n->size.height;
    } else if (p) {
        top = p->maxY();
        height = p->size.height;
    } else {
        return e;
    }
    if (!e) return Rect::make(p ? p->minX() : 0, top, 0, height);
    // Only a caret more than half a line too high is moved down; its x and width are kept.
    if (e->minY() < top - height / 2) return Rect::make(e->minX(), top, e->size.width, height);
    return e;
}

Rect correctCaretAboveField(Rect c, Rect f) {
    const double ch = c.size.height, fh = f.size.height;
    if (ch > 0 && fh < 2 * ch && f.size.width > 0 && fh > 0 && c.minY() < f.minY() - 2) {
        // A caret 16 tall at y 90 and a field 24 tall at y 100 give 100 + 4 = 104. For a caret
        // taller than the field, the outer max puts it at the field's top.
        const double y = std::max(f.minY(), std::min(f.maxY() - ch, f.minY() + (fh - ch) / 2));
        return Rect::make(c.minX(), y, c.size.width, ch);
    }
    return c;
}

Rect correctCaretColumnOutsideField(Rect c, Rect f) {
    if (f.size.width > 0 && f.size.height > 0 && c.size.width >= 0.5 && std::isfinite(c.minX()) && c.size.height < 0.5 &&
        (c.minX() < f.minX() - 2 || c.minX() > f.maxX() + 2)) {
        // Only x and the height change. In a field from x 100 to 400, a sliver at 450 moves to
        // 400.
        return Rect::make(c.minX() < f.minX() ? f.minX() : f.maxX(), c.minY(), c.size.width, f.size.height);
    }
    return c;
}

std::vector<std::string> wrappedRows(std::string_view input, double maxWidth, const platform::Font& font, bool normalizeNBSP) {
    std::string text(input);
    if (normalizeNBSP) text = platform::Text::replacingOccurrences(text, "\u00A0", " ");
    // Empty text gives one empty row, so an empty line still takes up a row in
    // synthesizeCaretRect().
    if (text.empty() || width(text, font) <= maxWidth) return {text};
    // Tokens: a word and the spaces after it (U+0020 only).
    std::vector<std::string> tokens;
    // The tokens joined together give back the text exactly. Leading spaces form a token of their
    // own. Comparing bytes with a space cannot split a UTF-8 character, since the bytes of longer
    // sequences are all 0x80 or above.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        while (j < text.size() && text[j] == ' ') ++j;
        tokens.emplace_back(text.substr(i, j - i));
        i = j;
    }
    std::vector<std::string> rows;
    std::string line;
    for (const auto& token : tokens) {
        if (line.empty()) {
            line = token;
        } else if (width(line + token, font) <= maxWidth) {
            line += token;
        } else {
            rows.push_back(line);
            line = token;
        }
        if (width(line, font) > maxWidth) {
            // One token wider than the row: break it by characters.
            std::string chunk;
            // Going by graphemes keeps combined characters whole. The first one is accepted even
            // if it is wider than the row, so no empty chunk is pushed.
            for (auto c : platform::Text::graphemes(line)) {
                if (!chunk.empty() && width(chunk + std::string(c), font) > maxWidth) {
                    rows.push_back(chunk);
                    chunk = std::string(c);
                } else {
                    chunk += c;
                }
            }
            // The last chunk stays open, so following words can still join its row.
            line = chunk;
        }
    }
    rows.push_back(line);
    return rows;
}

Rect synthesizeCaretRect(Rect f, std::string_view beforeCaret, const platform::Font& font, std::optional<double> lineHeightOverride,
                         bool normalizeNBSP) {
    const auto metrics = font.metrics();
    // The descender is negative below the baseline, so subtracting it adds: 11.6 and -3.2 give
    // 14.8, rounded up to 15.
    const double h = std::ceil(metrics.ascender - metrics.descender);
    // The override can only widen the step between rows; the caret itself stays h tall.
    const double s = lineHeightOverride ? std::max(h, *lineHeightOverride) : h;
    const double maxRow = std::max(f.size.width - 8, 1.0);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto nl = beforeCaret.find('\n', start);
        // Text that ends in a line break leaves an empty last line here, which puts the caret at
        // the start of a new row.
        if (nl == std::string_view::npos) {
            lines.push_back(beforeCaret.substr(start));
            break;
        }
        lines.push_back(beforeCaret.substr(start, nl - start));
        start = nl + 1;
    }
    std::size_t rowsAbove = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) rowsAbove += wrappedRows(lines[i], maxRow, font, normalizeNBSP).size();
    const auto lastRows = wrappedRows(lines.back(), maxRow, font, normalizeNBSP);
    // The caret's own row does not count as above it: two unwrapped lines give 1 + 0 rows.
    if (!lastRows.empty()) rowsAbove += lastRows.size() - 1;
    std::string lastRow = lastRows.empty() ? std::string() : lastRows.back();
    // A last row of white space and line breaks only counts as empty.
    if (platform::Text::trimmed(lastRow).empty()) lastRow.clear();
    const double w = lastRow.empty() ? 0 : width(lastRow, font) + 1;
    const bool multiLine = rowsAbove > 0 || f.size.height > 4 * s;
    // A field taller than four row steps is laid out from its top even when the caret is on the
    // first row; a lower one centres the caret. With h and s at 15, a field 24 high puts it 4.5 pt
    // down.
    const double y0 = multiLine ? f.minY() + s * static_cast<double>(rowsAbove) : f.minY() + (f.size.height - h) / 2;
    const double x = std::max(f.minX(), std::min(f.maxX() - 1, f.minX() + 4 + std::min(maxRow, w)));
    // Rows past the field's bottom are pinned to the last position that fits; the field's top wins
    // if the caret is taller than the field.
    const double y = std::max(f.minY(), std::min(f.maxY() - h, y0));
    return Rect::make(x, y, 0, h);
}

Rect calibratedCaretRect(Rect e, bool caretIsBogus, bool pixelResolved, double dx, double dy, double cursorWidth,
                         double detectedHeight) {
    // This is the condition caretNeedsPixelCalibration() reports, so the two must change together.
    // A detected height of 0 or less keeps the estimate's height.
    if (caretIsBogus && !pixelResolved)
        return Rect::make(e.minX() + dx, e.minY() + dy, cursorWidth, detectedHeight > 0 ? detectedHeight : e.size.height);
    return e;
}

bool shouldResolveEndOfTextCaretFromPixels(bool showingPlaceholder, platform::Range r, std::int64_t draftLength, bool hasOCRCaret) {
    // This differs from the blink rule below only in the location test. For a draft of 10, a caret
    // at 10 meets both, one at 12 only this rule, and one at 4 only the other.
    return !showingPlaceholder && !hasOCRCaret && draftLength > 0 && r.length == 0 && r.location >= draftLength;
}

bool shouldResolveBogusCaretFromBlinkDiff(bool showingPlaceholder, platform::Range r, std::int64_t draftLength, bool hasOCRCaret) {
    return !showingPlaceholder && !hasOCRCaret && draftLength > 0 && r.length == 0 && r.location <= draftLength;
}

bool withholdPopupForPixelCaret(bool isLoadingLabel, bool hostPaintsLoadingAtSynth) {
    // False only when both flags are set.
    return !(isLoadingLabel && hostPaintsLoadingAtSynth);
}

bool caretNeedsPixelCalibration(bool caretIsBogus, bool pixelResolved) { return caretIsBogus && !pixelResolved; }

}  // namespace veilo::GhostGeometry
