// Slack and Signal (rows 10, 11 and 12): the words that differ are patched in place in the span's
// own formatting; otherwise the whole field's copy is rebuilt around the new paragraph. Slack's
// surgical strategy pastes only over a candidate range that reads back as the paragraph.
#include <algorithm>

#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/SignalRichText.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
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


// The budget counts characters, not UTF-16 units, and both edges of a Signal span draw on it:
// three characters taken in front leave five for the back.
constexpr int widenBudget = 8;
// Each candidate gets 25 ms between setting the selection and reading it back, so five wrong
// candidates cost about 125 ms before the task gives up.
constexpr platform::Seconds candidateWait{0.025};
constexpr std::size_t surgicalLogCharacters = 16;

// The first scalar is enough for a CR LF pair too, since the two form one grapheme cluster. An
// empty cluster is no line break.
bool isLineBreak(std::string_view cluster) {
    return !cluster.empty() && Text::isNewline(Text::firstScalar(cluster));
}

}  // namespace

// Turns an edit given relative to the paragraph into a non-empty span of the whole field, in
// UTF-16 units, and folds into the replacement whatever the span takes in beyond the edit. A null
// result is not a failure: runChromiumRich then takes the whole-field route. A deletion on
// character boundaries leaves an empty replacement and so goes that way too.
std::optional<PlannedSpan> planRichSpan(const RichSpanInputs& in) {
    if (!in.edit || in.edit->range.length > maxEditUnits || characters(in.edit->replacement) > maxReplacementCharacters) return std::nullopt;
    const std::string_view full = in.fullText;
    const std::int64_t length = u16(full);
    // Slack's edit offsets count from the text behind the list marker, Signal's from the start of
    // the paragraph. With a paragraph at 10, a marker of 2 units and an edit at 3, the span starts
    // at 15 for Slack and at 13 for Signal.
    std::int64_t start = in.paragraph.location + in.edit->range.location + (in.signal ? 0 : in.listMarkerLength);
    std::int64_t end = start + in.edit->range.length;
    std::string replacement = in.edit->replacement;
    if (start < 0 || end > length) return std::nullopt;

    // Span edges fall on character boundaries.
    std::vector<std::int64_t> bounds;
    for (std::size_t b : Text::graphemeBoundaries(full)) bounds.push_back(static_cast<std::int64_t>(Text::utf16Offset(full, b)));
    // Gives the last boundary at or before the position, so a position already on a boundary is
    // returned unchanged. To step back a whole character, pass the position minus one.
    auto floorBound = [&bounds](std::int64_t at) {
        auto it = std::upper_bound(bounds.begin(), bounds.end(), at);
        return it == bounds.begin() ? 0 : *std::prev(it);
    };
    // The mirror image: the first boundary at or after the position, or the field's length when
    // there is none. Passing the position plus one steps forward a whole character.
    auto ceilBound = [&bounds, length](std::int64_t at) {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), at);
        return it == bounds.end() ? length : *it;
    };
    auto cluster = [full](std::int64_t from, std::int64_t to) { return std::string(Text::slice16(full, Range{from, to - from})); };

    // An insertion has nothing to select, so it borrows a neighbouring character and puts it back
    // through the replacement. Inserting X at 1 in "ab" becomes replacing "b" with "Xb"; inserting
    // it at 2, the end, becomes replacing "b" with "bX". An empty field has no neighbour, and its
    // zero-length span is turned down below.
    if (start == end) {
        if (start < length) {
            const std::int64_t next = ceilBound(start + 1);
            replacement += cluster(start, next);
            end = next;
        } else if (start > 0) {
            const std::int64_t previous = floorBound(start - 1);
            replacement = cluster(previous, start) + replacement;
            start = previous;
        }
    } else {
        const std::int64_t s = floorBound(start);
        const std::int64_t e = ceilBound(end);
        // Must be built before start and end move, because it restores the parts of characters
        // that rounding outwards swallowed. If "e" and a combining accent sit at 4 to 6 and the
        // edit covers 5 to 6, the span grows to 4 to 6 and the "e" goes back in front.
        replacement = cluster(s, start) + replacement + cluster(end, e);
        start = s;
        end = e;
    }

    if (in.signal) {
        // Signal trims white space at the edges of a paste: widen over the field's characters until
        // the replacement no longer starts (ends) with white space, never across a line break.
        int budget = widenBudget;
        auto startsWithSpace = [&replacement] {
            return !replacement.empty() && Text::isWhitespace(Text::firstScalar(replacement));
        };
        auto endsWithSpace = [&replacement] {
            if (replacement.empty()) return false;
            const auto last = Text::suffixGraphemes(replacement, 1);
            return Text::isWhitespace(Text::firstScalar(last));
        };
        // In "ab cd", replacing "cd" (3 to 5) with " x" first takes the space at 2, which still
        // leaves white space in front, then the "b" at 1. The span ends up as 1 to 5 with the
        // replacement "b  x", and 6 of the budget is left.
        while (budget > 0 && startsWithSpace() && start > 0) {
            const std::int64_t previous = floorBound(start - 1);
            const std::string c = cluster(previous, start);
            if (isLineBreak(c)) break;
            replacement = c + replacement;
            start = previous;
            --budget;
        }
        // The front edge is widened first, so the back edge gets what remains of the budget.
        if (budget > 0) {
            while (budget > 0 && endsWithSpace() && end < length) {
                const std::int64_t next = ceilBound(end + 1);
                const std::string c = cluster(end, next);
                if (isLineBreak(c)) break;
                replacement += c;
                end = next;
                --budget;
            }
        }
    } else if (in.listMarkerLength >= 1 && in.edit->range.location == 0 && in.edit->range.length == in.bodyLength) {
        // Slack: a whole list-item body goes through the whole-field replace.
        return std::nullopt;
    }

    const std::int64_t paragraphEnd = in.paragraph.end();
    if (end - start < 1 || end > length || replacement.empty()) return std::nullopt;
    // A span that touches the end of a paragraph with more text after it is left to the
    // whole-field route. In "hello\nworld" an edit of 3 to 5 in the first paragraph is turned
    // down, while one reaching 11, the end of the field, is kept.
    if (end >= paragraphEnd && paragraphEnd < length) return std::nullopt;

    PlannedSpan out;
    out.range = Range{start, end - start};
    // Read after all widening, so it is the text under the final range and not under the original
    // edit.
    out.expected = withoutBOM(Text::slice16(full, out.range));
    out.replacement = std::move(replacement);
    // Counted up to the widened start. For Signal the count itself is the guess, so two line feeds
    // before the span give 2; for Slack it depends on whether the offsets leave newlines out.
    const std::int64_t newlines = lineFeedCharacters(Text::slice16(full, Range{0, start}));
    out.guessedDrift = in.signal ? newlines : KeySynthesizer::spanSelectDrift(newlines, in.offsetExcludesNewlines);
    return out;
}

// Reads the field once as a baseline, then tries the in-place patch if planRichSpan finds a span,
// and the whole-field replace if it finds none or the patch gives up. Both routes end in closing,
// which releases the held keystrokes and finishes the task.
void ApplyDispatch::runChromiumRich(std::shared_ptr<ApplyTask> task, ChromiumRich record, ApplyTarget target) {
    if (!host.lock()) return;
    std::weak_ptr<bool> alive = alive_;
    auto held = std::make_shared<SuppressedKeystrokes>(host);
    const platform::AXElement element = target.element;
    // The snapshot function is copied out of the environment, so the landing test can run later
    // without touching this object.
    auto snapshot = environment_.snapshot;
    auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
    const std::string s0 = fieldText();
    // Any difference from the baseline counts as landed. Both routes share this test and the same
    // baseline.
    auto didLand = [fieldText, s0] { return fieldText() != s0; };
    auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };

    auto closing = [this, alive, held, record, task](bool pasted, bool inPlace) {
        if (!alive.lock()) return;
        held->release();
        if (pasted && record.signal) {
            controllerLog().log("applied paragraph replace via Signal web-custom-data (in-place=%d, app=%s, +%ld chars)", inPlace ? 1 : 0,
                                record.appName, characters(record.finalText));
        }
        finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
    };

    auto wholeField = [=, this] {
        KeySynthesizer::RichReplaceRequest request;
        request.plainFallback = record.finalText;
        std::weak_ptr<KeySynthesizer> keys = keys_;
        const Range paragraph = record.paragraph;
        const std::int64_t finalLength = u16(record.finalText);
        request.restoreCaret = [keys, task, element, paragraph, finalLength, holds](std::function<void()> then) {
            auto k = keys.lock();
            // If the synthesizer is gone the caret stays where it is, but the continuation must
            // still run or the replace would never reach its end.
            if (!k) return then();
            k->restoreCaretToParagraphEnd(task, paragraph.location, finalLength, element, KeySynthesizer::CaretRestoreSnap::ctrlE(), holds,
                                          std::move(then));
        };
        const bool signal = record.signal;
        const std::string original = record.paragraphText;
        const std::string finalText = record.finalText;
        const std::vector<std::string> images = record.imageTexts;
        request.makePayload = [signal, original, finalText, images](const std::optional<platform::PasteboardBytes>& copied)
            -> std::optional<KeySynthesizer::WebPayload> {
            if (!copied) return std::nullopt;
            const std::span<const std::uint8_t> bytes(*copied);
            auto data = signal ? richtext::SignalRichText::replacedWebCustomData(bytes, original, finalText)
                               : richtext::SlackRichText::replacedWebCustomData(bytes, original, finalText, images);
            if (!data) return std::nullopt;
            return KeySynthesizer::WebPayload{platform::PasteboardBytes(data->begin(), data->end()), std::nullopt};
        };
        request.didLand = didLand;
        keys_->slackRichReplace(task, std::move(request), holds, [closing](bool pasted) { closing(pasted, false); });
    };

    RichSpanInputs in;
    in.fullText = record.fullText;
    in.paragraph = record.paragraph;
    in.edit = record.edit;
    in.signal = record.signal;
    in.listMarkerLength = record.listMarkerLength;
    // Measured in UTF-16 units because planRichSpan compares it with the edit's length to
    // recognise a wholly replaced list item.
    in.bodyLength = u16(record.paragraphWithoutMarker);
    in.offsetExcludesNewlines = record.offsetExcludesNewlines;
    auto span = planRichSpan(in);
    if (!span) return wholeField();

    KeySynthesizer::SpanSelection selection;
    selection.spanStart = span->range.location;
    selection.spanLength = span->range.length;
    selection.expected = span->expected;
    selection.guessedDrift = span->guessedDrift;
    selection.setRange = [element](std::int64_t location, std::int64_t n) {
        platform::Accessibility::api()->setAttributeValue(element, "AXSelectedTextRange", platform::AXValue(Range{location, n}));
    };
    selection.selectedText = [element] { return AX::copyAttribute<std::string>(element, "AXSelectedText").value_or(""); };
    const std::string full = record.fullText;
    const std::int64_t spanStart = span->range.location;
    // The probe works on the recorded text and the planned start, not on a fresh read of the
    // field, so it judges a wrong selection against the text the span was planned from.
    selection.driftProbe = [full, spanStart](std::string_view read) { return KeySynthesizer::nearestOccurrenceDrift(full, spanStart, read); };
    const bool signal = record.signal;
    const std::string replacement = span->replacement;
    // Yields nothing when there was no copy or the copy cannot be patched.
    auto patch = [signal, replacement](const std::optional<platform::PasteboardBytes>& copied) -> std::optional<platform::PasteboardBytes> {
        if (!copied) return std::nullopt;
        const std::span<const std::uint8_t> bytes(*copied);
        auto data = signal ? richtext::SignalRichText::patchedSpanWebCustomData(bytes, replacement)
                           : richtext::SlackRichText::patchedSpanWebCustomData(bytes, replacement);
        if (!data) return std::nullopt;
        return platform::PasteboardBytes(data->begin(), data->end());
    };
    keys_->slackRichPatchReplace(task, std::move(selection), replacement, patch, true, didLand, holds, [=](KeySynthesizer::PatchEnd end) {
        if (end == KeySynthesizer::PatchEnd::pasted) return closing(true, true);
        // The user's own copy is neither copied over nor pasted over by the whole-field replace.
        if (end == KeySynthesizer::PatchEnd::usersCopy) return closing(false, true);
        wholeField();
    });
}

void ApplyDispatch::runSlackSurgical(std::shared_ptr<ApplyTask> task, apply::SlackSurgical record, ApplyTarget target) {
    if (!host.lock()) return;
    std::weak_ptr<bool> alive = alive_;
    const platform::AXElement element = target.element;
    // Shared by the exits where no candidate was accepted. It collapses the selection to the end
    // of the paragraph, and does so only while the target still holds, so a field the user has
    // moved to is not touched.
    auto bail = [this, alive, element, record, target, task] {
        if (!alive.lock()) return;
        controllerLog().log("surgical AX: no candidate verified — apply bailed (no change)");
        // The last candidate is not left selected over the user's draft.
        if (!record.candidates.empty() && targetHolds(target)) {
            AX::setSelectedTextRange(Range{record.paragraphLocation + u16(record.paragraphText), 0}, element);
        }
        finish(task, ApplyOutcome::notWritten);
    };
    if (record.candidates.empty()) return bail();
    // The position is shared on the heap because each wait callback works on copies of its
    // captures; a plain integer would not advance from one candidate to the next.
    auto index = std::make_shared<std::size_t>(0);
    auto step = std::make_shared<std::function<void()>>();
    // The step knows itself only weakly, which avoids a cycle. The pending wait takes a strong
    // reference, and that keeps the step alive after this function returns.
    std::weak_ptr<std::function<void()>> weak = step;
    *step = [this, alive, task, record, target, element, index, bail, weak] {
        if (!alive.lock()) return;
        if (*index >= record.candidates.size()) return bail();
        const Range candidate = record.candidates[*index];
        if (!targetHolds(target)) return bail();
        platform::Accessibility::api()->setAttributeValue(element, "AXSelectedTextRange", platform::AXValue(candidate));
        task->wait(candidateWait, [this, alive, task, record, target, element, index, bail, candidate, again = weak.lock()] {
            if (!alive.lock()) return;
            if (task->isCancelled()) {
                // Ends without a log line; the candidate is not left selected.
                if (targetHolds(target)) AX::setSelectedTextRange(Range{candidate.end(), 0}, element);
                finish(task, ApplyOutcome::notWritten);
                return;
            }
            const std::string read = withoutBOM(AX::copyAttribute<std::string>(element, "AXSelectedText").value_or(""));
            const std::int64_t offset = candidate.location - record.paragraphLocation;
            // The selection must equal one of the three recorded forms of the paragraph exactly. A
            // near match counts as a miss, and the next candidate is tried.
            if (read == record.paragraphText || read == record.placeholderForm || read == record.selectionForm) {
                SuppressedKeystrokes held(host);
                auto snapshot = environment_.snapshot;
                auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
                const std::string before = fieldText();
                std::optional<ClipboardBackup> backup;
                // The target is checked again right before the paste. No backup means nothing was
                // pasted, and the task then ends as not written.
                if (targetHolds(target)) backup = keys_->writeAndPaste(record.finalText, std::nullopt);
                // Moving the contents out leaves the optional engaged, so the later tests of
                // backup still tell whether the paste was sent. The task is reported as written
                // without waiting for the text to land; the wait serves the clipboard restore.
                if (backup) keys_->restoreWhenLanded(std::move(*backup), [fieldText, before] { return fieldText() != before; });
                held.release();
                if (backup) {
                    controllerLog().log("applied paragraph replace via surgical select+paste (Slack, offset=%ld, +%ld chars)", offset,
                                        characters(record.finalText));
                }
                finish(task, backup ? ApplyOutcome::written : ApplyOutcome::notWritten);
                return;
            }
            controllerLog().log("surgical AX: offset=%ld mismatch (got=\"%s…\")", offset, std::string(Text::prefixGraphemes(read, surgicalLogCharacters)));
            ++*index;
            (*again)();
        });
    };
    (*step)();
}

}  // namespace marlow::insertion
