// Whole-field replace: Command+A, clear or verify the selection, paste. Each routine checks that it
// works on the field alone before it pastes, and puts the field's text back when it gave up after
// its Backspaces changed the field.
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;

namespace {

// Command+A is only posted, so the routines that follow it with a fixed wait give the host this 30
// ms to apply the selection before they read it or press Backspace. selectAllSettledPaste polls
// the selection instead.
constexpr platform::Seconds afterSelectAll{0.030};
constexpr platform::Seconds checkInterval{0.020};
// With checkInterval this is 15 × 20 ms, so about 300 ms for one Backspace to empty the field
// before the routine tries something else.
constexpr int quickChecks = 15;
// Counts whole rounds starting from Command+A, the first included: attempt runs from 0 to 3, and a
// failure at 3 ends the routine.
constexpr int attempts = 4;
constexpr platform::Seconds beforeCaretRestore{0.015};
// 20 checks × 20 ms give the selection about 400 ms per Command+A to cover the field;
// selectAllSettledPaste allows two such rounds.
constexpr int settledChecks = 20;

// Reduces a text to what must agree between a selection and a field. After placeholderForm it
// drops graphemes that may appear on one side alone, so "a\nb" and "ab" both become "ab".
std::string coverageForm(std::string_view text) {
    const std::string form = richtext::InlineEmojiRepair::placeholderForm(text);
    std::string out;
    for (auto g : Text::graphemes(form)) {
        // The two byte strings are U+FEFF, the zero-width no-break space, and U+FFFC, the object
        // replacement character. A grapheme is dropped only when it is exactly one of these or a
        // line feed.
        if (g == "\xEF\xBB\xBF" || g == "\xEF\xBF\xBC" || g == "\n") continue;
        out += g;
    }
    return out;
}

// Repeats `check` up to `count` times, `interval` apart (ordinary waits of the task); calls
// `then(true)` at the first success, `then(false)` after the last failure.
void pollUntil(const std::shared_ptr<ApplyTask>& task, platform::Seconds interval, int count, std::function<bool()> check,
               std::function<void(bool)> then) {
    // The counter is shared because the lambda's own captures are const; each run of the step
    // decrements the same number.
    auto left = std::make_shared<int>(count);
    // The pending wait holds the step; the step refers to itself weakly.
    auto step = std::make_shared<std::function<void()>>();
    // A strong reference here would make the function own itself and never be freed. Each run
    // locks it into the closure of the wait it starts, which keeps the step alive after pollUntil
    // has returned, until the last wait is done.
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [task, interval, left, check, then, weakStep] {
        // Reached after the last failed check, or at once when count is zero or less; check is
        // then not called at all.
        if (*left <= 0) {
            then(false);
            return;
        }
        --*left;
        // The wait comes before the check, so even a condition that already holds is reported one
        // interval later, and count checks take at least count × interval.
        task->wait(interval, [check, then, again = weakStep.lock()] {
            if (check()) {
                then(true);
                return;
            }
            (*again)();
        });
    };
    (*step)();
}

}  // namespace

// Number of polls to allow after n single Backspaces. From 150 on it is n / 10, which at 20 ms a
// poll means 2 ms per Backspace: 150 gives 15, 1000 gives 100 (2 s), and 4000 or more stays at 400
// (8 s). The two branches meet at 15, so the budget never drops as n grows.
int KeySynthesizer::clearCheckBudget(std::int64_t n) {
    if (n < 150) return quickChecks;
    return static_cast<int>(std::min<std::int64_t>(n / 10, 400));
}

// Compares reduced forms, so differences in line feeds or placeholder characters do not fail the
// match. An empty selection counts as covering a field whose own form is empty.
bool KeySynthesizer::selectionCoversWholeField(std::string_view selected, std::string_view wholeField) {
    return coverageForm(selected) == coverageForm(wholeField);
}

namespace {

// The shared paste step: pasted once the paste shows in the field (the landing wait of every
// paste, which also puts the user's clipboard back), then, when asked, the caret restore. A paste
// the host never takes answers `notLanded`, with no key after it: a late paste must not land
// somewhere the program moved the caret to.
struct PasteStep {
    // An empty restoreCaret skips the caret step, and an empty notLanded means a failed paste is
    // reported as unchanged. Callers that deleted text first must therefore pass a notLanded that
    // reads the field again.
    static void run(const std::shared_ptr<KeySynthesizer>& keys, const std::shared_ptr<ApplyTask>& task, const std::string& text,
                    std::function<bool()> landed, std::function<void(std::function<void()>)> restoreCaret, std::string_view routine,
                    std::function<ReplaceResult()> notLanded, std::function<void(ReplaceResult)> done) {
        keys->pasteText(text, std::move(landed),
                        [task, restoreCaret = std::move(restoreCaret), routine = std::string(routine), notLanded = std::move(notLanded),
                         done = std::move(done)](bool pasted) {
                            if (!pasted) {
                                // Asked only now, after the landing wait has failed, so the answer
                                // describes the field as it stands at the end.
                                const ReplaceResult result = notLanded ? notLanded() : ReplaceResult::unchanged;
                                synthLog().log("%s: the paste never showed in the field (%s)", routine,
                                               result == ReplaceResult::unchanged ? "no change" : "field changed");
                                done(result);
                                return;
                            }
                            if (!restoreCaret) {
                                done(ReplaceResult::pasted);
                                return;
                            }
                            // restoreCaret receives a continuation, and pasted is reported only
                            // when it calls that; a restoreCaret that drops it would leave the
                            // routine without a result.
                            task->wait(beforeCaretRestore, [restoreCaret, done] { restoreCaret([done] { done(ReplaceResult::pasted); }); });
                        });
    }
};

// After a routine gave up (for `reason`): when its Backspaces changed the field, paste the old text
// back into the emptied field or over a proved whole-field selection. Logs the bail with how the
// field was left, and answers it.
void putBack(const std::shared_ptr<KeySynthesizer>& keys, const std::shared_ptr<ApplyTask>& task, const std::string& original,
             const std::function<std::string()>& fieldText, const std::function<bool()>& isEmpty,
             const std::function<std::string()>& selectedText, const TargetCheck& targetHolds, std::string_view routine,
             std::string_view reason, std::function<void(ReplaceResult)> finished) {
    // Wraps finished so that each way out logs the same bail line together with the outcome.
    auto done = [finished = std::move(finished), bail = std::string(routine) + ": " + std::string(reason) + " — bailing"](
                    ReplaceResult result) {
        synthLog().log("%s (%s)", bail, result == ReplaceResult::unchanged ? "no change" : "field changed");
        finished(result);
    };
    // Without a reader the current text is taken to be the original, so nothing is pasted and the
    // result is unchanged.
    const std::string now = fieldText ? fieldText() : original;
    if (now == original) {
        done(ReplaceResult::unchanged);
        return;
    }
    // An empty original leaves nothing to paste, and once the target is lost no further key may be
    // sent, so both end as changed.
    if (original.empty() || !targetHolds()) {
        synthLog().log("%s: field changed and could not be put back", routine);
        done(ReplaceResult::changed);
        return;
    }
    // Landing here needs an exact match with the old text, stricter than the non-empty test used
    // for the new text, because unchanged is claimed on the strength of it.
    auto land = [fieldText, original] { return fieldText && fieldText() == original; };
    // Unchanged only once the old text shows in the field again.
    auto pasteBack = [keys, original, land, routine = std::string(routine), done] {
        keys->pasteText(original, land, [routine, done](bool landed) {
            if (!landed) {
                synthLog().log("%s: field changed and could not be put back", routine);
                return done(ReplaceResult::changed);
            }
            synthLog().log("%s: put the field's text back", routine);
            done(ReplaceResult::unchanged);
        });
    };
    // isEmpty is asked again because the field may have cleared after the last poll gave up; an
    // empty field takes the paste without a selection.
    if (now.empty() || (isEmpty && isEmpty())) {
        pasteBack();
        return;
    }
    keys->postCmd(platform::KeyCode::a);
    task->wait(afterSelectAll, [keys, now, selectedText, targetHolds, pasteBack, routine = std::string(routine), done] {
        // The paste would replace whatever is selected, so the selection must first be shown to
        // match the text just read. Without selectedText there is no proof, and the field is left
        // as it is.
        const bool proved = selectedText && KeySynthesizer::selectionCoversWholeField(selectedText(), now);
        if (!proved || !targetHolds()) {
            // The right arrow collapses the selection, so the next key typed does not replace the
            // whole text. It is sent only while the target holds, since it would otherwise move a
            // caret elsewhere.
            if (targetHolds()) keys->right(1);
            synthLog().log("%s: field changed and could not be put back", routine);
            done(ReplaceResult::changed);
            return;
        }
        pasteBack();
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void KeySynthesizer::selectAllClearAndPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::function<std::string()> fieldText,
                                            std::function<bool()> isEmpty, std::function<bool(const std::optional<std::string>&)> verifySelection,
                                            TargetCheck targetHolds, std::function<void(ReplaceResult)> done) {
    // An empty finalText is refused before any key: landing is recognised by the field becoming
    // non-empty, which an empty paste could never show.
    if (finalText.empty() || !targetHolds()) {
        done(ReplaceResult::unchanged);
        return;
    }
    // State of one call, shared by its callbacks. Each pending wait or copy holds a strong
    // reference through self, so the object lives as long as some step is outstanding.
    struct Run : std::enable_shared_from_this<Run> {
        std::shared_ptr<KeySynthesizer> keys;
        std::shared_ptr<ApplyTask> task;
        std::string finalText;
        // The text read before the first key. leftAs compares with it to choose between changed
        // and unchanged, and putBack restores it.
        std::string original;
        std::function<std::string()> fieldText;
        std::function<bool()> isEmpty;
        std::function<bool(const std::optional<std::string>&)> verify;
        TargetCheck targetHolds;
        std::function<void(ReplaceResult)> done;
        // Stays set once the selection passed, so later rounds skip the copy.
        bool verified = false;
        int attempt = 0;

        // With no reader a change cannot be detected, and the answer is unchanged.
        ReplaceResult leftAs() const { return fieldText && fieldText() != original ? ReplaceResult::changed : ReplaceResult::unchanged; }
        void lost() {
            // The user moved elsewhere mid-routine: no key may follow.
            synthLog().log("selectAllClearAndPaste: target lost — stopping");
            done(leftAs());
        }
        void paste() {
            if (!targetHolds()) return lost();
            // Not empty is enough as proof of landing because this step is entered only after
            // isEmpty returned true. No caret restore is passed.
            PasteStep::run(keys, task, finalText, [e = isEmpty] { return !e(); }, {}, "selectAllClearAndPaste",
                           [self = shared_from_this()] { return self->leftAs(); }, done);
        }
        void begin() {
            if (!targetHolds()) return lost();
            keys->postCmd(platform::KeyCode::a);
            task->wait(afterSelectAll, [self = shared_from_this()] { self->afterSelect(); });
        }
        void afterSelect() {
            if (verify && !verified) {
                keys->copySelectionText([self = shared_from_this()](std::optional<CopiedText> copied) {
                    std::optional<std::string> plain;
                    if (copied) plain = copied->plain;
                    // A copy that yielded nothing reaches verify as nullopt, so the caller decides
                    // whether that is acceptable.
                    if (!self->verify(plain)) {
                        if (self->targetHolds()) self->keys->right(1);
                        synthLog().log("selectAllClearAndPaste: ⌘A selected past the field — bailing (no change)");
                        // Unchanged holds without reading the field: a failed verification can
                        // occur only in the first round, before any Backspace.
                        self->done(ReplaceResult::unchanged);
                        return;
                    }
                    self->verified = true;
                    self->clear();
                });
                return;
            }
            clear();
        }
        void clear() {
            if (!targetHolds()) return lost();
            // One Backspace deletes the entire selection if Command+A took effect.
            keys->backspace(1);
            pollUntil(task, checkInterval, quickChecks, isEmpty, [self = shared_from_this()](bool empty) {
                if (empty) return self->paste();
                self->fallback();
            });
        }
        // Runs when the single Backspace did not leave the field empty. It counts what is left and
        // presses Backspace once for each grapheme, which does not depend on the selection.
        void fallback() {
            std::string text = fieldText ? fieldText() : std::string();
            std::string kept;
            // U+FEFF is removed before trimming and counting, so that it neither shields the ends
            // from the trim nor adds a keystroke: U+FEFF followed by "abc" gives n = 3.
            for (auto g : Text::graphemes(text)) {
                if (g != "\xEF\xBB\xBF") kept += g;
            }
            const std::int64_t n = static_cast<std::int64_t>(Text::graphemeCount(Text::trimmed(kept)));
            // With nothing left to count, or no reader, no key is sent, but the poll still runs
            // and gives a slow host another 15 checks.
            if (n >= 1) {
                if (!targetHolds()) return lost();
                keys->backspace(n);
            }
            pollUntil(task, checkInterval, clearCheckBudget(n), isEmpty, [self = shared_from_this()](bool empty) {
                if (empty) return self->paste();
                // attempt is 3 in the fourth round, so this gives up instead of selecting again.
                if (self->attempt == attempts - 1) {
                    // The empty argument is selectedText. putBack can therefore paste the old text
                    // only into a field that is empty by then; one still holding other text is
                    // reported as changed.
                    putBack(self->keys, self->task, self->original, self->fieldText, self->isEmpty, {}, self->targetHolds,
                            "selectAllClearAndPaste", "field never cleared", [self](ReplaceResult r) { self->done(r); });
                    return;
                }
                ++self->attempt;
                self->begin();
            });
        }
    };
    auto run = std::make_shared<Run>();
    run->keys = shared_from_this();
    run->task = std::move(task);
    run->finalText = std::move(finalText);
    run->fieldText = std::move(fieldText);
    // Must be read before begin posts the first key, and after fieldText has been moved into run.
    run->original = run->fieldText ? run->fieldText() : std::string();
    run->isEmpty = std::move(isEmpty);
    run->verify = std::move(verifySelection);
    run->targetHolds = std::move(targetHolds);
    run->done = std::move(done);
    run->begin();
}

// Variant with a direct selection check in place of the copy, an optional caret restore after the
// paste, and no grapheme-by-grapheme deletion: a field that does not empty goes straight to the
// next round.
void KeySynthesizer::selectAllDeleteAndPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::function<std::string()> fieldText,
                                             std::function<bool()> isEmpty, std::function<void(std::function<void()>)> restoreCaret,
                                             TargetCheck targetHolds, std::function<void(ReplaceResult)> done,
                                             std::function<bool()> selectionCheck) {
    if (finalText.empty() || !targetHolds()) {
        done(ReplaceResult::unchanged);
        return;
    }
    struct Run : std::enable_shared_from_this<Run> {
        std::shared_ptr<KeySynthesizer> keys;
        std::shared_ptr<ApplyTask> task;
        std::string finalText;
        std::string original;
        std::function<std::string()> fieldText;
        std::function<bool()> isEmpty;
        std::function<void(std::function<void()>)> restoreCaret;
        std::function<bool()> selectionCheck;
        TargetCheck targetHolds;
        std::function<void(ReplaceResult)> done;
        int attempt = 0;

        ReplaceResult leftAs() const { return fieldText && fieldText() != original ? ReplaceResult::changed : ReplaceResult::unchanged; }
        void lost() {
            synthLog().log("selectAllDeleteAndPaste: target lost — stopping");
            done(leftAs());
        }
        void begin() {
            if (!targetHolds()) return lost();
            keys->postCmd(platform::KeyCode::a);
            task->wait(afterSelectAll, [self = shared_from_this()] { self->afterSelect(); });
        }
        void afterSelect() {
            // Asked in each round before its Backspace, not just once, so a later Command+A that
            // reaches too far is also stopped. Without a selectionCheck the step is skipped.
            if (selectionCheck && !selectionCheck()) {
                if (targetHolds()) keys->right(1);
                synthLog().log("selectAllDeleteAndPaste: selection check failed — bailing (no change)");
                done(ReplaceResult::unchanged);
                return;
            }
            if (!targetHolds()) return lost();
            keys->backspace(1);
            pollUntil(task, checkInterval, quickChecks, isEmpty, [self = shared_from_this()](bool empty) {
                if (empty) {
                    // Up to 300 ms of polling lie between the Backspace and this point, so the
                    // target is checked again before the paste key.
                    if (!self->targetHolds()) return self->lost();
                    PasteStep::run(self->keys, self->task, self->finalText, [e = self->isEmpty] { return !e(); }, self->restoreCaret,
                                   "selectAllDeleteAndPaste", [self] { return self->leftAs(); }, self->done);
                    return;
                }
                if (self->attempt == attempts - 1) {
                    putBack(self->keys, self->task, self->original, self->fieldText, self->isEmpty, {}, self->targetHolds,
                            "selectAllDeleteAndPaste", "field never emptied", [self](ReplaceResult r) { self->done(r); });
                    return;
                }
                ++self->attempt;
                self->begin();
            });
        }
    };
    auto run = std::make_shared<Run>();
    run->keys = shared_from_this();
    run->task = std::move(task);
    run->finalText = std::move(finalText);
    run->fieldText = std::move(fieldText);
    // Taken before the first key, as the reference for leftAs and putBack.
    run->original = run->fieldText ? run->fieldText() : std::string();
    run->isEmpty = std::move(isEmpty);
    run->restoreCaret = std::move(restoreCaret);
    run->selectionCheck = std::move(selectionCheck);
    run->targetHolds = std::move(targetHolds);
    run->done = std::move(done);
    run->begin();
}

// Never presses Backspace: it waits until the selection matches wholeField and lets the paste
// replace it. Until that paste the text is untouched, which is why each earlier exit can answer
// unchanged without reading the field.
void KeySynthesizer::selectAllSettledPaste(std::shared_ptr<ApplyTask> task, std::string finalText, std::string wholeField,
                                           std::function<std::string()> selectedText, std::function<void(std::function<void()>)> restoreCaret,
                                           std::function<bool()> didLand, TargetCheck targetHolds, std::function<void(ReplaceResult)> done) {
    if (finalText.empty() || !targetHolds()) {
        done(ReplaceResult::unchanged);
        return;
    }
    auto self = shared_from_this();
    // Shared by both rounds, it limits the routine to one repeated Command+A, so the selection
    // gets at most 2 × 400 ms of polling.
    auto retried = std::make_shared<bool>(false);
    auto round = std::make_shared<std::function<void()>>();
    // Weak for the same reason as in pollUntil: round must not own itself. The poll's callback
    // holds the locked pointer, which keeps round alive until the poll ends.
    std::weak_ptr<std::function<void()>> weakRound = round;
    *round = [self, task, finalText, wholeField, selectedText, restoreCaret, didLand, targetHolds, done, retried, weakRound] {
        if (!targetHolds()) {
            done(ReplaceResult::unchanged);
            return;
        }
        self->postCmd(platform::KeyCode::a);
        // selectedText is read afresh at each check, while wholeField is the fixed text given by
        // the caller; if the field's content changes meanwhile, the match fails and nothing is
        // pasted.
        pollUntil(task, checkInterval, settledChecks,
                  [selectedText, wholeField] { return KeySynthesizer::selectionCoversWholeField(selectedText(), wholeField); },
                  [self, task, finalText, restoreCaret, didLand, targetHolds, done, retried, again = weakRound.lock()](bool covered) {
                      if (covered) {
                          // The target may have been lost during the poll, and a paste now would
                          // go to another place.
                          if (!targetHolds()) {
                              done(ReplaceResult::unchanged);
                              return;
                          }
                          // The field was only selected: a paste that never showed left it as it was.
                          PasteStep::run(self, task, finalText, didLand, restoreCaret, "selectAllSettledPaste", {}, done);
                          return;
                      }
                      // The second round has failed too. The selection is collapsed if the target
                      // still holds, and the routine ends without having pasted.
                      if (*retried) {
                          if (targetHolds()) self->right(1);
                          synthLog().log("selectAllSettledPaste: ⌘A never covered the whole field — bailing (no change)");
                          done(ReplaceResult::unchanged);
                          return;
                      }
                      *retried = true;
                      (*again)();
                  });
    };
    (*round)();
}

}  // namespace marlow::insertion
