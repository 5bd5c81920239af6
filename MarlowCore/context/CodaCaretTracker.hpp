#pragma once
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace marlow::context {

// Caret tracking for Coda fields, whose reported caret cannot be trusted: the caret is found from
// how the field's text changed since the last read. Process-wide and lock-guarded.
class CodaCaretTracker {
public:
    struct State {
        std::string visualText;
        std::optional<std::int64_t> lastCaret;
        bool movedWithoutTyping = false;
        bool staleBaseline = false;
        bool operator==(const State&) const = default;
    };

    // The process-wide instance: the one the app installed at start.
    static CodaCaretTracker& shared();
    static void install(std::shared_ptr<CodaCaretTracker> instance);

    // Forgets everything, so that the next caret read of a Coda field starts from nothing.
    void reset();
    // Stores the text and caret that later reads compare with.
    void storeBaseline(std::string visualText, std::int64_t caret);
    State state() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace marlow::context
