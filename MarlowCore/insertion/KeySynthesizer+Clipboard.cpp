#include <mutex>

#include "MarlowCore/insertion/InsertionSupport.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::insertion {

using namespace detail;

namespace {

using platform::Pasteboard;
namespace PasteboardType = platform::PasteboardType;

constexpr platform::Seconds timedRestoreDelay{0.5};
constexpr platform::Seconds landedPollInterval{0.05};
constexpr int landedPasses = 40;
constexpr platform::Seconds copyPollInterval{0.025};
constexpr int copyPolls = 24;

// The one backup waiting to be restored, for the whole process. A write that finds it still owning
// the pasteboard takes its items over (they are the user's clipboard; the pasteboard only holds the
// program's earlier text), so back-to-back pastes never save the program's own text as the user's.
struct PendingBackup {
    std::weak_ptr<platform::Desktop> desktop;
    ClipboardBackup backup;
    std::uint64_t generation = 0;
};

struct PendingState {
    std::mutex mutex;
    std::optional<PendingBackup> pending;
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
        pending = std::exchange(state.pending, std::nullopt);
    }
    if (pending && pending->desktop.lock() == desktop && pasteboard.changeCount() == pending->backup.expectedChangeCount) {
        return std::move(pending->backup.items);
    }
    return KeySynthesizer::captureClipboardItems(pasteboard);
}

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
    if (!isPending(generation)) return;
    dropPending(generation);
    KeySynthesizer::restoreClipboard(backup, desktop->pasteboard());
}

std::string normalizedForLanding(std::string_view text) {
    std::string out;
    bool lastWasSpace = false;
    for (std::string_view grapheme : platform::Text::graphemes(text)) {
        std::string kept;
        for (char32_t c : platform::Text::scalars(grapheme)) {
            if (c != 0xFEFF && c != 0x200B) kept += platform::Text::toUTF8(c);
        }
        if (kept.empty()) continue;
        if (platform::Text::isWhitespace(kept)) {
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

void KeySynthesizer::adoptClipboardWrite(const ClipboardBackup& backup) { registerPending(desktop_, backup); }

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
    if (pasteboard.changeCount() != backup.expectedChangeCount) return;
    pasteboard.clearContents();
    std::vector<platform::PasteboardItem> items;
    for (const auto& pairs : backup.items) {
        if (pairs.empty()) continue;
        platform::PasteboardItem item;
        for (const auto& [type, bytes] : pairs) item.setData(type, bytes);
        items.push_back(std::move(item));
    }
    if (!items.empty()) pasteboard.writeItems(std::move(items));
}

ClipboardRestoreDecision KeySynthesizer::clipboardRestoreDecision(std::int64_t currentChangeCount,
                                                                  std::int64_t expectedChangeCount, bool fieldChanged,
                                                                  bool timedOut) {
    if (currentChangeCount != expectedChangeCount) return ClipboardRestoreDecision::abandon;
    if (fieldChanged || timedOut) return ClipboardRestoreDecision::restore;
    return ClipboardRestoreDecision::keepWaiting;
}

std::optional<ClipboardBackup> KeySynthesizer::writeAndPaste(std::string_view plain, const std::optional<RichPayload>& rich) {
    if (plain.empty()) return std::nullopt;
    Pasteboard& pasteboard = desktop_->pasteboard();
    ClipboardBackup backup;
    backup.items = takeUserClipboard(desktop_, pasteboard);
    pasteboard.clearContents();
    if (rich) pasteboard.setData(rich->bytes, rich->type);
    pasteboard.setString(plain, PasteboardType::string);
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

bool KeySynthesizer::pasteRich(std::string_view plain, const std::optional<RichPayload>& rich) {
    auto backup = writeAndPaste(plain, rich);
    if (!backup) return false;
    std::uint64_t generation = 0;
    {
        auto& state = pendingState();
        std::lock_guard lock(state.mutex);
        if (state.pending) generation = state.pending->generation;
    }
    main_->postDelayed(timedRestoreDelay, [desktop = desktop_, generation, backup = *backup] {
             restorePending(desktop, generation, backup);
         })
        .detach();
    return true;
}

void KeySynthesizer::pasteAndRestoreWhenLanded(std::string_view plain, const std::optional<RichPayload>& rich,
                                               std::function<bool()> didLand) {
    auto backup = writeAndPaste(plain, rich);
    if (!backup) return;
    restoreWhenLanded(std::move(*backup), std::move(didLand));
}

void KeySynthesizer::restoreWhenLanded(ClipboardBackup backup, std::function<bool()> didLand) {
    std::uint64_t generation = 0;
    {
        auto& state = pendingState();
        std::lock_guard lock(state.mutex);
        if (state.pending) generation = state.pending->generation;
    }
    // The passes hold what they need by value: the restore outlives whoever asked for the paste.
    struct Poll : std::enable_shared_from_this<Poll> {
        std::shared_ptr<platform::Desktop> desktop;
        std::shared_ptr<platform::TaskRunner> runner;
        std::function<bool()> didLand;
        ClipboardBackup backup;
        std::uint64_t generation;
        int pass = 0;

        void schedule() {
            runner->postDelayed(landedPollInterval, [self = shared_from_this()] { self->run(); }).detach();
        }
        void run() {
            ++pass;
            // A later write took the backup over and restores it itself.
            if (!isPending(generation)) return;
            const std::int64_t count = desktop->pasteboard().changeCount();
            const bool landed = didLand ? didLand() : false;
            switch (clipboardRestoreDecision(count, backup.expectedChangeCount, landed, pass >= landedPasses)) {
                case ClipboardRestoreDecision::abandon: dropPending(generation); return;
                case ClipboardRestoreDecision::restore: restorePending(desktop, generation, backup); return;
                case ClipboardRestoreDecision::keepWaiting: schedule(); return;
            }
        }
    };
    auto poll = std::make_shared<Poll>();
    poll->desktop = desktop_;
    poll->runner = main_;
    poll->didLand = std::move(didLand);
    poll->backup = std::move(backup);
    poll->generation = generation;
    poll->schedule();
}

bool KeySynthesizer::pastedTextLanded(std::string_view pasted, std::string_view fieldText) {
    const std::string needle = normalizedForLanding(pasted);
    if (needle.empty()) return false;
    return normalizedForLanding(fieldText).find(needle) != std::string::npos;
}

void KeySynthesizer::copySelectionText(std::function<void(std::optional<CopiedText>)> completion) {
    Pasteboard& pasteboard = desktop_->pasteboard();
    auto saved = std::make_shared<ClipboardItems>(takeUserClipboard(desktop_, pasteboard));
    const std::int64_t cleared = pasteboard.clearContents();

    // Puts the user's clipboard back unless someone wrote after the copy this asked for.
    auto finish = [desktop = desktop_, saved, completion = std::move(completion)](std::optional<CopiedText> copied,
                                                                                   std::int64_t ownCount) {
        restoreClipboard(ClipboardBackup{*saved, ownCount}, desktop->pasteboard());
        if (completion) completion(std::move(copied));
    };
    if (!postCmd(platform::KeyCode::c)) {
        finish(std::nullopt, cleared);
        return;
    }
    struct Poll : std::enable_shared_from_this<Poll> {
        std::shared_ptr<platform::Desktop> desktop;
        std::shared_ptr<platform::TaskRunner> runner;
        std::function<void(std::optional<CopiedText>, std::int64_t)> finish;
        std::int64_t cleared = 0;
        int pass = 0;

        void schedule() {
            runner->postDelayed(copyPollInterval, [self = shared_from_this()] { self->run(); }).detach();
        }
        void run() {
            ++pass;
            Pasteboard& pb = desktop->pasteboard();
            if (auto plain = pb.string(PasteboardType::string); plain && !plain->empty()) {
                // The host's copy is the one write after the program's clear; any later one is
                // someone else's and wins over the saved clipboard.
                finish(CopiedText{*plain, pb.string(PasteboardType::html)}, cleared + 1);
                return;
            }
            if (pass >= copyPolls) {
                finish(std::nullopt, cleared);
                return;
            }
            schedule();
        }
    };
    auto poll = std::make_shared<Poll>();
    poll->desktop = desktop_;
    poll->runner = main_;
    poll->finish = std::move(finish);
    poll->cleared = cleared;
    poll->schedule();
}

}  // namespace marlow::insertion
