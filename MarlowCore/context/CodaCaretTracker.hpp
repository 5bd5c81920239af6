#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace marlow::context {

// The caret of fields whose reported caret cannot be trusted (Coda, Obsidian, Yahoo Mail): found
// from how the field's visible text changed since the last baseline. Process-wide and
// lock-guarded; offsets are UTF-16 indices into the field value.
class CodaCaretTracker {
public:
    struct State {
        std::string lastVisual;             // the visible text at the last baseline
        std::int64_t lastCaret = 0;         // the caret at the last baseline
        bool baselineIsStale = false;       // changed from outside the user's typing (a paste)
        bool caretMovedWithoutTyping = false;
        bool operator==(const State&) const = default;
    };

    // The process-wide instance: the one the app installed at start.
    static CodaCaretTracker& shared();
    static void install(std::shared_ptr<CodaCaretTracker> instance);

    // The caret in `value` (the canonical field value). `axFallback` is the caret Accessibility
    // suggests; with `updateBaseline` the answer becomes the new baseline; with
    // `followsAXAcrossParagraphs` a move into another paragraph follows Accessibility.
    std::int64_t caret(std::string_view value, std::int64_t axFallback, bool updateBaseline, bool followsAXAcrossParagraphs);

    // A click or caret-moving key.
    void noteCaretMoved();
    // A text-editing key.
    void noteTypedInput();
    // The field is about to change from outside the user's typing (before every Command+V).
    void noteExternalEdit();
    // Forgets the baseline and both flags.
    void reset();
    // Stores a baseline directly (a replay's starting point).
    void storeBaseline(std::string visualText, std::int64_t caret);
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace marlow::context
