// Discord's composer (row 15) holds the user's markdown as typed and reports offsets that leave
// line breaks out. The smallest change that can be proved is written: the differing span, else
// the paragraph in place, else the whole field.
#include <algorithm>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;
using platform::Range;

namespace {



// Line feeds before a UTF-16 offset (a CRLF pair counts once, by its line feed).
std::int64_t lineFeedsBefore(std::string_view text, std::int64_t offset) {
    // The clamp lets callers pass an offset beyond the text; the count then covers all of it.
    const std::string_view before = Text::slice16(text, Range{0, std::clamp<std::int64_t>(offset, 0, u16(text))});
    return std::count(before.begin(), before.end(), '\n');
}

}  // namespace

// Turns an edit inside the paragraph into a span of the field: a paragraph at 10 and an edit range
// of {4, 3} give 14 to 17. A nullopt is no failure of the whole write, as runDiscordInPlace then
// tries the paragraph.
std::optional<DiscordSpan> discordMinimalSpan(std::string_view full, Range paragraph, const std::optional<MinimalEdit>& edit) {
    if (!edit) return std::nullopt;
    // A large edit is refused here and left to the paragraph tier. The removed text is measured in
    // UTF-16 units, the new text in characters.
    if (edit->range.length > maxEditUnits || characters(edit->replacement) > maxReplacementCharacters) return std::nullopt;
    const std::int64_t length = u16(full);
    std::int64_t start = paragraph.location + edit->range.location;
    std::int64_t end = start + edit->range.length;
    std::string replacement = edit->replacement;
    if (start < 0 || end > length) return std::nullopt;
    // Span edges never split a character.
    const auto boundaries = Text::graphemeBoundaries(full);
    // Grapheme boundaries come as byte offsets, while the span counts UTF-16 units. The converted
    // list stays in ascending order, which the two binary searches below depend on.
    std::vector<std::int64_t> units;
    units.reserve(boundaries.size());
    for (std::size_t b : boundaries) units.push_back(static_cast<std::int64_t>(Text::utf16Offset(full, b)));
    auto floorBoundary = [&units](std::int64_t at) {
        // upper_bound finds the first boundary after the offset, so the one before it is the last
        // at or below the offset. ceilBoundary is the mirror image and falls back to the field's
        // length.
        auto it = std::upper_bound(units.begin(), units.end(), at);
        return it == units.begin() ? 0 : *std::prev(it);
    };
    auto ceilBoundary = [&units, length](std::int64_t at) {
        auto it = std::lower_bound(units.begin(), units.end(), at);
        return it == units.end() ? length : *it;
    };
    // An empty span has no text that could be selected and checked. Inserting "x" at 1 in "abc"
    // becomes "xb" over {1, 1}; at 3, the end of the field, it becomes "cx" over {2, 1}.
    if (start == end) {
        // A pure insertion is widened by the character after it, else the one before.
        if (start < length) {
            const std::int64_t next = ceilBoundary(start + 1);
            replacement += std::string(Text::slice16(full, Range{start, next - start}));
            end = next;
        } else if (start >= 1) {
            const std::int64_t previous = floorBoundary(start - 1);
            replacement = std::string(Text::slice16(full, Range{previous, start - previous})) + replacement;
            start = previous;
        }
    } else {
        const std::int64_t snappedStart = floorBoundary(start);
        const std::int64_t snappedEnd = ceilBoundary(end);
        // The pieces gained by widening are added to the replacement, or they would be lost. If
        // the edit covers only the combining accent of an "e", the span grows to the whole
        // character and the "e" is put back in front.
        replacement = std::string(Text::slice16(full, Range{snappedStart, start - snappedStart})) + replacement +
                      std::string(Text::slice16(full, Range{end, snappedEnd - end}));
        start = snappedStart;
        end = snappedEnd;
    }
    const std::int64_t paragraphEnd = paragraph.end();
    // The span must stop short of the paragraph's end unless the paragraph closes the field. For a
    // paragraph of 0 to 5 in a field of 9, a span of 3 to 4 passes and 3 to 5 does not. A pure
    // deletion has an empty replacement and is refused too.
    if (end - start < 1 || end > length || replacement.empty() || !(end < paragraphEnd || paragraphEnd >= length)) return std::nullopt;
    return DiscordSpan{Range{start, end - start}, std::move(replacement)};
}

// Tries three ways of writing, from the smallest to the largest, each started only when the one
// before reports that it did not paste. The lambdas stand in reverse order because each tier
// captures the next one by value.
void ApplyDispatch::runDiscordInPlace(std::shared_ptr<ApplyTask> task, apply::DiscordInPlace record, ApplyTarget target) {
    if (!host.lock()) return;
    // The callbacks may run after this object is gone. The weak pointer lets closing notice that
    // before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    auto held = std::make_shared<SuppressedKeystrokes>(host);
    const platform::AXElement element = target.element;
    auto snapshot = environment_.snapshot;
    auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
    // Must be read before the first tier sends anything: didLand takes any difference from this
    // text as proof that a paste arrived, and the last tier checks its selection against it.
    const std::string s0 = fieldText();
    auto didLand = [fieldText, s0] { return fieldText() != s0; };
    // Handed to each keyboard sequence, so that a cancelled task or a changed target can stop it
    // between steps.
    auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
    const std::string full = record.fullText;
    auto spanFor = [element, full, didLand](std::int64_t start, std::int64_t length, std::string expected, std::int64_t drift) {
        KeySynthesizer::SpanSelection span;
        span.spanStart = start;
        span.spanLength = length;
        span.expected = std::move(expected);
        // The number of line feeds before the span is the first guess at how far the reported
        // offsets are off. A span at 12 with two line feeds before it would be reported at 10.
        span.guessedDrift = drift;
        span.setRange = [element](std::int64_t location, std::int64_t n) {
            platform::Accessibility::api()->setAttributeValue(element, "AXSelectedTextRange", platform::AXValue(Range{location, n}));
        };
        span.selectedText = [element] { return AX::copyAttribute<std::string>(element, "AXSelectedText").value_or(""); };
        // When the selection reads back as other text, the nearest occurrence of that text around
        // the intended start shows the real shift.
        span.driftProbe = [full, start](std::string_view read) { return KeySynthesizer::nearestOccurrenceDrift(full, start, read); };
        return span;
    };
    const std::string finalText = record.finalWithMarkdown;
    // The common end of all tiers: it releases the held keystrokes, logs and finishes the task.
    // The word "bailed" is compared below to choose the outcome, so renaming it at one call would
    // report a failed write as written.
    auto closing = [this, alive, held, record, finalText, task](std::string outcome) {
        if (!alive.lock()) return;
        held->release();
        controllerLog().log("applied paragraph replace via Discord %s (app=%s, +%ld chars)", outcome, record.appName, characters(finalText));
        finish(task, outcome == "bailed" ? ApplyOutcome::notWritten : ApplyOutcome::written);
    };

    const Range paragraph = record.paragraphRange;
    // Tier 3: the whole field, Command+A proved over the text read at the start.
    auto wholeField = [=, this] {
        auto rebuilt = reconstructedFieldReplacingParagraph(full, paragraph, finalText);
        if (!rebuilt) {
            closing("bailed");
            return;
        }
        // UTF-16 units that follow the new paragraph. For a rebuilt field of 20 units, a paragraph
        // at 5 and a final text of 7, this is 20 - 12 = 8.
        const std::int64_t after = u16(*rebuilt) - (paragraph.location + u16(finalText));
        // The caret walks back over the characters after the new paragraph.
        const std::int64_t walk = characters(Text::slice16(*rebuilt, Range{std::max<std::int64_t>(0, u16(*rebuilt) - after), after}));
        auto isEmpty = [element, fieldText] {
            // A composer that shows its placeholder counts as empty, even if the placeholder's
            // words are read as its text.
            return accessibility::AccessibilityReader::isShowingPlaceholder(element) || Text::trimmed(fieldText()).empty();
        };
        std::weak_ptr<KeySynthesizer> keys = keys_;
        auto restoreCaret = [keys, task, element, walk, holds](std::function<void()> then) {
            auto k = keys.lock();
            // The continuation runs even when the synthesizer is gone, so the sequence does not
            // hang without reaching closing.
            if (!k) return then();
            k->restoreCaretToParagraphEnd(task, 0, 0, element, KeySynthesizer::CaretRestoreSnap::leftWalk(walk), holds, std::move(then));
        };
        auto selectionCheck = [element, s0] {
            const std::string selected = AX::copyAttribute<std::string>(element, "AXSelectedText").value_or("");
            return KeySynthesizer::selectionCoversWholeField(selected, s0);
        };
        keys_->selectAllDeleteAndPaste(task, *rebuilt, fieldText, isEmpty, restoreCaret, holds,
                                       [closing](ReplaceResult result) {
                                           closing(result == ReplaceResult::pasted ? "whole-field ⌘A clear+paste" : "bailed");
                                       },
                                       selectionCheck);
    };
    // Tier 2: the paragraph in place.
    auto paragraphTier = [=, this] {
        const std::string expected = withoutBOM(record.paragraphText);
        // Without a range, a text to check the selection against or a text to paste, this tier
        // cannot prove its write, so it goes straight to the whole field.
        if (paragraph.length < 1 || expected.empty() || finalText.empty()) return wholeField();
        // Tells the synthesizer whether more text follows the paragraph, in which case the line
        // break after it has to survive.
        const bool trailingNewline = paragraph.end() < u16(full);
        keys_->inPlaceSpanPlainReplace(task, spanFor(paragraph.location, paragraph.length, expected, lineFeedsBefore(full, paragraph.location)),
                                       finalText, false, trailingNewline, didLand, holds, [=](bool pasted) {
                                           if (pasted) return closing("paragraph in-place");
                                           wholeField();
                                       });
    };
    // Tier 1: the minimal span.
    auto span = discordMinimalSpan(full, paragraph, record.edit);
    if (!span) return paragraphTier();
    // Taken from the text read for the record, not from the live field, so a selection that reads
    // differently shows that the offsets have shifted or the text has changed.
    const std::string expected = withoutBOM(Text::slice16(full, span->range));
    keys_->inPlaceSpanPlainReplace(task, spanFor(span->range.location, span->range.length, expected, lineFeedsBefore(full, span->range.location)),
                                   span->replacement, true, false, didLand, holds, [=](bool pasted) {
                                       if (pasted) return closing("minimal span");
                                       paragraphTier();
                                   });
}

}  // namespace marlow::insertion
