// Copy round-trips: copy the selection, build a rich payload for the new text from the copy, paste
// it with the plain text, and put the user's clipboard back once the paste has landed.
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace {

namespace PasteboardType = platform::PasteboardType;

constexpr platform::Seconds copyPoll{0.025};
// Up to 24 polls of 25 ms allow about 0.6 s for the host to answer a copy.
constexpr int roundTripCopyPolls = 24;
constexpr platform::Seconds landingPoll{0.05};
// The immediate check and 39 waits make 40 checks over about 1.95 s.
constexpr int landingWaits = 39;
constexpr platform::Seconds reselectSettle{0.015};
constexpr platform::Seconds backspacePoll{0.010};
// 20 waits of 10 ms allow about 0.2 s for a deletion to show in the field.
constexpr int backspacePolls = 20;

// Types carried over from the host's copy into the program's own write. They have to be read
// before the pasteboard is cleared, since clearing removes them.
constexpr std::string_view sourceMarkerTypes[] = {PasteboardType::webCustomData, PasteboardType::sourceRFHToken,
                                                  PasteboardType::sourceURL};

// A round-trip that found the user's own copy on the pasteboard ends there: it pastes nothing and
// leaves that copy in place.
void leaveUsersCopy(const std::function<void(bool)>& done) {
    synthLog().log("reformat-paste bail: the user copied during the round-trip (no change)");
    done(false);
}

// Counts graphemes, not bytes, so the shortened log text does not end inside a character.
std::string first40(std::string_view text) {
    std::string out;
    std::size_t n = 0;
    for (auto g : platform::Text::graphemes(text)) {
        if (n++ == 40) break;
        out += g;
    }
    return out;
}

// The landing wait of every round-trip: an immediate check, then one after each of up to 39 full
// 50 ms waits. Another writer's change ends it without a restore; a changed field or the last
// wait restores the user's clipboard (expecting the program's own write).
struct LandingWait : std::enable_shared_from_this<LandingWait> {
    std::shared_ptr<ApplyTask> task;
    std::shared_ptr<platform::Desktop> desktop;
    ClipboardBackup backup;
    std::function<std::string()> readField;
    // The field's text just before the paste. Any difference from it counts as landed, so it must
    // already include every change the routine itself made earlier.
    std::string before;
    std::function<void()> done;
    int waits = 0;

    void check() {
        auto& pasteboard = desktop->pasteboard();
        // Checked before the field is read: once somebody else has written, there is nothing to
        // restore, whether or not the paste landed.
        if (pasteboard.changeCount() != backup.expectedChangeCount) {
            done();
            return;
        }
        // Without a reader the paste cannot be seen to land, so the restore comes at the last
        // check.
        const bool landed = readField && readField() != before;
        if (landed || waits >= landingWaits) {
            KeySynthesizer::restoreClipboard(backup, pasteboard);
            done();
            return;
        }
        ++waits;
        task->waitFull(landingPoll, [self = shared_from_this()] { self->check(); });
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTML

void KeySynthesizer::reformatSelectionViaClipboard(std::shared_ptr<ApplyTask> task, HTMLRoundTrip request, TargetCheck targetHolds,
                                                   std::function<void(bool)> done) {
    if (request.plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    // State of one HTML round-trip, which goes from copy to verify to paste, with verify able to
    // go back to copy after a new selection. The callbacks of pending waits hold it by shared
    // pointer, so it lives until the last of them has run.
    struct Run : std::enable_shared_from_this<Run> {
        std::shared_ptr<KeySynthesizer> keys;
        std::shared_ptr<ApplyTask> task;
        HTMLRoundTrip request;
        TargetCheck targetHolds;
        std::function<void(bool)> done;
        // Saved once, before the first copy. Repeated copies clear the pasteboard again but leave
        // this alone, so it remains the user's content and not a host answer.
        ClipboardItems saved;
        std::optional<std::string> copiedHTML;
        std::string copiedPlain;
        int reselects = 0;
        // Renewed by each copy and empty before the first one; its host count is the one that a
        // bail-out restore expects.
        std::shared_ptr<HostCopyWatch> watch;

        platform::Pasteboard& pasteboard() { return keys->desktop()->pasteboard(); }

        // True once the pasteboard holds a copy the user made after the program's last Command+C.
        bool userCopied() { return watch && !watch->hostOwns(); }
        void copy(std::function<void()> then) {
            // On a repeated copy this asks the previous watch, and must do so before the clear,
            // which would wipe out what the user has copied since.
            if (userCopied()) return leaveUsersCopy(done);
            const std::int64_t cleared = pasteboard().clearContents();
            // The target is checked right before the key, so Command+C does not go to another
            // place the user has moved to.
            const bool posted = targetHolds() && keys->postCmd(platform::KeyCode::c);
            watch = std::make_shared<HostCopyWatch>(keys->desktop(), keys->mainRunner(), cleared);
            // With no key posted there is no answer to wait for. The run goes on without HTML and
            // with whatever plain text the cleared pasteboard now holds, and leaves it to
            // verification and the later target check whether to paste.
            if (!posted) {
                copiedHTML.reset();
                readPlain();
                then();
                return;
            }
            auto answered = [](platform::Pasteboard& pb) {
                auto html = pb.string(PasteboardType::html);
                return html && !html->empty();
            };
            HostCopyWatch::poll(watch, HostCopyWatch::taskWait(task), copyPoll, roundTripCopyPolls, answered,
                                [self = shared_from_this(), then = std::move(then)](HostCopyWatch::End end) {
                                    if (end == HostCopyWatch::End::userCopy) return leaveUsersCopy(self->done);
                                    self->copiedHTML.reset();
                                    // HTML is taken only on an answer. A host that offers none
                                    // uses up all the polls, and the run then continues with the
                                    // plain text alone.
                                    if (end == HostCopyWatch::End::answered) self->copiedHTML = self->pasteboard().string(PasteboardType::html);
                                    self->readPlain();
                                    then();
                                });
        }
        void readPlain() {
            copiedPlain = pasteboard().string(PasteboardType::string).value_or("");
            // Some copies carry markup in the plain string. It is converted here so that
            // verification and the paste transform both see readable text.
            if (request.copiedPlainIsHTML && request.plainFromHTML) copiedPlain = request.plainFromHTML(copiedPlain);
        }
        void verify() {
            // A request without a verifier accepts any copy.
            if (!request.verifyCopiedPlain || request.verifyCopiedPlain(copiedPlain)) {
                paste();
                return;
            }
            // Each mismatch may cost one new selection and copy, up to the limit: with
            // `maxReselects` at 2 there are at most three copies before the run bails.
            if (request.reselectOnMismatch && reselects < request.maxReselects && targetHolds()) {
                ++reselects;
                request.reselectOnMismatch();
                // Gives the new selection time to take effect before it is copied; the result then
                // goes through the same verification again.
                task->wait(reselectSettle, [self = shared_from_this()] {
                    self->copy([self] { self->verify(); });
                });
                return;
            }
            synthLog().log("reformat-paste bail: copied selection failed verification (%s…)", first40(copiedPlain));
            // The collapse is done by keys, so it is skipped when the target is lost and the keys
            // would reach something else.
            if (request.collapseSelectionOnBail && targetHolds()) keys->moveToParagraphEnd();
            // Put back over the host's copy only: a later writer keeps what it wrote.
            if (!userCopied()) KeySynthesizer::restoreClipboard(ClipboardBackup{saved, watch->hostCount()}, pasteboard());
            done(false);
        }
        void paste() {
            if (userCopied()) return leaveUsersCopy(done);
            std::string text = request.plain;
            // The transform works from what was actually copied and may decline, in which case the
            // requested plain text stays.
            if (request.transformPaste) {
                if (auto t = request.transformPaste(copiedPlain)) text = std::move(*t);
            }
            std::optional<RichPayload> payload;
            // Built from the final text, after the transform, so that the rich and plain forms
            // agree. Without a payload only plain text is pasted.
            if (request.makePayload) payload = request.makePayload(copiedHTML, text);
            std::vector<std::pair<std::string, platform::PasteboardBytes>> markers;
            if (request.preserveSourceMarkers) {
                for (auto type : sourceMarkerTypes) {
                    // Read while the host's copy is still on the pasteboard; a type the host did
                    // not supply is left out.
                    if (auto data = pasteboard().data(type)) markers.emplace_back(std::string(type), std::move(*data));
                }
            }
            // Asked again because the copy and any reselects took time. At this point the host's
            // copy is still in place, so the restore expects the host's count.
            if (!targetHolds()) {
                // The user moved elsewhere: nothing is pasted, their clipboard goes back.
                KeySynthesizer::restoreClipboard(ClipboardBackup{saved, watch->hostCount()}, pasteboard());
                synthLog().log("reformat-paste bail: target lost before paste (no change)");
                done(false);
                return;
            }
            auto& pb = pasteboard();
            pb.clearContents();
            if (payload) {
                pb.setData(payload->bytes, payload->type);
                // The same bytes go under a second HTML type as well, but only when source markers
                // are kept.
                if (request.preserveSourceMarkers && payload->type == PasteboardType::html) pb.setData(payload->bytes, PasteboardType::appleHTML);
            }
            pb.setString(text, PasteboardType::string);
            for (auto& [type, data] : markers) pb.setData(data, type);
            // From here on a restore expects the program's own write, not the host's copy, so the
            // count is read after the last marker is set.
            ClipboardBackup backup{saved, pb.changeCount()};
            std::string before = request.readField ? request.readField() : std::string();
            // The last step, shared by the direct path and the one that deletes first. Its
            // argument is the field text that the landing wait compares with, which differs
            // between the two.
            auto afterClear = [self = shared_from_this(), backup, text, payload = payload.has_value()](std::string beforePaste) {
                // The deletion may have taken many waits, so the target is checked once more
                // before the key. On failure the clipboard goes back at once.
                if (!self->targetHolds() || !self->keys->postCmd(platform::KeyCode::v)) {
                    KeySynthesizer::restoreClipboard(backup, self->pasteboard());
                    self->done(false);
                    return;
                }
                synthLog().log("reformat-paste %ld chars via copy round-trip (%s)", KeySynthesizer::keyPresses(text),
                               payload ? "html" : "plain");
                auto wait = std::make_shared<LandingWait>();
                wait->task = self->task;
                wait->desktop = self->keys->desktop();
                wait->backup = backup;
                wait->readField = self->request.readField;
                wait->before = std::move(beforePaste);
                // True means that the paste was posted and the wait is over. It is also reported
                // when the field was never seen to change or another writer ended the wait.
                wait->done = [done = self->done] { done(true); };
                wait->check();
            };
            if (!request.clearSelectionBeforePaste) {
                afterClear(std::move(before));
                return;
            }
            // With a selection in place, a single Backspace deletes all of it.
            keys->backspace(1);
            auto reads = std::make_shared<int>(0);
            // The pending wait holds the loop; the loop refers to itself weakly.
            auto loop = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> weakLoop = loop;
            *loop = [self = shared_from_this(), before, reads, weakLoop, afterClear] {
                self->task->wait(backspacePoll, [self, before, reads, loop = weakLoop.lock(), afterClear] {
                    ++*reads;
                    const std::string now = self->request.readField ? self->request.readField() : before;
                    // Waits until the field differs from its text before the deletion. Without a
                    // reader the two are equal each time, so all 20 waits pass, and the paste then
                    // goes ahead regardless.
                    if (now == before && *reads < backspacePolls) {
                        (*loop)();
                        return;
                    }
                    // A fresh reading after the deletion becomes the baseline. With the earlier
                    // one, the deletion itself would look like a landed paste and the clipboard
                    // would go back too soon.
                    afterClear(self->request.readField ? self->request.readField() : std::string());
                });
            };
            (*loop)();
        }
    };
    auto run = std::make_shared<Run>();
    run->keys = shared_from_this();
    run->task = std::move(task);
    run->request = std::move(request);
    run->targetHolds = std::move(targetHolds);
    run->done = std::move(done);
    // Has to precede the first copy, which clears the pasteboard.
    run->saved = saveUserClipboard();
    run->copy([run] { run->verify(); });
}

// ---------------------------------------------------------------------------------------------
// RTF and archived attributed strings

void KeySynthesizer::reformatSelectionViaRTFClipboard(std::shared_ptr<ApplyTask> task, RTFRoundTrip request, TargetCheck targetHolds,
                                                      std::function<void(bool)> done) {
    if (request.plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    auto& pasteboard = desktop_->pasteboard();
    // Shared by pointer because the continuation is copied into callbacks, which then need not
    // each duplicate the clipboard's bytes.
    auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
    const std::int64_t cleared = pasteboard.clearContents();
    const bool copied = postCmd(platform::KeyCode::c);
    auto watch = std::make_shared<HostCopyWatch>(desktop_, main_, cleared);
    auto self = shared_from_this();
    // Continues both when the copy was answered or timed out and when its key could not be posted;
    // `data` is none in the last two cases.
    auto afterCopy = [self, task, request, targetHolds, done, saved, watch](std::optional<platform::PasteboardBytes> data) {
        auto& pb = self->desktop()->pasteboard();
        if (!watch->hostOwns()) return leaveUsersCopy(done);
        // Valid only after the ownership check above, which brings the host count up to date. Both
        // bail-outs below restore against it.
        const std::int64_t countAfterCopy = watch->hostCount();
        const std::string copiedPlain = pb.string(PasteboardType::string).value_or("");
        // Unlike the HTML routine, a mismatch here ends the run at once, with no attempt to select
        // again.
        if (request.verifyCopiedPlain && !request.verifyCopiedPlain(copiedPlain)) {
            synthLog().log("reformat-paste bail: copied selection failed verification (%s…)", first40(copiedPlain));
            if (request.collapseSelectionOnBail && targetHolds()) self->moveToParagraphEnd();
            restoreClipboard(ClipboardBackup{*saved, countAfterCopy}, pb);
            done(false);
            return;
        }
        // The builder is called even without copied data, so it may make a payload from nothing or
        // return none for a plain paste.
        std::optional<RichPayload> payload = request.makePayload ? request.makePayload(data) : std::nullopt;
        if (!targetHolds()) {
            restoreClipboard(ClipboardBackup{*saved, countAfterCopy}, pb);
            synthLog().log("reformat-paste bail: target lost before paste (no change)");
            done(false);
            return;
        }
        pb.clearContents();
        if (payload) pb.setData(payload->bytes, payload->type);
        pb.setString(request.plain, PasteboardType::string);
        ClipboardBackup backup{*saved, pb.changeCount()};
        // Read after the pasteboard is written but before the key is posted, so the pasted text
        // cannot be part of the baseline.
        std::string before = request.readField ? request.readField() : std::string();
        if (!self->postCmd(platform::KeyCode::v)) {
            restoreClipboard(backup, pb);
            done(false);
            return;
        }
        synthLog().log("reformat-paste %ld chars via rtf (%s)", keyPresses(request.plain), payload ? "rtf" : "plain");
        auto wait = std::make_shared<LandingWait>();
        wait->task = task;
        wait->desktop = self->desktop();
        wait->backup = backup;
        wait->readField = request.readField;
        wait->before = std::move(before);
        wait->done = [done] { done(true); };
        wait->check();
    };
    if (!copied) {
        afterCopy(std::nullopt);
        return;
    }
    const std::string copyType = request.copyType;
    auto answered = [copyType](platform::Pasteboard& pb) {
        auto data = pb.data(copyType);
        // Only the requested type counts as an answer. A host that supplies just plain text runs
        // through all the polls, after which the paste continues without data.
        return data && !data->empty();
    };
    HostCopyWatch::poll(watch, HostCopyWatch::taskWait(task), copyPoll, roundTripCopyPolls, answered,
                        [self, copyType, done, afterCopy](HostCopyWatch::End end) {
                            if (end == HostCopyWatch::End::userCopy) return leaveUsersCopy(done);
                            std::optional<platform::PasteboardBytes> data;
                            if (end == HostCopyWatch::End::answered) data = self->desktop()->pasteboard().data(copyType);
                            afterCopy(std::move(data));
                        });
}

// ---------------------------------------------------------------------------------------------
// Web custom data

void KeySynthesizer::reformatSelectionViaWebCustomData(
    std::shared_ptr<ApplyTask> task, std::string plain,
    std::function<std::optional<platform::PasteboardBytes>(const std::optional<platform::PasteboardBytes>&)> makePayload,
    std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(bool)> done) {
    if (plain.empty() || !targetHolds()) {
        done(false);
        return;
    }
    auto saved = std::make_shared<ClipboardItems>(saveUserClipboard());
    // The pasteboard is not cleared in this routine, so the old contents stay until the host
    // writes. This count is what tells an answer from those contents.
    const std::int64_t noted = desktop_->pasteboard().changeCount();
    const bool copied = postCmd(platform::KeyCode::c);
    auto watch = std::make_shared<HostCopyWatch>(desktop_, main_, noted);
    // The values are kept apart from the pasteboard because the paste step clears it before
    // writing them back.
    struct Copy {
        std::optional<platform::PasteboardBytes> container, token, source;
    };
    auto copy = std::make_shared<Copy>();
    auto self = shared_from_this();
    auto paste = [self, task, plain, makePayload, didLand, targetHolds, done, saved, copy, watch] {
        auto& pb = self->desktop()->pasteboard();
        if (!watch->hostOwns()) return leaveUsersCopy(done);
        // `container` is none when the copy failed or timed out, and the builder decides whether
        // that still gives a payload.
        auto payload = makePayload ? makePayload(copy->container) : std::nullopt;
        if (!targetHolds()) {
            // If the host never answered, its count is still the noted one and the saved items are
            // written over the untouched contents; otherwise they replace the host's copy.
            restoreClipboard(ClipboardBackup{*saved, watch->hostCount()}, pb);
            synthLog().log("reformat-paste bail: target lost before paste (no change)");
            done(false);
            return;
        }
        pb.clearContents();
        // The token and source accompany the custom data only. Without a payload the pasteboard
        // gets plain text alone.
        if (payload) {
            pb.setData(*payload, PasteboardType::webCustomData);
            if (copy->token) pb.setData(*copy->token, PasteboardType::sourceRFHToken);
            if (copy->source) pb.setData(*copy->source, PasteboardType::sourceURL);
        }
        pb.setString(plain, PasteboardType::string);
        ClipboardBackup backup{*saved, pb.changeCount()};
        // Leaves 30 ms between the write and the key. The user may move away in that time, so the
        // target is checked again inside.
        task->wait(platform::Seconds(0.030), [self, task, plain, didLand, targetHolds, done, backup, hasPayload = payload.has_value()] {
            if (!targetHolds() || !self->postCmd(platform::KeyCode::v)) {
                restoreClipboard(backup, self->desktop()->pasteboard());
                done(false);
                return;
            }
            synthLog().log("reformat-paste %ld chars via web-custom-data (%s)", keyPresses(plain), hasPayload ? "notion" : "plain");
            // The landing test is the caller's: the field's text is read through `didLand`.
            auto wait = std::make_shared<LandingWait>();
            wait->task = task;
            wait->desktop = self->desktop();
            wait->backup = backup;
            // Turns a yes-or-no test into the text comparison of the landing wait: the baseline is
            // an empty string, so "landed" differs from it and ends the wait. A missing test gives
            // an empty string each time, and the wait runs to its limit.
            wait->readField = [didLand] { return didLand && didLand() ? std::string("landed") : std::string(); };
            wait->before = std::string();
            wait->done = [done] { done(true); };
            wait->check();
        });
    };
    if (!copied) {
        paste();
        return;
    }
    // Any change of the count is an answer, whatever types it brings. Looking for a type instead
    // could match contents that were there before the copy.
    auto answered = [noted](platform::Pasteboard& pb) { return pb.changeCount() != noted; };
    HostCopyWatch::poll(watch, HostCopyWatch::taskWait(task), copyPoll, roundTripCopyPolls, answered,
                        [self, copy, paste, done](HostCopyWatch::End end) {
                            if (end == HostCopyWatch::End::userCopy) return leaveUsersCopy(done);
                            // The types are read only after an answer. On a timeout the pasteboard
                            // may still hold the user's own contents, which must not pass for the
                            // host's copy.
                            if (end == HostCopyWatch::End::answered) {
                                auto& pb = self->desktop()->pasteboard();
                                copy->container = pb.data(PasteboardType::webCustomData);
                                copy->token = pb.data(PasteboardType::sourceRFHToken);
                                copy->source = pb.data(PasteboardType::sourceURL);
                            }
                            paste();
                        });
}

}  // namespace marlow::insertion
