// Obsidian (row 6): the editor shows rendered text while the document holds markdown source, so
// the correction is grafted into the copied source line and that line is pasted back; failing
// that, the whole document is copied, rebuilt and pasted.
#include "MarlowCore/insertion/ApplyDispatch.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/richtext/ObsidianMarkdown.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace Text = platform::Text;
namespace Obsidian = richtext::ObsidianMarkdown;
namespace PasteboardType = platform::PasteboardType;

namespace {


using platform::Seconds;
constexpr Seconds afterFocus{0.030};
constexpr Seconds afterLineEnd{0.045};
constexpr Seconds afterLineSelect{0.060};
constexpr Seconds afterLineUp{0.030};
// The copies are read when their whole wait is over (120 ms for a line, 220 ms for the note);
// meanwhile the pasteboard is looked at every 20 ms to tell the host's answer from the user's copy.
constexpr Seconds copyLook{0.020};
constexpr int lineCopyLooks = 6;
constexpr int documentCopyLooks = 11;
constexpr Seconds afterPaste{0.120};
constexpr Seconds afterDocumentSelectAll{0.130};
constexpr Seconds beforeRebuiltPaste{0.090};
constexpr Seconds afterRebuiltPaste{0.160};
constexpr int copyAttempts = 4;
constexpr int widenRounds = 4;

// One run of the routine: what it holds across its waits.
struct ObsidianRun : std::enable_shared_from_this<ObsidianRun> {
    std::shared_ptr<ApplyTask> task;
    std::shared_ptr<KeySynthesizer> keys;
    platform::AXElement element;
    std::function<bool()> holds;
    std::function<std::string()> fieldText;
    std::string analyzed;
    std::string finalText;
    std::int64_t paragraphLength = 0;
    ClipboardItems saved;
    // The program's last copy while its answer is on the pasteboard (none once a paste replaced it).
    std::shared_ptr<HostCopyWatch> watch;
    std::function<void(bool)> done;

    platform::Pasteboard& pasteboard() { return keys->desktop()->pasteboard(); }

    // True once the pasteboard holds a copy the user made after the program's last Command+C.
    bool userCopied() { return watch && !watch->hostOwns(); }
    // The routine stops at the user's own copy: nothing more is pasted, and the copy stays. It
    // comes only while the program's selection (the line or the whole note) is up, which does not
    // stay behind for the user's next key to replace.
    void leaveUsersCopy() {
        synthLog().log("obsidian: the user copied meanwhile — stopping, their clipboard kept (no change)");
        if (holds()) keys->right(1);
        done(false);
    }

    // Puts the user's clipboard back over the host's answer to the program's last copy.
    void restoreAfterCopy() {
        if (watch && watch->hostOwns()) KeySynthesizer::restoreClipboard(ClipboardBackup{saved, watch->hostCount()}, pasteboard());
    }

    // Clears the pasteboard, posts Command+C and reads the plain text the host put there once the
    // whole wait is over (empty when none).
    void copy(int looks, std::function<void(std::string)> then) {
        if (userCopied()) return leaveUsersCopy();
        auto self = shared_from_this();
        const std::int64_t cleared = pasteboard().clearContents();
        const bool posted = holds() && keys->postCmd(platform::KeyCode::c);
        watch = std::make_shared<HostCopyWatch>(keys->desktop(), keys->mainRunner(), cleared);
        if (!posted) return then({});
        HostCopyWatch::poll(watch, HostCopyWatch::taskWait(task, true), copyLook, looks, [](platform::Pasteboard&) { return false; },
                            [self, then](HostCopyWatch::End end) {
                                if (end == HostCopyWatch::End::userCopy) return self->leaveUsersCopy();
                                then(self->pasteboard().string(PasteboardType::string).value_or(""));
                            });
    }

    void copySelection(std::function<void(std::string)> then, int attempt = 1) {
        auto self = shared_from_this();
        copy(lineCopyLooks, [self, then, attempt](std::string text) {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (!text.empty() || attempt >= copyAttempts) return then(std::move(text));
            self->copySelection(then, attempt + 1);
        });
    }

    // Pastes `text` over the selection and puts the user's clipboard back once the field shows it.
    bool paste(const std::string& text) {
        if (!holds()) return false;
        auto& pb = pasteboard();
        // The saved clipboard now comes back through the paste's own backup.
        watch.reset();
        pb.clearContents();
        pb.setString(text, PasteboardType::string);
        const ClipboardBackup backup{saved, pb.changeCount()};
        keys->adoptClipboardWrite(backup);
        const std::string before = fieldText();
        if (!keys->postCmd(platform::KeyCode::v)) {
            KeySynthesizer::restoreClipboard(backup, pb);
            return false;
        }
        auto read = fieldText;
        keys->restoreWhenLanded(backup, [read, before] { return read() != before; });
        return true;
    }

    void attemptA(std::function<void(bool)> then) {
        auto self = shared_from_this();
        platform::Accessibility::api()->setAttributeValue(element, "AXFocused", platform::AXValue(true));
        task->waitFull(afterFocus, [self, then] {
            if (!self->holds()) return then(false);
            self->keys->moveToParagraphEnd();
            self->task->waitFull(afterLineEnd, [self, then] {
                if (!self->holds()) return then(false);
                self->keys->selectToParagraphStart();
                self->task->waitFull(afterLineSelect, [self, then] {
                    self->copySelection([self, then](std::string s) {
                        if (s.empty()) {
                            synthLog().log("obsidian A: ⌘C stayed empty after retries → fallback");
                            return then(false);
                        }
                        self->widen(std::move(s), 0, then);
                    });
                });
            });
        });
    }

    // Widens a selection that line wrapping cut short, a visual line at a time.
    void widen(std::string s, int round, std::function<void(bool)> then) {
        auto self = shared_from_this();
        if (round >= widenRounds || !Obsidian::sourceIsTailOfParagraph(s, analyzed)) return choose(std::move(s), then);
        if (!holds()) return then(false);
        keys->postChord(platform::KeyCode::upArrow, platform::EventFlags::shift);
        task->waitFull(afterLineUp, [self, s, round, then] {
            if (!self->holds()) return then(false);
            self->keys->selectToParagraphStart();
            self->task->waitFull(afterLineSelect, [self, s, round, then] {
                self->copySelection([self, s, round, then](std::string t) {
                    if (t.find('\n') != std::string::npos) {
                        synthLog().log("obsidian A: selection spans multiple lines (len=%ld) → fallback", u16(t));
                        return then(false);
                    }
                    if (t.empty()) {
                        // Nothing proves what the widened selection holds: give up as above.
                        synthLog().log("obsidian A: widening copy stayed empty → fallback");
                        return then(false);
                    }
                    if (u16(t) > u16(s)) {
                        synthLog().log("obsidian A: widened wrap-truncated selection (round %ld, len=%ld)",
                                       static_cast<std::int64_t>(round + 1), u16(t));
                        return self->widen(std::move(t), round + 1, then);
                    }
                    self->choose(s, then);
                });
            });
        });
    }

    void choose(std::string s, std::function<void(bool)> then) {
        if (s.find('\n') != std::string::npos) {
            synthLog().log("obsidian A: selection spans multiple lines (len=%ld) → fallback", u16(s));
            return then(false);
        }
        std::string text;
        if (auto grafted = Obsidian::transplant(s, analyzed, finalText)) {
            text = std::move(*grafted);
        } else if (Obsidian::paragraphsMatchIgnoringWhitespace(s, analyzed)) {
            synthLog().log("obsidian A: graft failed but selection confirmed (whitespace-tolerant) → plain paste");
            text = finalText;
        } else {
            synthLog().log("obsidian A: selection didn't align with analyzed paragraph (copiedLen=%ld) → fallback", u16(s));
            return then(false);
        }
        if (!paste(text)) return then(false);
        task->waitFull(afterPaste, [then] { then(true); });
    }

    void fallbackB(std::function<void(bool)> then) {
        auto self = shared_from_this();
        if (!holds()) return then(false);
        keys->postCmd(platform::KeyCode::a);
        task->waitFull(afterDocumentSelectAll, [self, then] {
            self->copy(documentCopyLooks, [self, then](std::string doc) {
                const auto rebuilt = doc.empty() ? Obsidian::RebuiltDocument{} : Obsidian::rebuildDocument(doc, self->analyzed, self->finalText);
                if (!rebuilt.matched || !self->holds()) {
                    // The program's Command+A is not left over the whole note.
                    if (self->holds()) self->keys->right(1);
                    return then(false);
                }
                self->keys->postCmd(platform::KeyCode::a);
                self->task->waitFull(beforeRebuiltPaste, [self, then, text = rebuilt.rebuilt] {
                    if (self->userCopied()) return self->leaveUsersCopy();
                    if (!self->paste(text)) {
                        if (self->holds()) self->keys->right(1);
                        return then(false);
                    }
                    self->task->waitFull(afterRebuiltPaste, [then] { then(true); });
                });
            });
        });
    }

    void run() {
        auto self = shared_from_this();
        attemptA([self](bool ok) {
            if (ok) {
                synthLog().log("obsidian apply A: keyboard paragraph replace ok (paraLen=%ld)", self->paragraphLength);
                return self->done(true);
            }
            synthLog().log("obsidian apply A verify FAIL → fallback: passedLen=%ld", self->paragraphLength);
            self->fallbackB([self](bool landed) {
                if (!landed) self->restoreAfterCopy();
                self->done(landed);
            });
        });
    }
};

}  // namespace

void ApplyDispatch::runObsidianTransplant(std::shared_ptr<ApplyTask> task, apply::ObsidianTransplant record, ApplyTarget target) {
    std::weak_ptr<bool> alive = alive_;
    task->wait(firstWait, [this, alive, task, record, target] {
        if (!alive.lock()) return;
        if (task->isCancelled() || !targetHolds(target)) {
            finish(task, ApplyOutcome::notWritten);
            return;
        }
        auto held = std::make_shared<SuppressedKeystrokes>(host);
        auto run = std::make_shared<ObsidianRun>();
        run->task = task;
        run->keys = keys_;
        run->element = target.element;
        run->holds = [target] { return targetHolds(target); };
        auto snapshot = environment_.snapshot;
        const platform::AXElement element = target.element;
        run->fieldText = [snapshot, element] { return snapshot(element, false).fullText; };
        run->analyzed = record.analyzedParagraph;
        run->finalText = record.finalText;
        run->paragraphLength = record.paragraphRange.length;
        run->saved = keys_->saveUserClipboard();
        run->done = [this, alive, held, record, task](bool landed) {
            if (!alive.lock()) return;
            held->release();
            controllerLog().log("applied Obsidian markdown transplant (landed=%{bool}d, +%ld chars)", landed, characters(record.finalText));
            finish(task, landed ? ApplyOutcome::written : ApplyOutcome::notWritten);
        };
        run->run();
    });
}

}  // namespace marlow::insertion
