#include "MarlowCore/insertion/EditPlanning.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/foundation/Text.hpp"

namespace marlow::insertion {
namespace {

namespace Text = platform::Text;

// A text as UTF-16 units with a flag per offset (0 … length) telling whether a character
// (grapheme cluster) boundary falls there.
struct Units {
    std::u16string units;
    std::vector<bool> boundary;

    explicit Units(std::string_view text) : units(Text::toUTF16(text)), boundary(units.size() + 1, false) {
        Text::UTF16Index index{std::string(text)};
        for (auto byte : Text::graphemeBoundaries(text)) boundary[index.utf16Offset(byte)] = true;
        boundary[0] = true;
        boundary[units.size()] = true;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(units.size()); }
    std::string slice(std::int64_t from, std::int64_t to) const {
        return Text::toUTF8(std::u16string_view(units).substr(static_cast<std::size_t>(from),
                                                                static_cast<std::size_t>(to - from)));
    }
};

// A changed stretch in both texts: old [oldStart, oldEnd) becomes new [newStart, newEnd).
struct Span {
    std::int64_t oldStart, oldEnd, newStart, newEnd;
};

// Outside a span the two texts hold the same units, so a span can widen in step on both sides
// until both of its edges are character boundaries in both texts.
void widenToBoundaries(Span& span, const Units& a, const Units& b) {
    while (span.oldStart > 0 && span.newStart > 0 && !(a.boundary[span.oldStart] && b.boundary[span.newStart])) {
        --span.oldStart;
        --span.newStart;
    }
    while (span.oldEnd < a.size() && span.newEnd < b.size() && !(a.boundary[span.oldEnd] && b.boundary[span.newEnd])) {
        ++span.oldEnd;
        ++span.newEnd;
    }
}

MinimalEdit editOf(const Span& span, const Units& a, const Units& b) {
    return {{span.oldStart, span.oldEnd - span.oldStart}, b.slice(span.newStart, span.newEnd)};
}

std::optional<MinimalEdit> singleEdit(const Units& a, const Units& b) {
    const std::int64_t n = a.size(), m = b.size();
    std::int64_t p = 0;
    while (p < n && p < m && a.units[p] == b.units[p]) ++p;
    std::int64_t s = 0;
    if (n - p > 0)
        while (s < m - p && s < n - p && a.units[n - 1 - s] == b.units[m - 1 - s]) ++s;
    Span span{p, n - s, p, m - s};
    widenToBoundaries(span, a, b);
    if (span.oldEnd == span.oldStart && span.newEnd == span.newStart) return std::nullopt;
    return editOf(span, a, b);
}

std::vector<Text::ByteRange> graphemeRanges(std::string_view text) {
    std::vector<Text::ByteRange> out;
    auto bounds = Text::graphemeBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) out.push_back({bounds[i - 1], bounds[i] - bounds[i - 1]});
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || Text::nfc(a) == Text::nfc(b); }

}  // namespace

std::optional<MinimalEdit> minimalEdit(std::string_view original, std::string_view corrected) {
    return singleEdit(Units(original), Units(corrected));
}

std::vector<MinimalEdit> minimalEdits(std::string_view original, std::string_view corrected, std::int64_t minKeep) {
    const Units a(original), b(corrected);
    const std::int64_t n = a.size(), m = b.size();
    if (n == 0 && m == 0) return {};
    constexpr std::int64_t tableLimit = 2000;
    if (n > tableLimit || m > tableLimit) {
        auto one = singleEdit(a, b);
        return one ? std::vector<MinimalEdit>{*one} : std::vector<MinimalEdit>{};
    }

    // Longest common subsequence lengths of the suffixes, L[i][j] for old from i and new from j.
    const std::size_t width = static_cast<std::size_t>(m) + 1;
    std::vector<std::uint16_t> table((static_cast<std::size_t>(n) + 1) * width, 0);
    auto L = [&](std::int64_t i, std::int64_t j) -> std::uint16_t& {
        return table[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
    };
    for (std::int64_t i = n - 1; i >= 0; --i)
        for (std::int64_t j = m - 1; j >= 0; --j)
            L(i, j) = a.units[i] == b.units[j] ? static_cast<std::uint16_t>(L(i + 1, j + 1) + 1)
                                               : std::max(L(i + 1, j), L(i, j + 1));

    enum class Op : std::uint8_t { keep, insert, remove };
    std::vector<Op> ops;
    ops.reserve(static_cast<std::size_t>(n + m));
    {
        std::int64_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a.units[i] == b.units[j]) {
                ops.push_back(Op::keep);
                ++i, ++j;
            } else if (L(i + 1, j) < L(i, j + 1)) {
                ops.push_back(Op::insert);
                ++j;
            } else {
                ops.push_back(Op::remove);
                ++i;
            }
        }
        for (; i < n; ++i) ops.push_back(Op::remove);
        for (; j < m; ++j) ops.push_back(Op::insert);
    }

    // Keep runs of at least minKeep units anchor; every stretch between anchors is one changed span.
    std::vector<bool> anchored(ops.size(), false);
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k] != Op::keep) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < ops.size() && ops[end] == Op::keep) ++end;
        if (static_cast<std::int64_t>(end - k) >= minKeep) std::fill(anchored.begin() + k, anchored.begin() + end, true);
        k = end;
    }

    std::vector<Span> spans;
    std::int64_t i = 0, j = 0;
    std::optional<Span> open;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        if (anchored[k]) {
            if (open) spans.push_back(*open), open.reset();
            ++i, ++j;
            continue;
        }
        if (!open) open = Span{i, i, j, j};
        if (ops[k] != Op::insert) ++i;
        if (ops[k] != Op::remove) ++j;
        open->oldEnd = i;
        open->newEnd = j;
    }
    if (open) spans.push_back(*open);

    // Widen each span to character boundaries; spans that then meet become one.
    std::vector<Span> merged;
    for (auto span : spans) {
        widenToBoundaries(span, a, b);
        if (!merged.empty() && span.oldStart <= merged.back().oldEnd) {
            merged.back().oldEnd = std::max(merged.back().oldEnd, span.oldEnd);
            merged.back().newEnd = std::max(merged.back().newEnd, span.newEnd);
        } else {
            merged.push_back(span);
        }
    }

    std::vector<MinimalEdit> edits;
    for (const auto& span : merged) {
        auto edit = editOf(span, a, b);
        if (edit.range.length == 0 && edit.replacement.empty()) continue;
        edits.push_back(std::move(edit));
    }
    return edits;
}

std::int64_t savedEditCharacters(std::string_view original, std::string_view finalText) {
    std::int64_t saved = 0;
    for (const auto& edit : minimalEdits(original, finalText, 3))
        saved += std::max(edit.range.length, static_cast<std::int64_t>(Text::utf16Length(edit.replacement)));
    return saved;
}

CorrectionApplyPlan correctionApplyPlan(std::string_view original, const std::vector<engine::WritingIssue>& issues) {
    std::vector<const engine::WritingIssue*> ordered;
    for (const auto& issue : issues) ordered.push_back(&issue);
    auto location = [](const engine::WritingIssue* issue) { return issue->range ? issue->range->location : 0; };
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const auto* x, const auto* y) { return location(x) > location(y); });

    const Units analysed(original);
    std::u16string text = analysed.units;
    std::vector<platform::Range> applied;
    for (const auto* issue : ordered) {
        if (!issue->range) continue;
        const auto range = *issue->range;
        if (range.location < 0 || range.length < 0 || range.end() > static_cast<std::int64_t>(text.size())) continue;
        // A range end inside a UTF-16 pair would leave half a character behind.
        if (range.end() > analysed.size()) continue;
        auto splitsPair = [&](std::int64_t at) {
            return at > 0 && at < analysed.size() && (analysed.units[at] & 0xFC00) == 0xDC00 &&
                   (analysed.units[at - 1] & 0xFC00) == 0xD800;
        };
        if (splitsPair(range.location) || splitsPair(range.end())) continue;
        const bool overlaps = std::ranges::any_of(applied, [&](const platform::Range& done) {
            return range.location == done.location ||
                   (range.location < done.end() && done.location < range.end());
        });
        if (overlaps) continue;
        text.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                     Text::toUTF16(issue->replacement));
        applied.push_back(range);
    }
    return {Text::toUTF8(text), !issues.empty()};
}

CorrectionFieldEdit correctionFieldEdit(std::string_view correctedText, std::string_view ghost,
                                        std::string_view afterCaret) {
    std::string head = std::string(correctedText) + std::string(ghost);
    auto caret = static_cast<std::int64_t>(Text::utf16Length(head));
    return {head + std::string(afterCaret), caret};
}

std::optional<KeystrokeReplaceEdit> keystrokeReplaceEdit(std::string_view liveBefore, std::string_view analysedOriginal,
                                                         std::string_view correctedText, std::string_view ghost) {
    if (!canonicallyEqual(liveBefore, analysedOriginal)) return std::nullopt;
    const auto live = graphemeRanges(liveBefore);
    const auto corrected = graphemeRanges(correctedText);
    std::size_t prefix = 0;
    while (prefix < live.size() && prefix < corrected.size() &&
           canonicallyEqual(live[prefix].of(liveBefore), corrected[prefix].of(correctedText)))
        ++prefix;
    std::string toType(Text::dropFirstGraphemes(correctedText, prefix));
    toType += ghost;
    return KeystrokeReplaceEdit{static_cast<std::int64_t>(live.size() - prefix), std::move(toType)};
}

MinimalSpanEdit minimalSpanEdit(std::string_view live, std::string_view corrected) {
    const auto L = graphemeRanges(live);
    const auto C = graphemeRanges(corrected);
    std::size_t i = 0;
    while (i < L.size() && i < C.size() && L[i].of(live) == C[i].of(corrected)) ++i;
    std::size_t j = 0;
    while (j < L.size() - i && j < C.size() - i &&
           L[L.size() - 1 - j].of(live) == C[C.size() - 1 - j].of(corrected))
        ++j;
    const std::size_t liveEnd = L.size() - j;
    const std::size_t caretByte = liveEnd == 0 ? 0 : L[liveEnd - 1].end();
    const std::size_t typeFrom = i < C.size() ? C[i].location : corrected.size();
    const std::size_t typeTo = C.size() - j == 0 ? 0 : C[C.size() - j - 1].end();
    return {static_cast<std::int64_t>(Text::utf16Length(live.substr(0, caretByte))),
            static_cast<std::int64_t>(liveEnd - i),
            typeTo > typeFrom ? std::string(corrected.substr(typeFrom, typeTo - typeFrom)) : std::string()};
}

SelectAllRetypeSelection selectAllRetypeSelection(std::int64_t paragraphStart, std::int64_t paragraphLength,
                                                  std::int64_t caret, std::int64_t fieldLength) {
    if (paragraphLength == 0) return SelectAllRetypeSelection::none();
    if (paragraphStart == 0 && caret == fieldLength) return SelectAllRetypeSelection::selectAll();
    return SelectAllRetypeSelection::paragraph(std::max<std::int64_t>(0, paragraphStart + paragraphLength - caret),
                                               paragraphLength);
}

bool spanBoundarySafe(std::int64_t spanEnd, std::int64_t paragraphEnd, std::int64_t fieldLength) {
    return spanEnd < paragraphEnd || paragraphEnd >= fieldLength;
}

std::string caretParagraph(std::string_view text) {
    // A line break is always a character of its own ("\r\n" being one), so testing each
    // character's first scalar finds them all.
    std::size_t start = 0;
    Text::forEachGrapheme(text, [&](std::string_view g, std::size_t offset) {
        if (Text::isNewline(g)) start = offset + g.size();
        return true;
    });
    return std::string(text.substr(start));
}

namespace {

// The paragraph's pieces before and after the caret, the caret clamped into the paragraph.
struct ParagraphCaretSplit {
    std::string_view paragraph, before, after;
};

ParagraphCaretSplit paragraphAroundCaret(std::string_view fullText, std::int64_t caretUTF16, platform::Range paragraphRange) {
    const Text::UTF16Index index{std::string(fullText)};
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    const std::int64_t start = std::clamp<std::int64_t>(paragraphRange.location, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(paragraphRange.end(), start, length);
    const std::int64_t caret = std::clamp(caretUTF16, start, end);
    const auto byteAt = [&](std::int64_t units) { return index.byteOffset(static_cast<std::size_t>(units)); };
    const std::size_t s = byteAt(start), c = byteAt(caret), e = byteAt(end);
    return {fullText.substr(s, e - s), fullText.substr(s, c - s), fullText.substr(c, e - c)};
}

std::int64_t keyCount(std::string_view text) { return static_cast<std::int64_t>(Text::graphemeCount(text)); }

}  // namespace

ParagraphReplaceKeystrokes paragraphReplaceKeystrokes(std::string_view fullText, std::int64_t caretUTF16,
                                                      platform::Range paragraphRange, bool moveToParagraphEnd) {
    const auto split = paragraphAroundCaret(fullText, caretUTF16, paragraphRange);
    return {moveToParagraphEnd ? keyCount(split.after) : 0, keyCount(split.paragraph)};
}

std::int64_t paragraphDeleteCount(std::string_view fullText, std::int64_t caretUTF16, platform::Range paragraphRange) {
    const auto split = paragraphAroundCaret(fullText, caretUTF16, paragraphRange);
    bool realTextAfter = false;
    Text::forEachGrapheme(split.after, [&](std::string_view g, std::size_t) {
        realTextAfter = !Text::isWhitespace(g) && !Text::isPunctuation(g) && !Text::isSymbol(g);
        return !realTextAfter;
    });
    return keyCount(realTextAfter ? split.before : split.paragraph);
}

}  // namespace marlow::insertion
