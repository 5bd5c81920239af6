/*
 * Narrows the text around the caret to the draft or paragraph a suggestion works on, and finds the
 * range of the field a rewrite replaces. Paragraphs are cut by paragraphOf, which goes through
 * ParagraphDraftSnapshot, so both split text the same way. Where that paragraph is blank, the
 * chat, completion and rephrase functions try snappedTrailingBlankLineOvershoot and keep their
 * first answer if it declines. Nothing is stored between calls.
 */
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"

#include <cstdlib>

#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::engine::ParagraphSuggestionPolicy {

namespace Text = platform::Text;

namespace {

bool isBlank(std::string_view text) { return Text::trimmed(text).empty(); }

// Each of these breaks is a single UTF-16 unit outside the surrogate range, so callers can scan
// unit by unit without splitting a character.
bool isBreakUnit(char16_t u) { return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029; }

}  // namespace

std::string paragraphOf(std::string_view text) { return ParagraphDraftSnapshot::beforeCaretOnly(text).paragraphText; }

// Needs a break on both sides of the caret: before "Hello\n\n" and after "\nBye" give "Hello".
// With "Bye" after the caret the result is empty, because the caret then stands at the start of a
// real paragraph.
std::optional<std::string> snappedTrailingBlankLineOvershoot(std::string_view beforeCaret, std::string_view afterCaret,
                                                             std::optional<std::string_view> bundleID) {
    if (!context::AppContextRegistry::profile(bundleID).paragraph.snapTrailingBlankLineOvershoot) return std::nullopt;
    if (afterCaret.empty() || !Text::isNewline(Text::prefixGraphemes(afterCaret, 1))) return std::nullopt;
    // Trailing line-break characters, counted by scalar so that CR LF counts as two.
    const std::u16string units = Text::toUTF16(beforeCaret);
    std::size_t end = units.size();
    while (end > 0 && isBreakUnit(units[end - 1])) --end;
    if (end == units.size()) return std::nullopt;
    std::string remainder = Text::toUTF8(std::u16string_view(units).substr(0, end));
    // "Hello\n  \n" is cut to "Hello\n  ", whose last paragraph is only spaces, so snapping there
    // would gain no text to work on.
    if (isBlank(paragraphOf(remainder))) return std::nullopt;
    return remainder;
}

std::optional<DocumentInput> documentContinuationInput(const accessibility::CaretRead& read) {
    const std::string draft = read.completionDraft();
    std::string after = read.after;
    // The draft may run past the caret. Its extra units are dropped from the front of the after
    // text so that they do not appear twice: before "Hel", draft "Hello" and after "lo there" give
    // n = 2 and leave " there".
    const auto n = std::int64_t(Text::utf16Length(draft)) - std::int64_t(Text::utf16Length(read.before));
    if (n > 0) after = std::string(Text::slice16(after, std::min<std::size_t>(std::size_t(n), Text::utf16Length(after)),
                                                 Text::utf16Length(after)));
    std::string paragraph = paragraphOf(draft);
    if (isBlank(paragraph)) return std::nullopt;
    // The paragraph is the tail of the draft, so subtracting byte sizes leaves what precedes it,
    // final line break included.
    std::string context = draft.substr(0, draft.size() - paragraph.size()) + after;
    return DocumentInput{std::move(paragraph), std::move(context)};
}

std::string documentBackgroundContext(std::string_view providerContext, std::string_view fallback, bool hasProvider) {
    if (hasProvider && !isBlank(providerContext)) return std::string(providerContext);
    return std::string(fallback);
}

// Snaps only when the last paragraph is blank, and returns the whole draft with its earlier
// paragraphs, not just the last one.
std::string chatCompletionDraft(const accessibility::CaretRead& read) {
    std::string draft = read.completionDraft();
    if (isBlank(paragraphOf(draft))) {
        if (auto snapped = snappedTrailingBlankLineOvershoot(draft, read.after, read.bundleID)) return *snapped;
    }
    return draft;
}

bool shouldSkipBlankContinuation(std::string_view beforeCaret, bool isProactive) {
    if (isProactive) return false;
    return isBlank(paragraphOf(beforeCaret));
}

std::string completionParagraph(std::string_view text) { return paragraphOf(text); }

std::string completionParagraphForElectronOvershoot(std::string_view beforeCaret, std::string_view afterCaret,
                                                    std::optional<std::string_view> bundleID) {
    std::string paragraph = paragraphOf(beforeCaret);
    if (isBlank(paragraph)) {
        if (auto snapped = snappedTrailingBlankLineOvershoot(beforeCaret, afterCaret, bundleID))
            return paragraphOf(*snapped);
    }
    return paragraph;
}

std::string rephraseParagraph(const ParagraphDraftSnapshot& snapshot, std::optional<std::string_view> bundleID) {
    if (isBlank(snapshot.paragraphText)) {
        if (auto snapped = snappedTrailingBlankLineOvershoot(snapshot.beforeCaret, snapshot.afterCaret, bundleID))
            return paragraphOf(*snapped);
    }
    return snapshot.paragraphText;
}

// The snapped text is a prefix of the text before the caret, so its length is the corrected caret
// offset. For "Hello\n" before and "\nBye" after, the caret moves to 5 and the range is {0, 5}.
// The minimum matters because a snapshot can be given a before text longer than its full text.
std::optional<platform::Range> replacementRangeForElectronOvershoot(const ParagraphDraftSnapshot& snapshot,
                                                                    std::optional<std::string_view> bundleID) {
    auto snapped = snappedTrailingBlankLineOvershoot(snapshot.beforeCaret, snapshot.afterCaret, bundleID);
    if (!snapped) return std::nullopt;
    const auto caret = std::min<std::int64_t>(std::int64_t(Text::utf16Length(*snapped)),
                                              std::int64_t(Text::utf16Length(snapshot.fullText)));
    return ParagraphDraftSnapshot::paragraphRangeAround(snapshot.fullText, caret);
}

// Splits off the leading U+FFFC object replacement characters, which stand for embedded objects.
// The two lengths add up to the given one: {4, 6} with two such characters at its start gives
// chrome {4, 2} and inner {6, 4}.
ChromeSplit blockChromeSplit(platform::Range paragraphRange, std::string_view text) {
    const std::u16string units = Text::toUTF16(text);
    const std::int64_t end = std::min<std::int64_t>(paragraphRange.location + paragraphRange.length, std::int64_t(units.size()));
    std::int64_t i = paragraphRange.location;
    while (i >= 0 && i < end && units[std::size_t(i)] == 0xFFFC) ++i;
    const std::int64_t chrome = i - paragraphRange.location;
    return {{paragraphRange.location, chrome}, {i, paragraphRange.length - chrome}};
}

// Finds the line to replace by its content, accepting a restatement in either direction. Among
// several matches the one whose start is nearest the caret wins, and a tie keeps the earlier:
// starts 0 and 20 with the caret at 25 give distances 25 and 5, so the second is chosen.
std::optional<platform::Range> replacementRangeMatchingAnalyzedParagraph(const ParagraphDraftSnapshot& snapshot,
                                                                         std::string_view analyzedParagraph) {
    const std::string target(Text::trimmed(analyzedParagraph));
    if (target.empty()) return std::nullopt;
    const std::u16string units = Text::toUTF16(snapshot.fullText);
    std::optional<platform::Range> best;
    std::int64_t bestDistance = 0;
    std::size_t start = 0;
    while (start <= units.size()) {
        std::size_t end = start;
        while (end < units.size() && !isBreakUnit(units[end])) ++end;
        // CR LF yields an empty line between its two units, which the check on the trimmed text
        // skips.
        const std::string line = Text::toUTF8(std::u16string_view(units).substr(start, end - start));
        const std::string trimmed(Text::trimmed(line));
        if (!trimmed.empty() && (SuggestionEngine::paragraphRestates(trimmed, target) ||
                                 SuggestionEngine::paragraphRestates(target, trimmed))) {
            const std::int64_t distance = std::llabs(std::int64_t(start) - snapshot.caretUTF16);
            if (!best || distance < bestDistance) {
                best = platform::Range{std::int64_t(start), std::int64_t(end - start)};
                bestDistance = distance;
            }
        }
        if (end >= units.size()) break;
        start = end + 1;
    }
    return best;
}

bool paragraphBeforeCaretEndsAtCompletionBoundary(const ParagraphDraftSnapshot& snapshot) {
    const std::string before = snapshot.beforeCaretParagraph();
    if (!before.empty() && Text::isWhitespace(Text::suffixGraphemes(before, 1))) return true;
    // The paragraph holds no break, so a caret just after a line feed can only be recognised from
    // the full text before it.
    return snapshot.beforeCaret.ends_with("\n");
}

// Fills the read with the caret's paragraph alone, so text in neighbouring paragraphs does not
// count as text around the caret.
bool isMidParagraphEdit(const ParagraphDraftSnapshot& snapshot, std::optional<std::string_view> bundleID,
                        std::optional<std::string_view> host) {
    accessibility::CaretRead read;
    read.before = snapshot.beforeCaretParagraph();
    read.after = snapshot.afterCaretParagraph();
    if (bundleID) read.bundleID = std::string(*bundleID);
    if (host) read.host = std::string(*host);
    return read.isMidParagraphEdit();
}

}  // namespace marlow::engine::ParagraphSuggestionPolicy
