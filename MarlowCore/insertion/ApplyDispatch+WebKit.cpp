// The WebKit composer task (row 19): the dispatch selected the paragraph; the task copies it, checks
// the copy is the paragraph it meant, and pastes the final text with the copy's inline styles (HTML
// or RTF), or pastes without a copy when neither round-trip applies.
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/RichRunRTF.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;

namespace {



}  // namespace

// After the first wait, one of three routes runs: an HTML round trip, an RTF round trip, or a
// direct paste. The first two copy the selection and compare it with the expected text before
// anything is replaced. All three end in `closing`, which releases the keystroke handlers and
// finishes the task.
void ApplyDispatch::runSelectPaste(std::shared_ptr<ApplyTask> task, apply::SelectPaste record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            // The paragraph the dispatch selected is not left selected in the user's field.
            if (targetHolds(target)) keys_->moveToParagraphEnd();
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        const platform::AXElement element = target.element;
        auto snapshot = environment_.snapshot;
        auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
        // `kind` only labels the route in the log. The shared `held` keeps the handlers off until
        // the round trip calls back, however many steps it takes.
        auto closing = [this, alive, held, record, task](bool pasted, std::string kind) {
            if (!alive.lock()) return;
            held->release();
            if (pasted) {
                controllerLog().log("applied paragraph replace via %s+paste (WebKit composer, app=%s, +%ld%s)%s", record.method, record.appName,
                                    characters(record.textToPaste), kind, std::string(record.carriesCorrections ? " (corrections)" : ""));
            } else {
                controllerLog().log(
                    "apply NO-OP: %s+paste bailed — the copied selection wasn't the target paragraph, nothing pasted (app=%s)",
                    record.method, record.appName);
            }
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        const std::string expected = record.expectedSelection;
        auto verify = [expected](std::string_view copied) { return selectPasteSelectionMatches(copied, expected); };

        // Tested first, so a record with both flags set takes the HTML route.
        if (record.htmlRoundTrip) {
            HTMLRoundTrip trip;
            trip.plain = record.textToPaste;
            trip.collapseSelectionOnBail = true;
            trip.verifyCopiedPlain = verify;
            if (record.reselectsByLogicalLine) {
                // Held weakly, so that a closure stored in a running round trip does not keep the
                // synthesizer alive by itself.
                std::weak_ptr<KeySynthesizer> keys = keys_;
                // The order matters: the caret goes to the paragraph's end first, and the
                // selection then extends back from there to the start. Nothing is posted once the
                // task is cancelled or the focus has moved.
                trip.reselectOnMismatch = [keys, holds] {
                    auto k = keys.lock();
                    if (!k || !holds()) return;
                    k->moveToParagraphEnd();
                    k->selectToParagraphStart();
                };
            }
            // Bounds the retry: one new selection at most.
            trip.maxReselects = 1;
            const bool explicitStyles = record.profile.apply.richReplaceHTMLExplicitStyles;
            // A missing HTML copy is passed to the converter as an empty string. If the converter
            // returns nothing, no HTML payload is made.
            trip.makePayload = [explicitStyles](const std::optional<std::string>& copiedHTML, std::string_view text) -> std::optional<RichPayload> {
                const std::string original = copiedHTML.value_or("");
                auto html = explicitStyles ? richtext::RichRunHTML::reformattedHTMLExplicit(original, text, std::nullopt)
                                           : richtext::RichRunHTML::reformattedHTML(original, text);
                if (!html) return std::nullopt;
                return RichPayload{platform::pasteboardBytes(*html), std::string(platform::PasteboardType::html)};
            };
            trip.readField = fieldText;
            keys_->reformatSelectionViaClipboard(task, std::move(trip), holds, [closing](bool pasted) { closing(pasted, " html-align"); });
            return;
        }
        if (record.rtfRoundTrip) {
            RTFRoundTrip trip;
            trip.plain = record.textToPaste;
            // Asks for the RTF flavour of the copy, since the payload below is built from those
            // bytes.
            trip.copyType = std::string(platform::PasteboardType::rtf);
            trip.collapseSelectionOnBail = true;
            trip.verifyCopiedPlain = verify;
            const std::optional<RichPayload> prepared = record.rich;
            const std::string text = record.textToPaste;
            // Three cases: RTF rebuilt from the copy is preferred, the dispatch's prepared payload
            // stands in when that fails, and if there was none the result is absent.
            trip.makePayload = [prepared, text](const std::optional<platform::PasteboardBytes>& copied) -> std::optional<RichPayload> {
                std::optional<std::span<const std::uint8_t>> bytes;
                // The span only views the copied bytes, so it must not outlive this call. An
                // absent copy is passed on as absent rather than as zero bytes.
                if (copied) bytes = std::span<const std::uint8_t>(*copied);
                if (auto rtf = richtext::RichRunRTF::reformattedRTF(bytes, text)) {
                    return RichPayload{std::move(*rtf), std::string(platform::PasteboardType::rtf)};
                }
                return prepared;
            };
            trip.readField = fieldText;
            keys_->reformatSelectionViaRTFClipboard(task, std::move(trip), holds, [closing](bool pasted) { closing(pasted, " rtf-align"); });
            return;
        }
        // No copy and no check: the paste goes over the dispatch's selection.
        const std::string before = fieldText();
        // `before` has to be read ahead of this call, because a change from it is the sign that
        // the clipboard may be restored.
        auto backup = keys_->writeAndPaste(record.textToPaste, record.rich);
        if (backup) keys_->restoreWhenLanded(std::move(*backup), [fieldText, before] { return fieldText() != before; });
        // Whether a backup came back decides the outcome. The field's change is awaited only for
        // the clipboard, so the task can finish before the text is visible.
        closing(backup.has_value(), record.rich ? " rich" : "");
    });
}

}  // namespace marlow::insertion
