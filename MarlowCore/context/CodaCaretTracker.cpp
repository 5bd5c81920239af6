/*
 * Finds the caret by comparing a field's visible text with a stored baseline of text and caret.
 * The note methods only set or clear flags; the next caret() call weighs them and takes the
 * Accessibility caret, keeps the cached one or works one out from the text difference. An external
 * edit must be noted before the changed text is first queried, or the change is diffed as if it
 * had been typed.
 */
#include "MarlowCore/context/CodaCaretTracker.hpp"

#include <algorithm>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::context {

namespace {

SharedInstance<CodaCaretTracker> sharedTracker("CodaCaretTracker::shared");

bool isNewlineUnit(char16_t u) { return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029; }

}  // namespace

CodaCaretTracker& CodaCaretTracker::shared() { return sharedTracker.get(); }

void CodaCaretTracker::install(std::shared_ptr<CodaCaretTracker> instance) { sharedTracker.install(std::move(instance)); }

std::int64_t CodaCaretTracker::caret(std::string_view value, std::int64_t axFallback, bool updateBaseline,
                                     bool followsAXAcrossParagraphs) {
    const std::u16string units = platform::Text::toUTF16(value);
    const auto length = static_cast<std::int64_t>(units.size());
    auto clamped = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, length); };
    const std::int64_t fallback = std::max<std::int64_t>(axFallback, 0);

    std::lock_guard lock(mutex_);
    std::string visual = CodaContextProvider::visualTrimmedForDiff(value);
    const char* reason = nullptr;
    // The stale flag alone does not void the baseline. It is set before the paste lands, so it
    // waits until the visible text really differs.
    if (state_.baselineIsStale && visual != state_.lastVisual) reason = "edit";
    else if (state_.caretMovedWithoutTyping) reason = "move";

    if (reason && !followsAXAcrossParagraphs) {
        const std::int64_t answer = clamped(fallback);
        // A query that does not update leaves both flags set, so asking again reaches the same
        // verdict.
        if (updateBaseline) {
            const std::int64_t cached = state_.lastCaret;
            DebugLog::suggestions([&] {
                return "diff-caret: baseline void (" + std::string(reason) + ") — ax=" + std::to_string(answer) + " replaces cached " +
                       std::to_string(cached);
            });
            state_.lastVisual = std::move(visual);
            state_.lastCaret = answer;
            state_.baselineIsStale = false;
            state_.caretMovedWithoutTyping = false;
        }
        return answer;
    }

    if (visual == state_.lastVisual) {
        std::int64_t answer = clamped(state_.lastCaret);
        if (followsAXAcrossParagraphs) {
            const std::int64_t a = clamped(fallback);
            const std::int64_t l = state_.lastCaret;
            const std::int64_t from = std::max<std::int64_t>(std::min(a, l), 0);
            const std::int64_t to = std::min(std::max(a, l), length);
            // A line break between the two carets means they stand in different paragraphs. In
            // "ab\ncd" with 5 cached, a reported 1 has the break at index 2 in between and wins; a
            // reported 4 has none, so 5 stays.
            for (std::int64_t i = from; i < to; ++i)
                if (isNewlineUnit(units[static_cast<std::size_t>(i)])) {
                    answer = a;
                    break;
                }
        }
        return answer;
    }

    // An empty baseline leaves nothing to compare with. Otherwise diffCaret answers in visible
    // text, and alignedCaretOffset turns that into an index of the value, which still holds the
    // invisible units.
    const std::int64_t answer = state_.lastVisual.empty()
                                    ? clamped(fallback)
                                    : CodaContextProvider::alignedCaretOffset(value, CodaContextProvider::diffCaret(state_.lastVisual, visual));
    if (updateBaseline) {
        state_.lastVisual = std::move(visual);
        state_.lastCaret = answer;
    }
    return answer;
}

void CodaCaretTracker::noteCaretMoved() {
    std::lock_guard lock(mutex_);
    state_.caretMovedWithoutTyping = true;
}

void CodaCaretTracker::noteTypedInput() {
    std::lock_guard lock(mutex_);
    state_.caretMovedWithoutTyping = false;
}

void CodaCaretTracker::noteExternalEdit() {
    std::lock_guard lock(mutex_);
    state_.baselineIsStale = true;
}

void CodaCaretTracker::reset() {
    std::lock_guard lock(mutex_);
    state_ = State{};
}

// A noted caret move survives this call, so the next query can still void the baseline stored
// here.
void CodaCaretTracker::storeBaseline(std::string visualText, std::int64_t caret) {
    std::lock_guard lock(mutex_);
    state_.lastVisual = std::move(visualText);
    state_.lastCaret = caret;
    state_.baselineIsStale = false;
}

CodaCaretTracker::State CodaCaretTracker::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace marlow::context
