// The apply tasks of the keyboard re-select, Google Docs, backspace-paste, select-all paste,
// native paste and ranged-write fallback rows. Each runs on the main runner in the dispatch's one
// task slot, checks the target before every key and paste, and reports once how it ended.
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;
using platform::Range;

namespace {

// Six checks 25 ms apart add at most 150 ms to the first wait before the backspace-paste task goes
// on with whatever the field shows.
constexpr platform::Seconds settleWait{0.025};
constexpr int settleChecks = 6;

using Held = std::shared_ptr<SuppressedKeystrokes>;

}  // namespace

// Gathers the static text below the element in document order and lets paragraphRunsAreSplit judge
// it against the paragraph. No-break spaces become plain spaces and byte order marks are dropped,
// so these differences alone do not make a run look foreign to the paragraph.
bool axParagraphRunsAreSplit(const platform::AXElement& element, std::string_view paragraph) {
    std::vector<std::string> runs;
    // A std::function rather than a plain lambda, because it calls itself by name.
    std::function<void(const platform::AXElement&, int)> collect = [&](const platform::AXElement& e, int depth) {
        // Bounds the walk in large trees: containers more than three levels below the element are
        // not opened, and gathering stops at 200 runs. The verdict then rests on the runs found so
        // far.
        if (depth > 3 || runs.size() >= 200) return;
        for (const auto& child : AX::copyElements(e, "AXChildren")) {
            if (runs.size() >= 200) return;
            auto role = AX::copyAttribute<std::string>(child, "AXRole");
            // A child without a role is treated as a container and searched. A static text is a
            // leaf here: its value is taken and its own children are not visited.
            if (!role || *role != "AXStaticText") {
                collect(child, depth + 1);
                continue;
            }
            // A static text without a value still adds an empty run.
            std::string text = AX::stringValue(child).value_or("");
            std::string out;
            for (auto g : Text::graphemes(text)) {
                if (g == "\xC2\xA0") out += ' ';
                else if (g != "\xEF\xBB\xBF") out += g;
            }
            runs.push_back(std::move(out));
        }
    };
    collect(element, 0);
    return paragraphRunsAreSplit(runs, paragraph);
}

// ---------------------------------------------------------------------------------------------
// Keyboard re-select (row 1)

void ApplyDispatch::runKeyboardReselect(std::shared_ptr<ApplyTask> task, apply::KeyboardReselect record, ApplyTarget target) {
    // Shared so that the callbacks can carry it: the user's keystrokes stay held from before the
    // first key until the round-trip has ended.
    auto held = std::make_shared<SuppressedKeystrokes>(host);
    if (!targetHolds(target)) {
        finish(task, ApplyOutcome::notWritten);
        return;
    }
    // The order matters: the caret must be at the paragraph's start before the selection is
    // extended to its end. The wait that follows gives the editor time to act on the posted keys
    // before anything is copied.
    keys_->docsMoveToParagraphStart();
    keys_->docsSelectToParagraphEnd();
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target, held] {
        if (!alive.lock()) return;
        if (task->isCancelled() || record.finalText.empty()) {
            // The paragraph the task selected is not left selected in the user's field.
            if (targetHolds(target)) keys_->right(1);
            held->release();
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        HTMLRoundTrip trip;
        trip.plain = record.finalText;
        const std::string analyzed = record.analyzedText;
        // Guards against pasting over the wrong paragraph. Only the copied side is trimmed, so
        // "Hello. " matches an analyzed text of "Hello.", but an analyzed text with outer white
        // space could not match. An empty analyzed text accepts any copy.
        trip.verifyCopiedPlain = [analyzed](std::string_view copied) {
            return analyzed.empty() || Text::trimmed(copied) == analyzed;
        };
        // The target test is handed over so that the round-trip can repeat it between its own
        // steps, when focus may have moved since the check above.
        keys_->reformatSelectionViaClipboard(task, std::move(trip), [target] { return targetHolds(target); },
                                             [this, alive, record, target, held, task](bool pasted) {
                                                 if (!alive.lock()) return;
                                                 // Moving right collapses the selection to its end.
                                                 // This comes before the keystrokes are released, so
                                                 // that the user's typing does not replace the
                                                 // selected paragraph.
                                                 if (!pasted && targetHolds(target)) keys_->right(1);
                                                 held->release();
                                                 if (pasted) {
                                                     controllerLog().log("applied paragraph replace via keyboard re-select + paste (+%ld chars)",
                                                                         characters(record.finalText));
                                                 }
                                                 finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
                                             });
    });
}

// ---------------------------------------------------------------------------------------------
// Google Docs (row 2)

void ApplyDispatch::runDocsParagraph(std::shared_ptr<ApplyTask> task, apply::DocsParagraph record, ApplyTarget target) {
    auto held = std::make_shared<SuppressedKeystrokes>(host);
    if (!targetHolds(target)) {
        finish(task, ApplyOutcome::notWritten);
        return;
    }
    keys_->docsMoveToParagraphStart();
    // Shift+Option+Down extends the selection from the caret to the end of the paragraph, which is
    // why the caret is first moved to the start.
    keys_->postChord(platform::KeyCode::downArrow, platform::EventFlags::shift | platform::EventFlags::option);
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target, held] {
        if (!alive.lock()) return;
        if (task->isCancelled()) {
            if (targetHolds(target)) keys_->right(1);
            held->release();
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        HTMLRoundTrip trip;
        trip.plain = record.finalText;
        const std::string expected = record.expectedParagraph;
        // The copied text must match the expected paragraph by the rules of docsSelectionMatches,
        // which takes the place of the trimmed equality used by the keyboard re-select.
        trip.verifyCopiedPlain = [expected](std::string_view copied) { return docsSelectionMatches(copied, expected); };
        // Copied out of the environment so that the payload can be built later without this
        // object. An unset converter leads to a plain paste.
        auto convert = environment_.reformattedHTMLExplicit;
        trip.makePayload = [convert](const std::optional<std::string>& copiedHTML, std::string_view text) -> std::optional<RichPayload> {
            // A copy without HTML is passed on as an empty string, so the converter still runs and
            // decides for itself.
            const std::string original = copiedHTML.value_or("");
            std::optional<std::string> html = convert ? convert(original, text, std::string_view("#ffffff")) : std::nullopt;
            // Logged before the null check, so that a fallback to the plain paste leaves a trace
            // as well.
            controllerLog().log("docs apply: copied background=[%s] pasted background=[%s]", docsBackgrounds(original),
                                html ? docsBackgrounds(*html) : std::string("<plain paste>"));
            if (!html) return std::nullopt;
            return RichPayload{platform::pasteboardBytes(*html), std::string(platform::PasteboardType::html)};
        };
        // The document is not read: only another writer ends the landing wait early.
        keys_->reformatSelectionViaClipboard(task, std::move(trip), [target] { return targetHolds(target); },
                                             [this, alive, record, target, held, task](bool pasted) {
                                                 if (!alive.lock()) return;
                                                 if (!pasted && targetHolds(target)) keys_->right(1);
                                                 held->release();
                                                 // A round-trip that gave up has logged why; nothing was applied.
                                                 if (pasted)
                                                     controllerLog().log("applied paragraph replace via Google Docs HTML round-trip (+%ld chars)",
                                                                         characters(record.finalText));
                                                 finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
                                             });
    });
}

// ---------------------------------------------------------------------------------------------
// Backspace-paste (row 17)

void ApplyDispatch::runBackspacePaste(std::shared_ptr<ApplyTask> task, apply::BackspacePaste record, ApplyTarget target,
                                      SuppressedKeystrokes heldGuard) {
    // The guard comes from the caller, which has already deleted the paragraph. Moving it in keeps
    // the user's keystrokes held without a gap between the deletion and the paste.
    auto held = std::make_shared<SuppressedKeystrokes>(std::move(heldGuard));
    std::weak_ptr<bool> alive = alive_;
    // The paragraph is already gone: a cancellation during the first wait does not stop the task,
    // or the user's paragraph would be lost. Only a vanished controller ends it.
    task->wait(firstWait, [this, alive, task, record, target, held] {
        if (!alive.lock() || !host.lock()) return;
        // Counts the polls across repeated runs of the step, and so must live outside it.
        auto settles = std::make_shared<int>(0);
        // The pending wait holds the step; the step refers to itself weakly (no cycle, and it is
        // never destroyed while it runs).
        auto step = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weakStep = step;
        *step = [this, alive, task, record, target, held, settles, weakStep] {
            if (!alive.lock()) return;
            const FieldSnapshot snapshot = environment_.snapshot(target.element, false);
            const std::string& b = snapshot.beforeCaret;
            // Polling goes on only while the deletion looks unsettled, checks remain and the task
            // is not cancelled. A cancellation cuts the polling short but does not skip the paste.
            if (!electronParagraphDeleteLooksSettled(b, record.textBeforeParagraph, record.finalText) && *settles < settleChecks &&
                !task->isCancelled()) {
                ++*settles;
                // The lock cannot fail: whoever is running the step, the first call or an earlier
                // wait, holds a strong reference to it.
                task->wait(settleWait, [again = weakStep.lock()] { (*again)(); });
                return;
            }
            // Worked out from the same reading of the text before the caret that ended the
            // polling, so the repair fits the state that was judged.
            const auto repair = electronParagraphPostDeleteRepair(b, record.textBeforeParagraph, record.finalText);
            if (!targetHolds(target)) {
                held->release();
                controllerLog().log("apply: focus left the field after its paragraph was deleted — paste withheld");
                // Partial rather than not written, because the old paragraph has already been
                // deleted and its replacement is withheld.
                finish(task, ApplyOutcome::partial);
                return;
            }
            // Extra backspaces must go out before the paste; afterwards they would eat into the
            // new text.
            if (repair.extraBackspaceCount >= 1) keys_->backspace(repair.extraBackspaceCount);
            const std::string text = repair.pastePrefix + record.finalText;
            auto snapshotOf = environment_.snapshot;
            const platform::AXElement element = target.element;
            // Looks for the final text without the repair's prefix, although the prefix is pasted
            // along with it.
            auto landed = KeySynthesizer::pasteLandedTest([snapshotOf, element] { return snapshotOf(element, false).fullText; },
                                                          record.finalText);
            // Adds the repair's backspaces to those recorded for the deletion. The sum is used for
            // the log line alone.
            const std::int64_t deleted = record.deleted + repair.extraBackspaceCount;
            keys_->pasteText(text, std::move(landed), [this, alive, record, text, deleted, polls = *settles, task](bool pasted) {
                if (!alive.lock()) return;
                if (!pasted) {
                    // The paragraph is gone and its new text never showed in the field.
                    finish(task, ApplyOutcome::partial);
                    return;
                }
                controllerLog().log(
                    "applied paragraph replace via backspace+paste (selectAllRetype multi-paragraph, app=%s, →%ld −%ld/+%ld, settlePolls=%ld)",
                    record.appName, record.movedRight, deleted, characters(text), static_cast<std::int64_t>(polls));
                finish(task, ApplyOutcome::written);
            });
            // Released once the paste has been handed over, not when it lands, so the user's
            // typing is not held back during the landing wait.
            held->release();
        };
        (*step)();
    });
}

// ---------------------------------------------------------------------------------------------
// Select-all paste (row 18)

void ApplyDispatch::runSelectAllPaste(std::shared_ptr<ApplyTask> task, apply::SelectAllPaste record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        // With the whole field selected, one keystroke from the user would replace everything, so
        // giving up includes collapsing the selection, provided the target still holds.
        if (task->isCancelled() || !host.lock()) {
            // The program's Command+A selection is not left behind in a field the user is in.
            if (targetHolds(target)) keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        // Created after the wait, unlike in the keyboard re-select, because this function posts no
        // keys before it. A local guard will do, since it is released before the callback returns.
        SuppressedKeystrokes held(host);
        if (!targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto snapshotOf = environment_.snapshot;
        const platform::AXElement element = target.element;
        // Must be read before the paste goes out; otherwise the new text could become the baseline
        // and no change would ever be seen.
        const std::string before = snapshotOf(element, false).fullText;
        // Any change of the field is the paste: a rich paste need not read back as the plain text.
        auto landed = [snapshotOf, element, before] { return snapshotOf(element, false).fullText != before; };
        keys_->pasteRich(record.finalText, record.rich, std::move(landed), [this, alive, record, task](bool pasted) {
            if (!alive.lock()) return;
            if (pasted) controllerLog().log("applied paragraph replace via selectAll+paste (%ld chars)", characters(record.finalText));
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        });
        held.release();
        // Runs as soon as the paste is handed over, without waiting for the outcome. The host is
        // locked again because it is held only weakly.
        if (auto h = host.lock()) h->scheduleCorrectionIdle(h->correctionHandoffDelay(), false);
    });
}

// ---------------------------------------------------------------------------------------------
// Native paste (row 21)

void ApplyDispatch::runNativePaste(std::shared_ptr<ApplyTask> task, apply::NativePaste record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !host.lock()) {
            // The selection is collapsed to its end through accessibility rather than with an
            // arrow key, since this record carries the selected range.
            if (targetHolds(target)) AX::setSelectedTextRange(Range{record.selection.end(), 0}, target.element);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        RTFRoundTrip trip;
        trip.plain = record.text;
        // The copy is read as RTF and the payload below is written back as RTF, so the converter
        // receives the selection's own formatting to work from.
        trip.copyType = std::string(platform::PasteboardType::rtf);
        auto convert = environment_.reformattedRTF;
        const std::string text = record.text;
        trip.makePayload = [convert, text](const std::optional<platform::PasteboardBytes>& copied) -> std::optional<RichPayload> {
            // The converter is called even when nothing was copied, with the empty optional passed
            // through. A missing converter or a failed conversion gives no payload.
            auto rtf = convert ? convert(copied, text) : std::nullopt;
            if (!rtf) return std::nullopt;
            return RichPayload{std::move(*rtf), std::string(platform::PasteboardType::rtf)};
        };
        auto snapshotOf = environment_.snapshot;
        const platform::AXElement element = target.element;
        // Reads the field's full text afresh on each call, so the round-trip can compare its state
        // before and after the paste.
        trip.readField = [snapshotOf, element] { return snapshotOf(element, false).fullText; };
        keys_->reformatSelectionViaRTFClipboard(task, std::move(trip), [target] { return targetHolds(target); },
                                                [this, alive, record, held, task](bool pasted) {
                                                    if (!alive.lock()) return;
                                                    held->release();
                                                    controllerLog().log("applied paragraph replace via Notes RTF align (%ld chars)",
                                                                        characters(record.text));
                                                    // The idle check is scheduled whether or not the
                                                    // paste landed, and only if the host still exists.
                                                    if (auto h = host.lock()) h->scheduleCorrectionIdle(h->correctionHandoffDelay(), false);
                                                    finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
                                                });
    });
}

// ---------------------------------------------------------------------------------------------
// Paste fallback of the ranged write (row 23)

void ApplyDispatch::runPasteFallback(std::shared_ptr<ApplyTask> task, apply::RangedWrite record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !host.lock()) {
            if (targetHolds(target)) keys_->right(1);
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        // The common end of the plain and rich routes: it releases the keystrokes, schedules the
        // idle check and reports the outcome. Capturing the guard here keeps it alive until the
        // last copy of this callback is gone.
        auto done = [this, alive, held, task](bool pasted) {
            if (!alive.lock()) return;
            held->release();
            if (auto h = host.lock()) h->scheduleCorrectionIdle(h->correctionHandoffDelay(), false);
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        const platform::AXElement element = target.element;
        const std::string finalText = record.finalText;
        // With neither rich flag set, the final text is pasted as plain text over the selection
        // and no copy is made first.
        if (!record.richReplaceViaUIKitAttributedString && !record.richDocumentPasteReplace) {
            if (!targetHolds(target)) {
                // Goes through done rather than finish, so that the keystrokes are released and
                // the idle check is scheduled on this exit too.
                done(false);
                return;
            }
            auto snapshot = environment_.snapshot;
            auto landed = KeySynthesizer::pasteLandedTest([snapshot, element] { return snapshot(element, false).fullText; }, finalText);
            keys_->pasteText(finalText, std::move(landed), [done, finalText](bool pasted) {
                if (pasted) controllerLog().log("applied paragraph replace via select+paste (%ld chars)", characters(finalText));
                done(pasted);
            });
            // The keys are posted: the user's own typing counts again while the paste lands.
            held->release();
            return;
        }
        // This flag wins if both are set. It picks the clipboard type and the converter together,
        // and the two must stay paired: an archive converter fed with RTF would get data of the
        // wrong kind.
        const bool messages = record.richReplaceViaUIKitAttributedString;
        RTFRoundTrip trip;
        trip.plain = finalText;
        trip.copyType = std::string(messages ? platform::PasteboardType::attributedString : platform::PasteboardType::rtf);
        auto convert = messages ? environment_.reformattedArchive : environment_.reformattedRTF;
        // Kept apart from trip, which is moved away below, so that the payload is labelled with
        // the same type the copy was read as.
        const std::string type = trip.copyType;
        trip.makePayload = [convert, finalText, type](const std::optional<platform::PasteboardBytes>& copied) -> std::optional<RichPayload> {
            auto data = convert ? convert(copied, finalText) : std::nullopt;
            if (!data) return std::nullopt;
            return RichPayload{std::move(*data), type};
        };
        // Reads the element's value directly instead of taking a snapshot. A missing value counts
        // as empty text.
        trip.readField = [element] { return AX::stringValue(element).value_or(""); };
        keys_->reformatSelectionViaRTFClipboard(task, std::move(trip), [target] { return targetHolds(target); },
                                                [done, messages, finalText](bool pasted) {
                                                    if (messages) {
                                                        controllerLog().log("applied paragraph replace via Messages attributed align (%ld chars)",
                                                                            characters(finalText));
                                                    } else {
                                                        controllerLog().log("applied paragraph replace via Pages RTF align (%ld chars)",
                                                                            characters(finalText));
                                                    }
                                                    done(pasted);
                                                });
    });
}

}  // namespace marlow::insertion
