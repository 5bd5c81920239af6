/*
 * Decides whether the card for the current case should go up, come down or stay as it is. evaluate
 * works from two remembered keys, the case presented and the case the user put away, and does
 * nothing while the current case matches either. The other methods change those keys when a card
 * is shown on request, put away or ended.
 */
#include "MarlowCore/ui/AttentionPolicy.hpp"

namespace marlow::ui {

std::string_view key(AttentionCase attentionCase) {
    switch (attentionCase) {
    case AttentionCase::sessionExpired: return "sessionExpired";
    case AttentionCase::legalConsentNeeded: return "legalConsentNeeded";
    case AttentionCase::accessibilityNeeded: return "accessibilityNeeded";
    case AttentionCase::screenRecordingNeeded: break;
    }
    return "screenRecordingNeeded";
}

int priority(AttentionCase attentionCase) {
    switch (attentionCase) {
    case AttentionCase::sessionExpired: return 0;
    case AttentionCase::legalConsentNeeded: return 1;
    case AttentionCase::accessibilityNeeded: return 2;
    case AttentionCase::screenRecordingNeeded: break;
    }
    return 5;
}

AttentionTransition AttentionPolicy::evaluate(std::optional<AttentionCase> current, bool presentationBlocked) {
    std::optional<std::string> currentKey;
    if (current) currentKey = std::string(key(*current));
    // A dismissal lasts exactly as long as its case stays current without interruption.
    if (dismissedKey_ && dismissedKey_ != currentKey) dismissedKey_.reset();
    // The dismissal is cleared before this check, so a case that ends while blocked can show again
    // later. The presented key stays, leaving any show or dismiss to the next unblocked call.
    if (presentationBlocked) return AttentionTransition::none();
    if (!currentKey) {
        bool wasPresented = presentedKey_.has_value();
        presentedKey_.reset();
        return wasPresented ? AttentionTransition::dismiss() : AttentionTransition::none();
    }
    if (currentKey == presentedKey_ || currentKey == dismissedKey_) return AttentionTransition::none();
    presentedKey_ = currentKey;
    return AttentionTransition::show(*current);
}

void AttentionPolicy::willPresent(AttentionCase attentionCase) {
    presentedKey_ = std::string(key(attentionCase));
    if (dismissedKey_ == presentedKey_) dismissedKey_.reset();
}

void AttentionPolicy::userDismissed() {
    // A moved-from optional still holds a value, hence the reset. With nothing presented, this
    // also clears an earlier dismissal.
    dismissedKey_ = std::move(presentedKey_);
    presentedKey_.reset();
}

void AttentionPolicy::presentationEnded() { presentedKey_.reset(); }

}  // namespace marlow::ui
