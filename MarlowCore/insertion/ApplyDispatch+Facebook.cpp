// Facebook (row 8): a mention is a run of its own inside the paragraph and does not survive a
// paste over it, so only the text around the mention is deleted and pasted again.
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/FacebookRichText.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace FB = richtext::FacebookRichText;

namespace {


using platform::Seconds;
// Pause after the caret chord, after the selection chord and after the caret goes back to the
// paragraph end, so that one keystroke can take effect before the next step relies on it.
constexpr Seconds chordWait{0.015};
constexpr Seconds headWait{0.020};
constexpr Seconds pollInterval{0.025};
// Eight waits of 25 ms give the deletions at most about 200 ms of waiting.
constexpr int deletePolls = 8;
// Twenty-four waits of 25 ms give a paste at most about 600 ms of waiting to show in the field.
constexpr int landedPolls = 24;

// Brings two readings of the same paragraph to a comparable form: byte order marks vanish,
// no-break spaces become plain ones, whitespace runs shrink to one space and the ends are trimmed.
// It serves only for comparing; deletion counts come from the copied text itself.
std::string normalForm(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 3;
        } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return std::string(Text::trimmed(whitespaceRun().replacingAll(out, " ")));
}

// State of one replacement, kept across its waits. Control goes from run to plan, and from there
// to tailOnly or bothSides. Pending callbacks hold a shared pointer to the run, which keeps it
// alive between steps, so it has to be created through make_shared.
struct FacebookRun : std::enable_shared_from_this<FacebookRun> {
    std::shared_ptr<ApplyTask> task;
    std::shared_ptr<KeySynthesizer> keys;
    // Asked again after the waits and before keys are sent, because focus can move while a step is
    // pending.
    std::function<bool()> holds;
    std::function<std::string()> readField;
    std::function<std::string()> readBeforeCaret;
    // The paragraph as it was analysed; plan compares the copied text with it before anything is
    // deleted.
    std::string analyzed;
    std::string finalText;
    // Text in front of the paragraph. Its length is the base for the caret positions that the
    // deletion waits aim for.
    std::string prefix;
    std::function<void(bool)> done;

    // Polls until at most `target` characters stand before the caret. Running out of polls is not
    // an error: `then` runs anyway and receives the number of waits used. If the target is already
    // met, `then` runs at once, before this call returns.
    void awaitDeletes(std::int64_t target, std::function<void(int)> then, int waits = 0) {
        if (characters(readBeforeCaret()) <= target) return then(waits);
        if (waits >= deletePolls) return then(waits);
        auto self = shared_from_this();
        task->wait(pollInterval, [self, target, then, waits] { self->awaitDeletes(target, then, waits + 1); });
    }

    // Polls until the pasted text shows in the field. Empty text passes straight through, and
    // running out of polls also continues with `then`.
    void awaitLanded(std::string text, std::function<void()> then, int waits = 0) {
        if (text.empty() || KeySynthesizer::pastedTextLanded(text, readField()) || waits >= landedPolls) return then();
        auto self = shared_from_this();
        task->wait(pollInterval, [self, text, then, waits] { self->awaitLanded(text, then, waits + 1); });
    }

    // Deletes `count` characters before the caret, unless the field is no longer the target.
    bool deleteBack(std::int64_t count) {
        // Nothing to delete counts as success, so an empty head or tail does not stop the
        // sequence; the target is not checked in that case.
        if (count <= 0) return true;
        if (!holds()) return false;
        keys->backspace(count);
        synthLog().log("backspaced %ld chars via CGEvent", count);
        return true;
    }

    // Selects the paragraph backwards from its end and copies it, so that plan works on what the
    // field holds now. No text is changed up to that point.
    void run() {
        auto self = shared_from_this();
        if (!holds()) return done(false);
        keys->moveToParagraphEnd();
        task->wait(chordWait, [self] {
            if (!self->holds()) return self->done(false);
            self->keys->selectToParagraphStart();
            task_wait(self, [self] {
                self->keys->copySelectionText([self](std::optional<CopiedText> copied) {
                    // Collapses the selection to the paragraph end. With the selection still up,
                    // the first backspace would erase the whole paragraph, mention included.
                    if (self->holds()) self->keys->moveToParagraphEnd();
                    task_wait(self, [self, copied] { self->plan(copied); });
                });
            });
        });
    }

    static void task_wait(const std::shared_ptr<FacebookRun>& self, std::function<void()> then) { self->task->wait(chordWait, std::move(then)); }

    void plan(const std::optional<CopiedText>& copied) {
        const std::string text = copied ? std::string(Text::trimmed(copied->plain, Text::CharacterSet::newlines)) : std::string();
        // A failed copy arrives here as empty text. Stopping on any difference matters because the
        // later deletions are counted from the copied text, and nothing has been deleted yet.
        if (text.empty() || normalForm(text) != normalForm(analyzed)) {
            synthLog().log("facebook mention-preserving replace bail: paragraph select drifted (copied %ld chars, analysed %ld)", characters(text),
                           characters(analyzed));
            return done(false);
        }
        // Without HTML the segments stay empty, and plan ends in the whole-paragraph replacement
        // below.
        const std::vector<FB::Segment> segments = copied && copied->html ? FB::mentionSegments(*copied->html) : std::vector<FB::Segment>{};
        std::size_t mentions = 0;
        std::size_t mentionAt = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].isMention) {
                ++mentions;
                mentionAt = i;
            }
        }
        // The two-sided edit works around a single tag, and `mentionAt` is only unambiguous when
        // there is exactly one mention. If no split is found, the protected prefix is tried next.
        if (mentions == 1) {
            std::string head, tag = segments[mentionAt].text, tail;
            for (std::size_t i = 0; i < mentionAt; ++i) head += segments[i].text;
            for (std::size_t i = mentionAt + 1; i < segments.size(); ++i) tail += segments[i].text;
            if (auto split = FB::mentionSplitReplace(head, tag, tail, finalText)) return bothSides(head, tag, tail, *split);
        }
        if (!segments.empty() && copied->html) {
            if (auto protectedPrefix = FB::protectedMentionPrefix(*copied->html)) {
                if (auto tailPlan = FB::tailReplace(text, finalText, *protectedPrefix)) {
                    return tailOnly(text, tailPlan->deleteCount, tailPlan->body, true);
                }
            }
        }
        // Last resort: the delete count covers the whole copied paragraph, so no mention is kept.
        tailOnly(text, characters(text), finalText, false);
    }

    void tailOnly(const std::string& copied, std::int64_t deleteCount, const std::string& body, bool tagKept) {
        if (deleteCount <= 0 && body.empty()) return done(false);
        if (!deleteBack(deleteCount)) return done(false);
        auto self = shared_from_this();
        // With 10 characters before the paragraph, 30 copied and 12 to delete, the wait ends once
        // 28 or fewer stand before the caret.
        const std::int64_t target = characters(prefix + copied) - deleteCount;
        awaitDeletes(target, [self, copied, deleteCount, body, tagKept](int polls) {
            if (!body.empty() && self->holds()) {
                // The user's clipboard comes back once the body shows in the field.
                const std::string pasted = body;
                auto read = self->readField;
                self->keys->pasteAndRestoreWhenLanded(body, std::nullopt,
                                                      [read, pasted] { return KeySynthesizer::pastedTextLanded(pasted, read()); });
            }
            const std::string what = tagKept ? "tag kept, " + std::to_string(characters(copied) - deleteCount) + " chars protected"
                                             : std::string("NO tag protected — whole paragraph replaced");
            synthLog().log("facebook mention-preserving replace (tail only): %s, −%ld/+%ld, settlePolls=%ld", what, deleteCount,
                           characters(body), static_cast<std::int64_t>(polls));
            self->done(true);
        });
    }

    // Replaces the tail first, since the caret already stands at the paragraph end, then goes back
    // for the head. The tag between them is never selected or deleted.
    void bothSides(const std::string& head, const std::string& tag, const std::string& tail, const FB::SplitPlan& split) {
        auto self = shared_from_this();
        if (!deleteBack(characters(tail))) return done(false);
        // The tail is gone once only prefix, head and tag precede the caret: lengths 10, 6 and 5
        // give a target of 21.
        awaitDeletes(characters(prefix) + characters(head) + characters(tag), [=](int firstPolls) {
            // The last paste of the program owns the user's clipboard until it landed.
            auto lastPaste = std::make_shared<std::optional<std::pair<ClipboardBackup, std::string>>>();
            // Both pastes and finishUp share one slot through the shared pointer. An empty text
            // leaves the slot alone, so an earlier tail paste remains the one to restore from.
            auto pasteText = [self, lastPaste](const std::string& text) {
                if (text.empty() || !self->holds()) return;
                if (auto backup = self->keys->writeAndPaste(text, std::nullopt)) *lastPaste = std::make_pair(*backup, text);
            };
            auto finishUp = [self, lastPaste, head, tag, tail, split, firstPolls](int secondPolls) {
                synthLog().log("facebook mention-preserving replace (both sides): tag %ld chars kept, head %ld→%ld, tail %ld→%ld, settlePolls=%ld/%ld",
                               characters(tag), characters(head), characters(split.head), characters(tail), characters(split.tail),
                               static_cast<std::int64_t>(firstPolls), static_cast<std::int64_t>(secondPolls));
                if (*lastPaste) {
                    auto read = self->readField;
                    const std::string text = (*lastPaste)->second;
                    self->keys->restoreWhenLanded((*lastPaste)->first, [read, text] { return KeySynthesizer::pastedTextLanded(text, read()); });
                }
                self->done(true);
            };
            pasteText(split.tail);
            // The tail has to land before the caret moves; otherwise the paste could arrive at the
            // wrong place, or the head could replace it on the pasteboard too early.
            self->awaitLanded(split.tail, [=] {
                // An unchanged head needs no caret travel or deletion, so the second poll count is
                // reported as 0.
                if (split.head == head) return finishUp(0);
                if (!self->holds()) return self->done(true);
                // Control+A is the macOS text binding for the start of the paragraph, not select
                // all.
                self->keys->postChord(platform::KeyCode::a, platform::EventFlags::control);
                self->task->wait(headWait, [=] {
                    if (!self->holds()) return self->done(true);
                    // Steps over the old head so that the caret stands right before the tag and
                    // the backspaces reach only the head.
                    self->keys->right(characters(head));
                    self->task->wait(headWait, [=] {
                        if (!self->deleteBack(characters(head))) return self->done(true);
                        // The caret is now in front of the tag, so the target is the prefix alone.
                        self->awaitDeletes(characters(self->prefix), [=](int secondPolls) {
                            pasteText(split.head);
                            self->awaitLanded(split.head, [=] {
                                if (self->holds()) self->keys->moveToParagraphEnd();
                                finishUp(secondPolls);
                            });
                        });
                    });
                });
            });
        });
    }
};

}  // namespace

// Waits first, then checks again that the task and target still stand. The weak copy of `alive_`
// is tested before `this` is touched in either callback.
void ApplyDispatch::runFacebookMention(std::shared_ptr<ApplyTask> task, apply::FacebookMention record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        // Held by the `done` callback for the length of the run and released there just before the
        // task is finished.
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        auto run = std::make_shared<FacebookRun>();
        run->task = task;
        run->keys = keys_;
        run->holds = [target] { return targetHolds(target); };
        auto snapshot = environment_.snapshot;
        const platform::AXElement element = target.element;
        // Both readers take a fresh snapshot on each call, which is what lets the polling loops
        // see the field change.
        run->readField = [snapshot, element] { return snapshot(element, false).fullText; };
        run->readBeforeCaret = [snapshot, element] { return snapshot(element, false).beforeCaret; };
        run->analyzed = record.paragraphText;
        run->finalText = record.finalText;
        run->prefix = record.textBeforeParagraph;
        run->done = [this, alive, held, record, task](bool applied) {
            if (!alive.lock()) return;
            controllerLog().log("applied paragraph replace via Facebook mention-preserving tail replace (app=%s, applied=%d)", record.appName,
                                applied ? 1 : 0);
            held->release();
            finish(task, applied ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        run->run();
    });
}

}  // namespace marlow::insertion
