#include "MarlowCore/context/CodaCaretTracker.hpp"

#include "MarlowCore/SharedInstance.hpp"

namespace marlow::context {

namespace {
SharedInstance<CodaCaretTracker> gShared("CodaCaretTracker::shared");
}  // namespace

CodaCaretTracker& CodaCaretTracker::shared() { return gShared.get(); }

void CodaCaretTracker::install(std::shared_ptr<CodaCaretTracker> instance) { gShared.install(std::move(instance)); }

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

}  // namespace marlow::context
