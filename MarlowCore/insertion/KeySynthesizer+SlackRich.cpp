// Chromium composers (Slack, Signal) copy and paste their own formatting in the web-custom-data
// flavour; a plain paste would strip it. The rich replace rebuilds the whole field's copy; the rich
// patch rewrites the copy of one proved span.
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/SlackRichText.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace PasteboardType = platform::PasteboardType;

namespace {

// Together these bound the wait for a copy: 24 looks 25 ms apart give the host about 0.6 s to
// answer before the copy counts as not answered.
constexpr platform::Seconds copyCheckInterval{0.025};
constexpr int copyChecks = 24;
constexpr platform::Seconds beforeFirstKey{0.020};
constexpr platform::Seconds betweenQuoteKeys{0.015};
constexpr platform::Seconds beforePaste{0.045};
constexpr platform::Seconds patchBeforePaste{0.030};
constexpr platform::Seconds slackBeforeCaretKey{0.015};


// After a copy key: the host's answer is the first move of the change count from `noted` (25 ms
// apart, at most 24 looks); a copy the user makes meanwhile is told apart by `HostCopyWatch`.
void copyWait(const std::shared_ptr<ApplyTask>& task, const std::shared_ptr<HostCopyWatch>& watch, std::int64_t noted,
              std::function<void(HostCopyWatch::End)> then) {
    // Any difference from the count noted before the key is an answer, not just a step of one:
    // with 41 noted, a host that writes twice and leaves 43 still counts.
    auto moved = [noted](platform::Pasteboard& pb) { return pb.changeCount() != noted; };
    HostCopyWatch::poll(watch, HostCopyWatch::taskWait(task), copyCheckInterval, copyChecks, std::move(moved), std::move(then));
}

}  // namespace

// Runs as a chain of waits: Command+A and Command+C fetch the field's own container, `makePayload`
// rebuilds it, then a second Command+A and Command+V put it back over the whole field. The target
// is asked again after each wait, since the user may have changed fields meanwhile. `done(true)`
// means that Command+V was posted; the landing wait also runs on when its checks are used up.
void KeySynthesizer::slackRichReplace(std::shared_ptr<ApplyTask> task, RichReplaceRequest request, TargetCheck targetHolds,
                                      std::function<void(bool)> done) {
    if (request.plainFallback.empty()) return done(false);
    // Saved before Command+C, because the host's answer to that key overwrites the pasteboard.
    auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
    auto req = std::make_shared<RichReplaceRequest>(std::move(request));
    // From here on each exit must run this before `done`, or a cover that was begun stays up.
    auto endCover = [req] {
        if (req->endCover) req->endCover();
    };
    if (req->beginCover) req->beginCover();
    task->wait(beforeFirstKey, [=, this] {
        auto& pasteboard = desktop_->pasteboard();
        if (targetHolds && !targetHolds()) {
            endCover();
            return done(false);
        }
        postCmd(platform::KeyCode::a);
        // Noted before Command+C is posted. Read after it, a quick host's write could already be
        // in the count, and the wait would never see it move.
        const std::int64_t noted = pasteboard.changeCount();
        postCmd(platform::KeyCode::c);
        auto watch = std::make_shared<HostCopyWatch>(desktop_, main_, noted);
        copyWait(task, watch, noted, [=, this](HostCopyWatch::End end) {
            auto& pb = desktop_->pasteboard();
            // This exit alone skips the clipboard restore after the copy, because restoring would
            // write over what the user just copied. Right Arrow only drops the selection, and is
            // held back when the target is lost so that it does not reach another field.
            if (end == HostCopyWatch::End::userCopy) {
                // The user's copy is neither the field nor written over; the draft stays as it is.
                if (!targetHolds || targetHolds()) right(1);
                endCover();
                return done(false);
            }
            std::optional<platform::PasteboardBytes> copied;
            if (end == HostCopyWatch::End::answered) copied = pb.data(PasteboardType::webCustomData);
            // With no answer from the host `copied` is absent, but `makePayload` is still asked:
            // it may offer a payload built without the copy, or refuse by returning nothing.
            auto payload = req->makePayload ? req->makePayload(copied) : std::nullopt;
            if (!payload || (targetHolds && !targetHolds())) {
                // The backup carries the count of the host's last write, so the restore goes ahead
                // only if nobody has written since. With the host's write at 43, a count of 44
                // means another writer, and the pasteboard is left alone.
                restoreClipboard(ClipboardBackup{*saved, watch->hostCount()}, pb);
                // The program's Command+A is not left behind over the user's draft.
                if (!targetHolds || targetHolds()) right(1);
                endCover();
                if (!payload) {
                    synthLog().log("slack rich replace: no formatting-preserving payload — skipped (draft intact)");
                } else {
                    synthLog().log("slack rich replace: target lost before paste (no change)");
                }
                return done(false);
            }
            // Cleared first so that no flavour of the host's copy, which holds the old text, stays
            // beside the new ones.
            pb.clearContents();
            // The container wins when both are given, and HTML is then not written. With neither,
            // the plain text below is all that is pasted.
            if (payload->webCustomData) {
                pb.setData(*payload->webCustomData, PasteboardType::webCustomData);
            } else if (payload->html) {
                pb.setString(*payload->html, PasteboardType::html);
            }
            pb.setString(req->plainFallback, PasteboardType::string);
            // The count is read after the last flavour is written, so it stands for the finished
            // write. Adopting the backup makes it the pending one, and a paste that follows soon
            // keeps the user's items instead of saving this payload as theirs.
            const ClipboardBackup backup{*saved, pb.changeCount()};
            adoptClipboardWrite(backup);

            // Both routes below end here. The quote route arrives after two more waits and has
            // lost its selection, so the target check and Command+A are repeated for either.
            auto selectAndPaste = [=, this] {
                if (targetHolds && !targetHolds()) {
                    restoreClipboard(backup, desktop_->pasteboard());
                    endCover();
                    synthLog().log("slack rich replace: target lost before paste (no change)");
                    return done(false);
                }
                postCmd(platform::KeyCode::a);
                task->wait(beforePaste, [=, this] {
                    // The order matters: a lost target stops the test before Command+V is posted.
                    // In both failures nothing was pasted, so the clipboard goes back at once
                    // without a landing wait.
                    if ((targetHolds && !targetHolds()) || !postCmd(platform::KeyCode::v)) {
                        restoreClipboard(backup, desktop_->pasteboard());
                        endCover();
                        return done(false);
                    }
                    synthLog().log("slack rich replace paste (delta=%d, html=%d, %ld chars)", payload->webCustomData ? 1 : 0,
                                   payload->html ? 1 : 0, characters(req->plainFallback));
                    awaitLanding(task, req->didLand, [=, this] {
                        task->wait(slackBeforeCaretKey, [=, this] {
                            // Handed to `restoreCaret` as its callback, so the cover ends and
                            // `done` runs only once the caret is back. A `restoreCaret` that does
                            // not call it leaves the replace unfinished and the clipboard
                            // unrestored.
                            auto finishUp = [=, this] {
                                endCover();
                                restoreWhenLanded(backup, req->didLand);
                                done(true);
                            };
                            if (req->restoreCaret) return req->restoreCaret(finishUp);
                            finishUp();
                        });
                    });
                });
            };
            // A quoted first line would swallow the paste into the quote: clear it first.
            if (copied && richtext::SlackRichText::firstLineIsBlockquote(*copied)) {
                // Command+Up drops the whole-field selection and moves to the start of the field.
                // Without it the Backspace would delete all the selected text instead of acting on
                // the quote.
                postChord(platform::KeyCode::upArrow, platform::EventFlags::command);
                task->wait(betweenQuoteKeys, [=, this] {
                    // A lost target skips only the Backspace here; `selectAndPaste` asks again and
                    // does the clean-up.
                    if (!targetHolds || targetHolds()) backspace(1);
                    task->wait(betweenQuoteKeys, selectAndPaste);
                });
                return;
            }
            selectAndPaste();
        });
    });
}

// Works on one span and leaves the rest of the field alone: `selectVerifiedSpan` selects it,
// Command+C fetches its container, `patch` rewrites that, and Command+V replaces the selection. On
// `notPasted` the caller may try another way; on `usersCopy` it must stop.
void KeySynthesizer::slackRichPatchReplace(
    std::shared_ptr<ApplyTask> task, SpanSelection span, std::string replacement,
    std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>&)> patch,
    bool paragraphEndAfterPaste, std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(PatchEnd)> done) {
    if (span.spanLength < 1 || replacement.empty()) return done(PatchEnd::notPasted);
    // A second copy of the span, because the first is moved into the selection step while the
    // callbacks below still need its text, start and `setRange`.
    auto shared = std::make_shared<SpanSelection>(span);
    std::weak_ptr<KeySynthesizer> weakSelf = weak_from_this();
    selectVerifiedSpan(task, std::move(span), [=, this](std::string read) {
        auto self = weakSelf.lock();
        if (!self) return done(PatchEnd::notPasted);
        // A selection even one character off would paste over neighbouring text, so a mismatch
        // ends the patch before any copy and collapses the selection to the span's start.
        if (!Text::equals(read, shared->expected)) {
            if (shared->setRange) shared->setRange(shared->spanStart, 0);
            synthLog().log("slack rich patch: selection unverified (expected %ld got %ld chars), falling back",
                           characters(shared->expected), characters(read));
            return done(PatchEnd::notPasted);
        }
        if (targetHolds && !targetHolds()) {
            if (shared->setRange) shared->setRange(shared->spanStart, 0);
            return done(PatchEnd::notPasted);
        }
        // Saved only once the span is proved, so the refusals above leave the clipboard and a
        // pending backup untouched.
        auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
        const std::int64_t noted = desktop_->pasteboard().changeCount();
        postCmd(platform::KeyCode::c);
        auto watch = std::make_shared<HostCopyWatch>(desktop_, main_, noted);
        copyWait(task, watch, noted, [=, this](HostCopyWatch::End end) {
            auto& pb = desktop_->pasteboard();
            if (end == HostCopyWatch::End::userCopy) {
                // The user's copy stays; the program's selection is not left behind.
                if (shared->setRange && (!targetHolds || targetHolds())) shared->setRange(shared->spanStart, 0);
                return done(PatchEnd::usersCopy);
            }
            // All three are read now because `clearContents` below discards them. The token and
            // the URL go back unchanged beside the patched container, each only if the host wrote
            // it.
            std::optional<platform::PasteboardBytes> copied, token, url;
            if (end == HostCopyWatch::End::answered) {
                copied = pb.data(PasteboardType::webCustomData);
                token = pb.data(PasteboardType::sourceRFHToken);
                url = pb.data(PasteboardType::sourceURL);
            }
            // Stricter than the whole-field replace: without a copied container `patch` is not
            // called, and there is no HTML or plain paste to fall back on.
            auto patched = copied && patch ? patch(copied) : std::nullopt;
            if (!patched) {
                restoreClipboard(ClipboardBackup{*saved, watch->hostCount()}, pb);
                synthLog().log("slack rich patch: no copied Delta / patch failed, bailing");
                // The program's selection is not left behind.
                if (shared->setRange && (!targetHolds || targetHolds())) shared->setRange(shared->spanStart, 0);
                return done(PatchEnd::notPasted);
            }
            pb.clearContents();
            pb.setData(*patched, PasteboardType::webCustomData);
            if (token) pb.setData(*token, PasteboardType::sourceRFHToken);
            if (url) pb.setData(*url, PasteboardType::sourceURL);
            pb.setString(replacement, PasteboardType::string);
            const ClipboardBackup backup{*saved, pb.changeCount()};
            adoptClipboardWrite(backup);
            task->wait(patchBeforePaste, [=, this] {
                // The copy left the span selected, so Command+V replaces it without a second
                // Command+A, which would widen the paste to the whole field.
                if ((targetHolds && !targetHolds()) || !postCmd(platform::KeyCode::v)) {
                    restoreClipboard(backup, desktop_->pasteboard());
                    return done(PatchEnd::notPasted);
                }
                synthLog().log("slack rich patch paste (span %ld→%ld chars, formatting preserved)", shared->spanLength,
                               characters(replacement));
                // With no caret key to send, success is reported as soon as the paste is posted,
                // and the clipboard restore waits for the landing by itself.
                if (!paragraphEndAfterPaste) {
                    restoreWhenLanded(backup, didLand);
                    return done(PatchEnd::pasted);
                }
                awaitLanding(task, didLand, [=, this] {
                    task->wait(slackBeforeCaretKey, [=, this] {
                        // Control+E sent before the paste lands would act on the old text. `done`
                        // also waits for it, so the caller's next key cannot come in between.
                        if (!targetHolds || targetHolds()) postChord(platform::KeyCode::e, platform::EventFlags::control);
                        restoreWhenLanded(backup, didLand);
                        done(PatchEnd::pasted);
                    });
                });
            });
        });
    });
}

}  // namespace marlow::insertion
