/*
 * Borrows the system pasteboard to paste text or to read a selection, and gives the user's
 * clipboard back afterwards. A paste saves the clipboard, writes its text, posts Command+V and
 * registers a pending backup; a poll on the runner then restores it once the text has landed or
 * time runs out. A copy clears the pasteboard, posts Command+C and polls for the host's answer
 * while a watch tells it apart from a copy the user makes. Change counts decide ownership
 * throughout: a restore goes ahead only while the count is still the one recorded. The pending
 * backup is process-wide, guarded by a mutex and told apart by generation numbers.
 */
#include <mutex>

#include "MarlowCore/insertion/ApplyTask.hpp"
#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace {

using platform::Pasteboard;
namespace PasteboardType = platform::PasteboardType;

constexpr platform::Seconds landedPollInterval{0.05};
// With 50 ms between passes, 40 passes keep the text on the pasteboard for about 2 s before the
// restore happens anyway.
constexpr int landedPasses = 40;
constexpr platform::Seconds copyPollInterval{0.025};
// 24 polls of 25 ms give the host about 0.6 s to answer a copy.
constexpr int copyPolls = 24;
// Rounding between the input clock and the runner's: input this close after the program's
// Command+C may have come before it.
constexpr double clockRoundingSlack = 0.001;

// The one backup waiting to be restored, for the whole process. A write that finds it still owning
// the pasteboard takes its items over (they are the user's clipboard; the pasteboard only holds the
// program's earlier text), so back-to-back pastes never save the program's own text as the user's.
struct PendingBackup {
    // Held weakly, so a waiting backup does not keep the desktop alive. An expired one locks to
    // null and does not match the desktop of a later write.
    std::weak_ptr<platform::Desktop> desktop;
    ClipboardBackup backup;
    // Tells this backup from later ones, so a poll started for an older paste cannot restore or
    // drop a newer backup.
    std::uint64_t generation = 0;
};

struct PendingState {
    std::mutex mutex;
    std::optional<PendingBackup> pending;
    // Generations start at 1, which leaves 0 free to mean that no backup was pending.
    std::uint64_t nextGeneration = 1;
};

PendingState& pendingState() {
    static PendingState state;
    return state;
}

// The user's clipboard as it is now: the pending backup's items while the pasteboard still shows
// the program's write, else the pasteboard's items. Drops the pending backup either way.
ClipboardItems takeUserClipboard(const std::shared_ptr<platform::Desktop>& desktop, Pasteboard& pasteboard) {
    auto& state = pendingState();
    std::optional<PendingBackup> pending;
    {
        std::lock_guard lock(state.mutex);
        // Taking the backup out under the lock makes the caller its sole owner. A poll still
        // running for the earlier paste then finds its generation gone and ends without restoring.
        pending = std::exchange(state.pending, std::nullopt);
    }
    // The count must still be that of the program's own write. If it is 8 where 7 was expected,
    // someone has written since, so the saved items are out of date and the current contents are
    // captured instead.
    if (pending && pending->desktop.lock() == desktop && pasteboard.changeCount() == pending->backup.expectedChangeCount) {
        return std::move(pending->backup.items);
    }
    return KeySynthesizer::captureClipboardItems(pasteboard);
}

// Replaces whatever was pending, so the earlier backup must already have been taken over, or its
// items are lost.
std::uint64_t registerPending(const std::shared_ptr<platform::Desktop>& desktop, const ClipboardBackup& backup) {
    auto& state = pendingState();
    std::lock_guard lock(state.mutex);
    const std::uint64_t generation = state.nextGeneration++;
    state.pending = PendingBackup{desktop, backup, generation};
    return generation;
}

// True while the backup of this generation is still the pending one (no later write took it over).
bool isPending(std::uint64_t generation) {
    auto& state = pendingState();
    std::lock_guard lock(state.mutex);
    return state.pending && state.pending->generation == generation;
}

void dropPending(std::uint64_t generation) {
    auto& state = pendingState();
    std::lock_guard lock(state.mutex);
    if (state.pending && state.pending->generation == generation) state.pending.reset();
}

// Restores a pending backup unless a later write took it over.
void restorePending(const std::shared_ptr<platform::Desktop>& desktop, std::uint64_t generation, const ClipboardBackup& backup) {
    // The generation check covers the program's own later writes. The change count check inside
    // the restore covers writes by others.
    if (!isPending(generation)) return;
    dropPending(generation);
    KeySynthesizer::restoreClipboard(backup, desktop->pasteboard());
}

// Brings pasted text and field text to a common form, since a host may alter spacing on paste:
// U+FEFF and U+200B are removed, each run of white space becomes one space, and both ends are
// trimmed. "a", U+200B, space, line feed, "b" becomes "a b".
std::string normalizedForLanding(std::string_view text) {
    std::string out;
    bool lastWasSpace = false;
    for (std::string_view grapheme : platform::Text::graphemes(text)) {
        std::string kept;
        for (char32_t c : platform::Text::scalars(grapheme)) {
            if (c != 0xFEFF && c != 0x200B) kept += platform::Text::toUTF8(c);
        }
        // A grapheme made only of removed scalars is skipped without touching the space flag, so
        // white space on both sides of it still counts as one run.
        if (kept.empty()) continue;
        if (platform::Text::isWhitespace(kept)) {
            // Leading white space adds nothing because the output is still empty. A trailing run
            // leaves at most one space, which is removed after the loop.
            if (!lastWasSpace && !out.empty()) out += ' ';
            lastWasSpace = true;
        } else {
            out += kept;
            lastWasSpace = false;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

ClipboardItems KeySynthesizer::saveUserClipboard() { return takeUserClipboard(desktop_, desktop_->pasteboard()); }

// Lets a write made elsewhere join the same takeover scheme. The backup's expected count must be
// that of the write just made, or the next save will not recognise it.
void KeySynthesizer::adoptClipboardWrite(const ClipboardBackup& backup) { registerPending(desktop_, backup); }

// Copies the bytes of each type of each item in order, so that a restore can rebuild rich content
// and not just the plain string.
ClipboardItems KeySynthesizer::captureClipboardItems(Pasteboard& pasteboard) {
    ClipboardItems out;
    for (const auto& item : pasteboard.items()) {
        std::vector<std::pair<std::string, platform::PasteboardBytes>> pairs;
        for (const auto& [type, bytes] : item.entries) pairs.emplace_back(type, bytes);
        out.push_back(std::move(pairs));
    }
    return out;
}

void KeySynthesizer::restoreClipboard(const ClipboardBackup& backup, Pasteboard& pasteboard) {
    // A different count means the pasteboard holds someone else's newer content, and clearing it
    // would destroy that.
    if (pasteboard.changeCount() != backup.expectedChangeCount) return;
    pasteboard.clearContents();
    std::vector<platform::PasteboardItem> items;
    for (const auto& pairs : backup.items) {
        if (pairs.empty()) continue;
        platform::PasteboardItem item;
        for (const auto& [type, bytes] : pairs) item.setData(type, bytes);
        items.push_back(std::move(item));
    }
    // With nothing saved, the pasteboard stays cleared, which matches the empty clipboard the user
    // had.
    if (!items.empty()) pasteboard.writeItems(std::move(items));
}

ClipboardRestoreDecision KeySynthesizer::clipboardRestoreDecision(std::int64_t currentChangeCount,
                                                                  std::int64_t expectedChangeCount, bool fieldChanged,
                                                                  bool timedOut) {
    // Ownership is tested first, so a newer write by anyone else wins even when the text has
    // landed or time has run out.
    if (currentChangeCount != expectedChangeCount) return ClipboardRestoreDecision::abandon;
    if (fieldChanged || timedOut) return ClipboardRestoreDecision::restore;
    return ClipboardRestoreDecision::keepWaiting;
}

// Returns the backup only if the paste key was posted; the caller must then see to the restore.
// With none returned, nothing is left pending by this call.
std::optional<ClipboardBackup> KeySynthesizer::writeAndPaste(std::string_view plain, const std::optional<RichPayload>& rich) {
    if (plain.empty()) return std::nullopt;
    Pasteboard& pasteboard = desktop_->pasteboard();
    ClipboardBackup backup;
    // Must come before the clear, which would otherwise destroy the contents being saved.
    backup.items = takeUserClipboard(desktop_, pasteboard);
    pasteboard.clearContents();
    if (rich) pasteboard.setData(rich->bytes, rich->type);
    pasteboard.setString(plain, PasteboardType::string);
    // Read after the last write, so that it stands for the finished content. A count taken earlier
    // could differ from the final one and make the later restore give up.
    backup.expectedChangeCount = pasteboard.changeCount();
    if (!postCmd(platform::KeyCode::v)) {
        // Nothing was pasted: the user's clipboard goes straight back.
        restoreClipboard(backup, pasteboard);
        return std::nullopt;
    }
    registerPending(desktop_, backup);
    std::string suffix = rich ? " (rich " + rich->type + ")" : std::string();
    synthLog().log("pasted %ld chars via Cmd+V%s", keyPresses(plain), suffix);
    return backup;
}

void KeySynthesizer::pasteRich(std::string_view plain, const std::optional<RichPayload>& rich, std::function<bool()> didLand,
                               std::function<void(bool)> done) {
    auto backup = writeAndPaste(plain, rich);
    if (!backup) {
        // False tells the caller that no paste was posted, for empty text as well as for a failed
        // key.
        if (done) done(false);
        return;
    }
    // A host may act on Command+V well after it was posted: the user's clipboard goes back only
    // once the text is in the field, so a late paste still finds the text on the pasteboard.
    restoreWhenLanded(std::move(*backup), std::move(didLand), std::move(done));
}

void KeySynthesizer::pasteAndRestoreWhenLanded(std::string_view plain, const std::optional<RichPayload>& rich,
                                               std::function<bool()> didLand) {
    auto backup = writeAndPaste(plain, rich);
    if (!backup) return;
    restoreWhenLanded(std::move(*backup), std::move(didLand));
}

void KeySynthesizer::restoreWhenLanded(ClipboardBackup backup, std::function<bool()> didLand, std::function<void(bool)> settled) {
    std::uint64_t generation = 0;
    {
        auto& state = pendingState();
        std::lock_guard lock(state.mutex);
        // Picks up the generation that the write has just registered, so this has to follow the
        // write before another one replaces it. If nothing is pending the value stays 0, and the
        // first pass ends without touching the pasteboard.
        if (state.pending) generation = state.pending->generation;
    }
    // The passes hold what they need by value: the restore outlives whoever asked for the paste.
    struct Poll : std::enable_shared_from_this<Poll> {
        std::shared_ptr<platform::Desktop> desktop;
        std::shared_ptr<platform::TaskRunner> runner;
        std::function<bool()> didLand;
        std::function<void(bool)> settled;
        ClipboardBackup backup;
        std::uint64_t generation;
        int pass = 0;

        void schedule() {
            runner->postDelayed(landedPollInterval, [self = shared_from_this()] { self->run(); }).detach();
        }
        void end(bool landed) {
            // Emptying the callback before calling it ensures that it runs at most once.
            if (auto tell = std::exchange(settled, nullptr)) tell(landed);
        }
        void run() {
            ++pass;
            // Without a test the text never counts as landed, so the restore waits for the last
            // pass.
            const bool landed = didLand ? didLand() : false;
            // A later write took the backup over and restores it itself.
            if (!isPending(generation)) return end(landed);
            const std::int64_t count = desktop->pasteboard().changeCount();
            switch (clipboardRestoreDecision(count, backup.expectedChangeCount, landed, pass >= landedPasses)) {
                // The backup is dropped as well, so that the next write saves the newer contents
                // and not these old items.
                case ClipboardRestoreDecision::abandon: dropPending(generation); return end(landed);
                case ClipboardRestoreDecision::restore: restorePending(desktop, generation, backup); return end(landed);
                case ClipboardRestoreDecision::keepWaiting: schedule(); return;
            }
        }
    };
    auto poll = std::make_shared<Poll>();
    poll->desktop = desktop_;
    poll->runner = main_;
    poll->didLand = std::move(didLand);
    poll->settled = std::move(settled);
    poll->backup = std::move(backup);
    poll->generation = generation;
    poll->schedule();
}

bool KeySynthesizer::pastedTextLanded(std::string_view pasted, std::string_view fieldText) {
    const std::string needle = normalizedForLanding(pasted);
    // Searching for an empty string succeeds in any text, so a paste of nothing but white space or
    // removed characters would otherwise count as landed at once.
    if (needle.empty()) return false;
    return normalizedForLanding(fieldText).find(needle) != std::string::npos;
}

std::function<bool()> KeySynthesizer::pasteLandedTest(std::function<std::string()> readField, std::string pasted) {
    // The field is read when the test is made, so the test has to be made before the paste. Made
    // later, it could take the pasted text for the starting state and report no landing.
    std::string before = readField ? readField() : std::string();
    return [readField = std::move(readField), pasted = std::move(pasted), before = std::move(before)] {
        if (!readField) return false;
        const std::string now = readField();
        // Both conditions are needed: the pasted text may already have stood elsewhere in the
        // field, and a change alone may come from other typing.
        return now != before && pastedTextLanded(pasted, now);
    };
}

// The starting count is that of the pasteboard before the host answers. The clock starts here, so
// the watch is to be made right when the copy key is posted.
HostCopyWatch::HostCopyWatch(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> runner,
                             std::int64_t countBefore)
    : desktop_(std::move(desktop)), runner_(std::move(runner)), postedAt_(runner_->clock().monotonicNow()), hostCount_(countBefore) {}

bool HostCopyWatch::inputSinceCopy() const {
    const double elapsed = platform::Seconds(runner_->clock().monotonicNow() - postedAt_).count();
    auto& keyboard = desktop_->keyboard();
    // Only what can copy: a Command key-down or a click (the pointer moving, a scroll, a modifier
    // alone, a key-up or a plain key cannot). The program's own keys are not the keyboard's input.
    auto since = [&](platform::InputEventType type, std::uint64_t flags) {
        // An event is later than the copy if its age is smaller than the copy's. With the copy
        // 0.200 s old, a click 0.150 s ago counts (0.151 < 0.200), but one 0.1995 s ago does not
        // (0.2005), as it is within the rounding slack.
        return keyboard.secondsSinceLastEvent(type, flags) + clockRoundingSlack < elapsed;
    };
    using platform::InputEventType;
    return since(InputEventType::keyDown, platform::EventFlags::command) || since(InputEventType::leftMouseDown, 0) ||
           since(InputEventType::rightMouseDown, 0);
}

bool HostCopyWatch::hostOwns() {
    // Once a user copy has been seen the answer stays false, so later calls cannot hand the
    // pasteboard back to the host.
    if (userCopied_) return false;
    const bool outsideInput = inputSinceCopy();
    const std::int64_t count = desktop_->pasteboard().changeCount();
    // Until there is outside input, any new count is taken as the host's, even when it writes in
    // several steps. After such input the count is frozen: with 13 recorded, a later 14 is the
    // user's. A host answer first seen after the input is also treated as the user's, which errs
    // on the side of keeping the contents.
    if (!outsideInput) hostCount_ = count;
    if (count != hostCount_) userCopied_ = true;
    return !userCopied_;
}

// The first look comes after one interval, not at once. `then` gets exactly one of three ends: a
// user copy, an answer, or nothing after the last poll.
void HostCopyWatch::poll(std::shared_ptr<HostCopyWatch> watch, Wait wait, platform::Seconds interval, int polls,
                         std::function<bool(Pasteboard&)> answered, std::function<void(End)> then) {
    struct Poll : std::enable_shared_from_this<Poll> {
        std::shared_ptr<HostCopyWatch> watch;
        Wait wait;
        platform::Seconds interval{};
        int polls = 0;
        int pass = 0;
        std::function<bool(Pasteboard&)> answered;
        std::function<void(End)> then;

        void schedule() {
            wait(interval, [self = shared_from_this()] { self->run(); });
        }
        void run() {
            ++pass;
            // Ownership comes before the answer test, because a user's copy could satisfy that
            // test and be read as the host's selection. This call also refreshes the host count
            // that the final restore relies on.
            if (!watch->hostOwns()) {
                synthLog().log("copy: the pasteboard changed after outside input; leaving it as it is");
                return then(End::userCopy);
            }
            if (answered(watch->desktop_->pasteboard())) return then(End::answered);
            if (pass >= polls) return then(End::nothing);
            schedule();
        }
    };
    auto poll = std::make_shared<Poll>();
    poll->watch = std::move(watch);
    poll->wait = std::move(wait);
    poll->interval = interval;
    poll->polls = polls;
    poll->answered = std::move(answered);
    poll->then = std::move(then);
    poll->schedule();
}

HostCopyWatch::Wait HostCopyWatch::taskWait(std::shared_ptr<ApplyTask> task, bool whole) {
    return [task = std::move(task), whole](platform::Seconds interval, std::function<void()> then) {
        if (whole) {
            task->waitFull(interval, std::move(then));
        } else {
            task->wait(interval, std::move(then));
        }
    };
}

// Reads the selection by way of the pasteboard. The completion gets none when the key could not be
// posted, when no text arrived in time, or when the user copied meanwhile.
void KeySynthesizer::copySelectionText(std::function<void(std::optional<CopiedText>)> completion) {
    Pasteboard& pasteboard = desktop_->pasteboard();
    auto saved = std::make_shared<ClipboardItems>(takeUserClipboard(desktop_, pasteboard));
    // Clearing first means that any string found later was written after this point. The returned
    // count is the baseline for the watch and for an immediate restore.
    const std::int64_t cleared = pasteboard.clearContents();
    if (!postCmd(platform::KeyCode::c)) {
        restoreClipboard(ClipboardBackup{*saved, cleared}, pasteboard);
        if (completion) completion(std::nullopt);
        return;
    }
    auto watch = std::make_shared<HostCopyWatch>(desktop_, main_, cleared);
    auto wait = [runner = main_](platform::Seconds interval, std::function<void()> then) {
        runner->postDelayed(interval, std::move(then)).detach();
    };
    auto answered = [](Pasteboard& pb) {
        auto plain = pb.string(PasteboardType::string);
        // An empty string counts as no answer yet, so polling goes on.
        return plain && !plain->empty();
    };
    HostCopyWatch::poll(watch, std::move(wait), copyPollInterval, copyPolls, std::move(answered),
                        [desktop = desktop_, watch, saved, completion = std::move(completion)](HostCopyWatch::End end) {
                            Pasteboard& pb = desktop->pasteboard();
                            std::optional<CopiedText> copied;
                            if (end == HostCopyWatch::End::answered) {
                                // The text is read before the restore below, which replaces the
                                // host's answer. HTML is optional and may be missing from a
                                // successful copy.
                                copied = CopiedText{pb.string(PasteboardType::string).value_or(""), pb.string(PasteboardType::html)};
                            }
                            // The user's clipboard goes back over the host's answer, never over the user's own copy.
                            if (end != HostCopyWatch::End::userCopy) restoreClipboard(ClipboardBackup{*saved, watch->hostCount()}, pb);
                            if (completion) completion(std::move(copied));
                        });
}

}  // namespace marlow::insertion
