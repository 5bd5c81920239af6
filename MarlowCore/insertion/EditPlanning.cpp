/*
 * Works out the texts, ranges and key counts needed to put a correction into a field, without
 * touching the field itself. Offsets that index text are UTF-16 units, while deletions and caret
 * steps made by keys are counted in graphemes, so the two must not be mixed. Some functions give a
 * whole new text, others the smallest stretch to delete and retype, and the paragraph functions
 * count keys around a caret. No state is kept between calls: each result holds only for the text
 * passed in.
 */
#include "MarlowCore/insertion/EditPlanning.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/foundation/Text.hpp"

namespace marlow::insertion {
namespace {

namespace Text = platform::Text;

// Each neighbouring pair of boundaries makes one byte range: boundaries 0, 1, 3 give (0, 1) and
// (1, 2). Fewer than two boundaries give no ranges.
std::vector<Text::ByteRange> graphemeRanges(std::string_view text) {
    std::vector<Text::ByteRange> out;
    auto bounds = Text::graphemeBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) out.push_back({bounds[i - 1], bounds[i] - bounds[i - 1]});
    return out;
}

// An accented letter matches whether it is one scalar or a base letter plus a combining mark.
// Identical bytes skip the normalisation.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || Text::nfc(a) == Text::nfc(b); }

}  // namespace

// Each edit counts the larger of what it removes and what it puts in: 3 units replaced by 5 count
// 5, and 4 units deleted count 4.
std::int64_t savedEditCharacters(std::string_view original, std::string_view finalText) {
    std::int64_t saved = 0;
    for (const auto& edit : minimalEdits(original, finalText, 3))
        saved += std::max(edit.range.length, static_cast<std::int64_t>(Text::utf16Length(edit.replacement)));
    return saved;
}

CorrectionApplyPlan correctionApplyPlan(std::string_view original, const std::vector<engine::WritingIssue>& issues) {
    std::vector<const engine::WritingIssue*> ordered;
    for (const auto& issue : issues) ordered.push_back(&issue);
    // An issue without a range sorts as if at 0 only to give the comparison a value; the loop
    // below skips it.
    auto location = [](const engine::WritingIssue* issue) { return issue->range ? issue->range->location : 0; };
    auto inserts = [](const engine::WritingIssue* issue) { return issue->range && issue->range->length == 0; };
    // From the end towards the start, so that every range still means the analysed text. Where an
    // insertion and a replacement start at one offset, the replacement goes first and the insertion
    // then lands before it: the other way round the replacement would take in what was inserted.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto* x, const auto* y) {
        if (location(x) != location(y)) return location(x) > location(y);
        return !inserts(x) && inserts(y);
    });

    const std::u16string analysed = Text::toUTF16(original);
    const auto analysedLength = static_cast<std::int64_t>(analysed.size());
    std::u16string text = analysed;
    std::vector<platform::Range> applied;
    for (const auto* issue : ordered) {
        if (!issue->range) continue;
        const auto range = *issue->range;
        if (range.location < 0 || range.length < 0 || range.end() > static_cast<std::int64_t>(text.size())) continue;
        // A range end inside a UTF-16 pair would leave half a character behind.
        if (range.end() > analysedLength) continue;
        // True when the offset falls between the two halves of a surrogate pair. It looks at the
        // analysed text, since the ranges refer to that and not to the partly edited copy.
        auto splitsPair = [&](std::int64_t at) {
            return at > 0 && at < analysedLength && (analysed[at] & 0xFC00) == 0xDC00 &&
                   (analysed[at - 1] & 0xFC00) == 0xD800;
        };
        if (splitsPair(range.location) || splitsPair(range.end())) continue;
        // Ranges are half-open, so [2, 5) and [5, 7) can both be applied. Of two replacements with
        // the same start the one listed first wins, and an insertion strictly inside a
        // replacement, being applied earlier, keeps that replacement out.
        const bool overlaps = std::ranges::any_of(applied, [&](const platform::Range& done) {
            return range.location < done.end() && done.location < range.end();
        });
        if (overlaps) continue;
        text.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                     Text::toUTF16(issue->replacement));
        applied.push_back(range);
    }
    return {Text::toUTF8(text), !issues.empty()};
}

// The caret lands after the ghost and before the old tail: "Hello" with " all" puts it at 9.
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

// Trims the common start and end, leaving a caret offset, a number of graphemes to delete back
// from it and the text to type. "teh cat" to "the cat" gives 3, 2 and "he". Graphemes are compared
// byte for byte here, so a differently composed accent counts as a change.
MinimalSpanEdit minimalSpanEdit(std::string_view live, std::string_view corrected) {
    const auto L = graphemeRanges(live);
    const auto C = graphemeRanges(corrected);
    std::size_t i = 0;
    while (i < L.size() && i < C.size() && L[i].of(live) == C[i].of(corrected)) ++i;
    std::size_t j = 0;
    // The common end may use only what the common start left over. For "aa" to "aaa" it would
    // otherwise count the same letters twice, and liveEnd - i would drop below zero.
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

// Selecting everything is chosen only when the paragraph opens the field and the caret is at the
// field's end. Otherwise the first number is the distance from caret to paragraph end: start 10,
// length 20, caret 25 give 5 and 20.
SelectAllRetypeSelection selectAllRetypeSelection(std::int64_t paragraphStart, std::int64_t paragraphLength,
                                                  std::int64_t caret, std::int64_t fieldLength) {
    if (paragraphLength == 0) return SelectAllRetypeSelection::none();
    if (paragraphStart == 0 && caret == fieldLength) return SelectAllRetypeSelection::selectAll();
    return SelectAllRetypeSelection::paragraph(std::max<std::int64_t>(0, paragraphStart + paragraphLength - caret),
                                               paragraphLength);
}

// False only when the span reaches the paragraph's end and more text follows it: with both ends at
// 10, a field of 30 gives false and a field of 10 gives true.
bool spanBoundarySafe(std::int64_t spanEnd, std::int64_t paragraphEnd, std::int64_t fieldLength) {
    return spanEnd < paragraphEnd || paragraphEnd >= fieldLength;
}

// The last line break wins, so text ending in one gives an empty paragraph and text without any
// comes back whole.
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
    // Views into the caller's text, valid only as long as that text lives.
    std::string_view paragraph, before, after;
};

ParagraphCaretSplit paragraphAroundCaret(std::string_view fullText, std::int64_t caretUTF16, platform::Range paragraphRange) {
    const Text::UTF16Index index{std::string(fullText)};
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    // The order matters: the end is held at or after the clamped start, and the caret between
    // both, so none of the lengths below can go negative.
    const std::int64_t start = std::clamp<std::int64_t>(paragraphRange.location, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(paragraphRange.end(), start, length);
    const std::int64_t caret = std::clamp(caretUTF16, start, end);
    const auto byteAt = [&](std::int64_t units) { return index.byteOffset(static_cast<std::size_t>(units)); };
    const std::size_t s = byteAt(start), c = byteAt(caret), e = byteAt(end);
    return {fullText.substr(s, e - s), fullText.substr(s, c - s), fullText.substr(c, e - c)};
}

std::int64_t keyCount(std::string_view text) { return static_cast<std::int64_t>(Text::graphemeCount(text)); }

}  // namespace

// With six letters and the caret after the fourth, the counts are 2 steps to the end and 6
// deletions. Without the move the first is 0, but the second still covers the whole paragraph.
ParagraphReplaceKeystrokes paragraphReplaceKeystrokes(std::string_view fullText, std::int64_t caretUTF16,
                                                      platform::Range paragraphRange, bool moveToParagraphEnd) {
    const auto split = paragraphAroundCaret(fullText, caretUTF16, paragraphRange);
    return {moveToParagraphEnd ? keyCount(split.after) : 0, keyCount(split.paragraph)};
}

// Spaces, punctuation and symbols after the caret count as part of what is replaced; anything else
// there limits the count to the text before it. With the caret after "see you", a following "!"
// gives 8 and a following " soon" gives 7.
std::int64_t paragraphDeleteCount(std::string_view fullText, std::int64_t caretUTF16, platform::Range paragraphRange) {
    const auto split = paragraphAroundCaret(fullText, caretUTF16, paragraphRange);
    bool realTextAfter = false;
    Text::forEachGrapheme(split.after, [&](std::string_view g, std::size_t) {
        realTextAfter = !Text::isWhitespace(g) && !Text::isPunctuation(g) && !Text::isSymbol(g);
        // Stops at the first real character, so a later mark cannot reset the flag.
        return !realTextAfter;
    });
    return keyCount(realTextAfter ? split.before : split.paragraph);
}

}  // namespace marlow::insertion
