/*
 * Shortens, wraps and measures one popup row. compute() has the committed text shortened from the
 * front, appends the ghost text, lays both out as one string and reads the positions off the
 * resulting lines. The count of dropped units that comes with the shortened text lets shiftRange()
 * move the corrected ranges to match. Offsets are UTF-16 units, not bytes, and measuring needs a
 * current desktop.
 */
#include "Veilo/CandidatePopupTextLayout.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo::CandidatePopupTextLayout {

namespace {
constexpr std::string_view ellipsis = "\u2026";
platform::FontSystem& fonts() { return platform::Desktop::current()->fonts(); }
}  // namespace

double lineHeight(const platform::Font& font) {
    const auto m = font.metrics();
    // The descender is negative below the baseline: ascender 12 and descender -3 give 17.
    return std::ceil(m.ascender - m.descender + 2);
}

double lineWidth(std::string_view text, const platform::Font& font) { return text.empty() ? 0 : fonts().lineWidth(text, font); }

Shortened headTruncated(std::string_view text, double maxW, const platform::Font& font) {
    if (text.empty() || lineWidth(text, font) <= maxW) return {std::string(text), 0};
    const auto n = static_cast<std::int64_t>(platform::Text::utf16Length(text));
    // Not even the ellipsis fits, so nothing is shown and all units count as dropped.
    if (maxW < lineWidth(ellipsis, font)) return {"", n};
    // Drop whole characters from the front, one at a time, until "…" and the tail fit.
    const auto boundaries = platform::Text::graphemeBoundaries(text);
    // Starts at the second boundary because the whole text is already known to be too wide. Each
    // step measures again, so the first fit keeps the longest tail.
    for (std::size_t i = 1; i + 1 < boundaries.size(); ++i) {
        const std::string_view tail = text.substr(boundaries[i]);
        std::string candidate(ellipsis);
        candidate += tail;
        if (lineWidth(candidate, font) <= maxW)
            return {candidate, static_cast<std::int64_t>(platform::Text::utf16Length(text.substr(0, boundaries[i])))};
    }
    return {std::string(ellipsis), n};
}

Shortened displayCommittedWithShift(std::string_view committed, bool correction, double maxCommittedWidth, double maxLineWidth,
                                    const platform::Font& font) {
    if (committed.empty()) return {"", 0};
    // A corrected paragraph is shown whole.
    if (correction) return {std::string(committed), 0};
    return headTruncated(committed, std::min(maxLineWidth, maxCommittedWidth), font);
}

std::string displayCommitted(std::string_view committed, bool correction, double maxCommittedWidth, double maxLineWidth,
                             const platform::Font& font) {
    return displayCommittedWithShift(committed, correction, maxCommittedWidth, maxLineWidth, font).text;
}

// With 12 units dropped and 9 shown, the range at 10 of length 5 loses its first two units and
// becomes the range at 1 of length 3. Empty and negative ranges give none.
std::optional<platform::Range> shiftRange(platform::Range range, std::int64_t dropped, std::int64_t displayLength) {
    if (range.location < 0 || range.length <= 0 || displayLength <= 0) return std::nullopt;
    const std::int64_t end = range.end();
    if (dropped >= end) return std::nullopt;
    const std::int64_t start = std::max(range.location, dropped);
    // The "…" takes one unit at the front of a shortened text.
    const std::int64_t location = start - dropped + (dropped > 0 ? 1 : 0);
    if (location >= displayLength) return std::nullopt;
    const std::int64_t length = std::min(displayLength - location, end - start);
    if (length <= 0) return std::nullopt;
    return platform::Range{location, length};
}

std::vector<platform::Range> displayCorrectedRanges(const std::vector<platform::Range>& ranges, std::int64_t dropped,
                                                    std::int64_t displayLength) {
    std::vector<platform::Range> out;
    for (const auto& r : ranges)
        if (auto shifted = shiftRange(r, dropped, displayLength)) out.push_back(*shifted);
    return out;
}

Layout compute(std::string_view committed, std::string_view ghost, const platform::Font& font, bool correction,
               double maxCommittedWidth, double maxLineWidth) {
    const auto shown = displayCommittedWithShift(committed, correction, maxCommittedWidth, maxLineWidth, font);
    std::string text = shown.text;
    text += ghost;
    if (text.empty()) return Layout{};
    const auto c = static_cast<std::int64_t>(platform::Text::utf16Length(shown.text));
    const auto t = static_cast<std::int64_t>(platform::Text::utf16Length(text));
    // The wrapping width is kept at 1 or more, whatever limit the caller passes.
    const auto laid = fonts().layout(text, font, std::max(maxLineWidth, 1.0));
    Layout out;
    double widest = 0;
    for (const auto& line : laid.lines) widest = std::max(widest, line.width);
    const auto lines = std::max<std::size_t>(laid.lines.size(), 1);
    // The extra point leaves room beyond the rounded width of the widest line.
    out.size = platform::Size{std::ceil(widest) + 1, std::ceil(lineHeight(font) * static_cast<double>(lines))};
    if (laid.lines.empty()) {
        out.ghostStartX = 0;
        out.ghostEndX = out.size.width;
        return out;
    }
    const auto& last = laid.lines.back();
    if (!ghost.empty()) {
        out.ghostStartX = 0;
        for (const auto& line : laid.lines) {
            // The ghost text may begin on a wrapped line, so its x is taken from the first line
            // that contains its offset.
            if (line.contains(c)) {
                out.ghostStartX = line.xOffset(c);
                break;
            }
        }
    } else {
        // Without ghost text, start and end both lie at the end of the text.
        out.ghostStartX = last.xOffset(t);
    }
    out.ghostEndX = last.xOffset(t);
    // Line centres: the baseline measured up from the bottom of the box, plus half the glyph box.
    const auto m = font.metrics();
    const double mid = (m.ascender + m.descender) / 2;
    const double height = out.size.height;
    out.lastLineCenterY = mid + (height - last.origin.y);
    const double firstCenter = mid + (height - laid.lines.front().origin.y);
    // The middle of the block is the mean of the first and last line centres; for a single line
    // both values agree.
    out.blockCenterY = (firstCenter + out.lastLineCenterY) / 2;
    return out;
}

}  // namespace veilo::CandidatePopupTextLayout
