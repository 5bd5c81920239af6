// The composer tasks (rows 3, 4, 5 and 14): an empty composer, reply composers pre-filled with a
// mention pill that must survive, and Yahoo Mail's composer.
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/RichRunHTML.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace AX = veilo::AX;

namespace {


// The short pauses give posted keys and focus changes time to reach the host. The settle pair
// bounds a poll in runMentionPillReplace: 15 waits of 20 ms, so about 300 ms at most before it
// goes on.
constexpr platform::Seconds yahooAppendWait{0.020};
constexpr platform::Seconds afterCaretKeys{0.015};
constexpr platform::Seconds settleInterval{0.020};
constexpr int settleWaits = 15;


}  // namespace

// Reduces a line to a key for comparing what was copied with what was expected. The list marker
// goes first, while the spacing around it is still there. Then the no-break space and the
// zero-width byte order mark go by their UTF-8 bytes, and last the whitespace runs. "Hello  world"
// and "Hello world" both become "Helloworld", so a difference in spacing alone never counts as a
// mismatch.
std::string yahooLineKey(std::string_view text) {
    std::string out = richtext::SlackRichText::strippingListMarker(text);
    out = removingAll(removingAll(out, "\xC2\xA0"), "\xEF\xBB\xBF");
    return whitespaceRun().replacingAll(out, "");
}

// A substring test on lowercased HTML rather than a parse. The tag is matched without its closing
// bracket, so "<LI class=x>" counts as well as "<li>".
bool isYahooListLineHTML(std::string_view html) {
    const std::string lowered = Text::lowercased(html);
    return lowered.find("contains-task-list") != std::string::npos || lowered.find("<li") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Empty composer (row 5)

void ApplyDispatch::runEmptyComposer(std::shared_ptr<ApplyTask> task, apply::EmptyComposer record, ApplyTarget target) {
    // Callbacks below capture a raw this and may run after the dispatcher is gone. Each one locks
    // this weak flag before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    // Shared because the suppression must outlive this call on the select-all path, where only
    // closing releases it. On the caret path both this function and closing call release, so a
    // second release has to be harmless.
    auto held = std::make_shared<SuppressedKeystrokes>(host);
    const platform::AXElement element = target.element;
    auto snapshot = environment_.snapshot;
    // Takes a fresh snapshot on every call. It captures copies of the snapshot function and the
    // element, not this, so a later poll can still use it.
    auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
    const std::string finalText = record.finalText;
    auto landed = [fieldText, finalText] { return KeySynthesizer::pastedTextLanded(finalText, fieldText()); };
    const bool caretPaste = record.profile.apply.emptyComposerPasteAtCaret;
    // The common exit of both paths: it releases the keystrokes, logs and finishes the task.
    // Anything but a settled paste is reported as not written.
    auto closing = [this, alive, held, record, caretPaste, task](bool settled) {
        if (!alive.lock()) return;
        held->release();
        controllerLog().log("applied into empty composer (app=%s, caretPaste=%d, settled=%d, +%ld chars)", record.appName,
                            caretPaste ? 1 : 0, settled ? 1 : 0, characters(record.finalText));
        finish(task, settled ? ApplyOutcome::written : ApplyOutcome::notWritten);
    };
    // Read before any key is posted, so the replace path has the field's earlier content to
    // compare with.
    const std::string before = fieldText();
    if (caretPaste) {
        if (!targetHolds(target)) {
            closing(false);
            return;
        }
        // Settled once the text is seen in the field: a paste the host never takes is not written.
        keys_->pasteText(finalText, KeySynthesizer::pasteLandedTest(fieldText, finalText), closing);
        // The keys are posted: the user's own typing counts again while the paste lands.
        held->release();
        return;
    }
    // An unreadable selection attribute is treated as an empty selection.
    auto selectedText = [element] { return AX::copyAttribute<std::string>(element, "AXSelectedText").value_or(""); };
    // Passed on rather than checked once, so that cancellation or a lost target can still be
    // noticed between the steps of the replacement.
    auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
    keys_->selectAllSettledPaste(task, finalText, before, selectedText, {}, landed, holds,
                                 [closing](ReplaceResult result) { closing(result == ReplaceResult::pasted); });
}

// ---------------------------------------------------------------------------------------------
// Mention composers (rows 3 and 4)

void ApplyDispatch::runMentionAppend(std::shared_ptr<ApplyTask> task, apply::MentionAppend record, ApplyTarget target) {
    // Moves the caret to the end and pastes there, so the pill is never selected or deleted.
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        // Checked after the wait, not before it, because the user may have cancelled or moved to
        // another field meanwhile.
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        SuppressedKeystrokes held(host);
        // The caret may stand before the pill: the reply goes after everything the composer holds.
        keys_->right(record.draftCharacters);
        auto snapshot = environment_.snapshot;
        const platform::AXElement element = target.element;
        auto landed = KeySynthesizer::pasteLandedTest([snapshot, element] { return snapshot(element, false).fullText; }, record.finalText);
        keys_->pasteText(record.finalText, std::move(landed), [this, alive, record, task](bool pasted) {
            if (!alive.lock()) return;
            if (pasted) {
                controllerLog().log("applied reply after prefilled mention — appended %ld chars, tag preserved", characters(record.finalText));
            }
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        });
        // Released as soon as the keys are posted. The landing callback may come much later, and
        // the user's typing should not be held back until then.
        held.release();
    });
}

void ApplyDispatch::runMentionPillReplace(std::shared_ptr<ApplyTask> task, apply::MentionPillReplace record, ApplyTarget target) {
    // Keeps the pill and replaces only what follows it: caret to the end, backspace over the typed
    // characters, wait until the field has shrunk to the pill, then paste the body. With a
    // 4-character pill and 6 typed characters, it sends 6 backspaces and polls until the length is
    // at most 4.
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        // Moving right by the length of the whole value reaches the end from any starting
        // position. The backspaces below are counted from the end, so a caret left short of it
        // would make them eat into the pill.
        keys_->right(characters(record.liveValue));
        task->wait(afterCaretKeys, [this, alive, task, record, target, held] {
            if (!alive.lock()) return;
            if (!targetHolds(target)) {
                held->release();
                finish(task, ApplyOutcome::notWritten);
                return;
            }
            if (record.charactersAfterPill > 0) keys_->backspace(record.charactersAfterPill);
            const platform::AXElement element = target.element;
            auto snapshot = environment_.snapshot;
            // No-break spaces become plain spaces and are then trimmed, so a spacer left behind
            // the pill does not count. "@Ann" plus a no-break space measures 4.
            auto settledLength = [snapshot, element] {
                std::string text = replacingAll(snapshot(element, false).fullText, "\xC2\xA0", " ");
                return characters(Text::trimmed(text));
            };
            auto waits = std::make_shared<int>(0);
            auto step = std::make_shared<std::function<void()>>();
            // The step refers to itself weakly, since a strong capture would be a cycle that never
            // frees it. Each pending wait holds a strong reference instead, which keeps the
            // function alive until the next poll and makes the lock succeed.
            std::weak_ptr<std::function<void()>> weak = step;
            *step = [this, alive, task, record, target, held, settledLength, waits, weak, snapshot, element] {
                if (!alive.lock()) return;
                // Pasting before the host has handled the backspaces could let them delete the new
                // text. Once the waits are used up, the paste goes ahead whatever the length is.
                if (*waits < settleWaits && settledLength() > record.pillCharacters) {
                    ++*waits;
                    task->wait(settleInterval, [again = weak.lock()] { (*again)(); });
                    return;
                }
                // The polling takes time, so the target is checked again right before the paste.
                if (!targetHolds(target)) {
                    held->release();
                    finish(task, ApplyOutcome::notWritten);
                    return;
                }
                // The leading space separates the body from the pill, and the landing test looks
                // for the same text, space included.
                const std::string text = " " + record.body;
                auto landed = KeySynthesizer::pasteLandedTest([snapshot, element] { return snapshot(element, false).fullText; }, text);
                keys_->pasteText(text, std::move(landed), [this, alive, record, polls = *waits, task](bool pasted) {
                    if (!alive.lock()) return;
                    if (pasted) {
                        controllerLog().log(
                            "applied reply after prefilled mention — kept pill, deleted %ld typed chars, pasted %ld (tag preserved, settlePolls=%ld)",
                            record.charactersAfterPill, characters(record.body), static_cast<std::int64_t>(polls));
                    }
                    finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
                });
                held->release();
            };
            (*step)();
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Yahoo Mail (row 14)

void ApplyDispatch::runYahooCaretAppend(std::shared_ptr<ApplyTask> task, apply::YahooCaretAppend record, ApplyTarget target) {
    // No caret key is sent here: the tail goes in wherever the caret stands, so the caret must
    // already be at the point to continue from.
    std::weak_ptr<bool> alive = alive_;
    task->wait(yahooAppendWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        SuppressedKeystrokes held(host);
        const platform::AXElement element = target.element;
        auto snapshot = environment_.snapshot;
        auto fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        // Written once the tail is seen in the field: a paste the host never takes is not written.
        keys_->pasteText(record.tail, KeySynthesizer::pasteLandedTest(fieldText, record.tail), [this, alive, record, task](bool pasted) {
            if (!alive.lock()) return;
            if (pasted) {
                controllerLog().log("applied via Yahoo caret-append completion (app=%s, +%ld chars)", record.appName,
                                    characters(record.tail));
            }
            finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
        });
        held.release();
    });
}

void ApplyDispatch::runYahooVisualLine(std::shared_ptr<ApplyTask> task, apply::YahooVisualLine record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        // Going to the end first and then selecting back covers the whole visual line, whatever
        // column the caret was in.
        keys_->moveToVisualLineEnd();
        keys_->selectToVisualLineStart();
        task->wait(afterCaretKeys, [this, alive, task, record, target, held] {
            if (!alive.lock()) return;
            const platform::AXElement element = target.element;
            auto snapshot = environment_.snapshot;
            auto holds = [target, task] { return !task->isCancelled() && targetHolds(target); };
            HTMLRoundTrip trip;
            trip.plain = record.textToPaste;
            trip.preserveSourceMarkers = true;
            trip.maxReselects = 1;
            const std::string key = record.expectedParagraphKey;
            // Guards against overwriting the wrong line. The expected key must be built by the
            // same normalisation as yahooLineKey, or no copy would match.
            trip.verifyCopiedPlain = [key](std::string_view copied) { return yahooLineKey(copied) == key; };
            const bool listLine = record.isListLine;
            // Held weakly because the trip is handed to this same synthesizer, and a strong
            // capture could keep it alive through its own callback.
            std::weak_ptr<KeySynthesizer> keys = keys_;
            // The one retry selects by paragraph instead of visual line, as a wrapped paragraph
            // spans several visual lines and the first copy may hold just one of them. For a list
            // line, the selection is then pulled back by one character.
            trip.reselectOnMismatch = [keys, listLine, holds] {
                auto k = keys.lock();
                if (!k || !holds()) return;
                k->moveToVisualLineEnd();
                k->docsMoveToParagraphStart();
                k->docsSelectToParagraphEnd();
                if (listLine) k->shiftLeft(1);
            };
            // Builds the HTML form of the new text from the copied formatting. List lines, a copy
            // without HTML and a failed reformat yield no rich payload.
            trip.makePayload = [](const std::optional<std::string>& copiedHTML, std::string_view text) -> std::optional<RichPayload> {
                if (!copiedHTML || isYahooListLineHTML(*copiedHTML)) return std::nullopt;
                auto html = richtext::RichRunHTML::reformattedHTMLExplicit(*copiedHTML, text, std::nullopt);
                if (!html) return std::nullopt;
                return RichPayload{platform::pasteboardBytes(*html), std::string(platform::PasteboardType::html)};
            };
            trip.readField = [snapshot, element] { return snapshot(element, false).fullText; };
            keys_->reformatSelectionViaClipboard(task, std::move(trip), holds, [this, alive, record, target, held, task](bool pasted) {
                if (!alive.lock()) return;
                // Whatever happened, the selection collapses at the line end.
                if (targetHolds(target)) keys_->moveToVisualLineEnd();
                // Released only here, not right after the call, because the round trip still has
                // to copy, perhaps reselect, and paste, and typing in between would disturb the
                // selection.
                held->release();
                if (pasted) {
                    controllerLog().log("applied via Yahoo visual-line select+paste (app=%s, %ld→%ld chars)", record.appName,
                                        record.paragraphLength, characters(record.finalText));
                }
                finish(task, pasted ? ApplyOutcome::written : ApplyOutcome::notWritten);
            });
        });
    });
}

}  // namespace marlow::insertion
