#include "MarlowCore/context/CodaCaretTracker.hpp"

CodaCaretTracker& CodaCaretTracker::shared() {
    static CodaCaretTracker* tracker = new CodaCaretTracker();
    return *tracker;
}

void CodaCaretTracker::reset() {
    std::lock_guard lock(mutex_);
    state_ = State{};
}

void CodaCaretTracker::storeBaseline(std::string visualText, std::int64_t caret) {
    std::lock_guard lock(mutex_);
    state_.visualText = std::move(visualText);
    state_.lastCaret = caret;
    state_.staleBaseline = false;
}

CodaCaretTracker::State CodaCaretTracker::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
