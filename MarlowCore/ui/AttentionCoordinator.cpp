/*
 * Decides which card the attention window shows, if any, from the session's state, two system
 * permissions and what the user has dismissed. Outside changes come in through reevaluate(), which
 * tests in order: suppression, a running wizard, a new wizard, a permission card already up, and
 * last the ordinary case. Clicks come in through handle(), which closes the card, turns the
 * wizard's page or opens the settings. wizardPages_ and showingPermission_ record what is on
 * screen, and policy_ is kept informed so that its memory of dismissals stays current.
 */
#include "MarlowCore/ui/AttentionCoordinator.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/ui/AttentionWindowPresenting.hpp"
#include "MarlowCore/ui/PrivacyPane.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace marlow::ui {

namespace {
// An empty optional equals neither value, so having no case gives false.
bool isPermissionCase(std::optional<AttentionCase> c) {
    return c == AttentionCase::accessibilityNeeded || c == AttentionCase::screenRecordingNeeded;
}
// Only the session and consent cards are more urgent than the permissions.
bool preemptsWizard(std::optional<AttentionCase> c) {
    // A lower priority number is more urgent.
    return c && priority(*c) < priority(AttentionCase::accessibilityNeeded);
}
}  // namespace

// The desktop has to be settled before the default probes are made, because each takes its own
// copy of the pointer. They don't refer to the coordinator.
AttentionCoordinator::AttentionCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {
    requireDependency(deps_.window, "AttentionCoordinator", "window");
    requireDependency(deps_.session, "AttentionCoordinator", "session");
    requireDependency(deps_.clock, "AttentionCoordinator", "clock");
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.accessibilityTrusted) {
        deps_.accessibilityTrusted = [desktop = deps_.desktop] { return desktop->accessibility().isProcessTrusted(false); };
    }
    if (!deps_.screenRecordingGranted) {
        deps_.screenRecordingGranted = [desktop = deps_.desktop] {
            return desktop->windowServer().preflightScreenCaptureAccess();
        };
    }
}

// The callback is connected here because a weak pointer needs an owning shared pointer, which
// doesn't exist yet inside the constructor. A coordinator built without make() gets no clicks from
// the window. The weak pointer keeps the callback from prolonging the coordinator's life, and a
// click after its end is ignored.
std::shared_ptr<AttentionCoordinator> AttentionCoordinator::make(Dependencies dependencies) {
    auto coordinator = std::make_shared<AttentionCoordinator>(std::move(dependencies));
    std::weak_ptr<AttentionCoordinator> weak = coordinator;
    coordinator->deps_.window->onAction = [weak](AttentionActionKind kind) {
        if (auto self = weak.lock()) self->handle(kind);
    };
    return coordinator;
}

// Screen recording is not among the inputs; the wizard and presentScreenRecordingNeeded() ask for
// it instead.
std::optional<AttentionCase> AttentionCoordinator::currentCase() const {
    const SessionSource& s = *deps_.session;
    return AttentionPresentation::currentCase(s.sessionExpired(), s.isSignedIn(), deps_.accessibilityTrusted(),
                                              s.needsLegalConsent());
}

// Whether the case's permission is granted now; cases that aren't about a permission give false.
bool AttentionCoordinator::probe(AttentionCase c) const {
    if (c == AttentionCase::screenRecordingNeeded) return deps_.screenRecordingGranted();
    if (c == AttentionCase::accessibilityNeeded) return deps_.accessibilityTrusted();
    return false;
}

std::vector<RequiredPermission> AttentionCoordinator::missing() const {
    bool ax = deps_.accessibilityTrusted();
    bool sc = deps_.screenRecordingGranted();
    return RequiredPermissions::missing(ax, sc);
}

void AttentionCoordinator::popupChanged() {
    if (onPopupChange) onPopupChange();
}

void AttentionCoordinator::reevaluate() {
    if (isSuppressed_) {
        policy_.evaluate(currentCase(), true);  // only to forget a stale dismissal
        return;
    }
    std::vector<RequiredPermission> missingNow = missing();
    // Forgets the wizard's dismissal as soon as one of the two permissions is there. If the user
    // closes the wizard with both missing and then grants screen recording, the accessibility card
    // is no longer blocked below; if both go missing again, the wizard may start again.
    if (missingNow.size() < 2) wizardDismissed_ = false;

    if (!wizardPages_.empty()) {
        if (!preemptsWizard(currentCase())) {
            policy_.evaluate(currentCase(), true);
            // The pages stay as they were at the start and only their granted state is read
            // afresh. A permission granted meanwhile changes its page but doesn't remove it, and
            // the wizard stays until the user ends it or a more urgent card comes.
            deps_.window->update(wizardContent());
            return;
        }
        // A more urgent card takes the window over; the wizard ends without a popup change.
        wizardPages_.clear();
        wizardIndex_ = 0;
    } else if (missingNow.size() == 2 && !wizardDismissed_ && !deferPermissionPrompts && !preemptsWizard(currentCase())) {
        policy_.evaluate(currentCase(), true);
        startWizard(std::move(missingNow));
        return;
    }

    if (showingPermission_) {
        std::optional<AttentionCase> current = currentCase();
        // Only a strictly more urgent case replaces the permission card. Control then falls
        // through to the ordinary path, which evaluates that case.
        if (current && priority(*current) < priority(*showingPermission_)) {
            showingPermission_.reset();
        } else {
            policy_.evaluate(current, true);
            // A permission card turns to its granted form when the user comes back from the settings.
            deps_.window->update(AttentionPresentation::content(*showingPermission_, probe(*showingPermission_),
                                                                deps_.clock->now()));
            return;
        }
    }

    std::optional<AttentionCase> current = currentCase();
    // Holds back permission cards only; session and consent cards get through even after the
    // wizard was dismissed or while prompts are deferred.
    bool blocked = isPermissionCase(current) && (wizardDismissed_ || deferPermissionPrompts);
    AttentionTransition transition = policy_.evaluate(current, blocked);
    if (auto* show = std::get_if<AttentionTransition::Show>(&transition.value)) {
        present(show->attentionCase);
    } else if (std::holds_alternative<AttentionTransition::Dismiss>(transition.value)) {
        deps_.window->hide();
    }
}

// Doesn't report a popup change itself, so a caller that needs one calls popupChanged()
// afterwards. Recording the permission makes later calls of reevaluate() update this card instead
// of showing it again.
void AttentionCoordinator::present(AttentionCase c) {
    policy_.willPresent(c);
    deps_.window->show(AttentionPresentation::content(c, probe(c), deps_.clock->now()));
    if (isPermissionCase(c)) showingPermission_ = c;
}

// Pages and index have to be set before wizardContent() reads them. The policy is told that its
// own card has ended, since the wizard takes over the window.
void AttentionCoordinator::startWizard(std::vector<RequiredPermission> pages) {
    wizardPages_ = std::move(pages);
    wizardIndex_ = 0;
    showingPermission_.reset();
    policy_.presentationEnded();
    deps_.window->show(wizardContent());
    popupChanged();
}

// Needs a running wizard with the index in range; neither is checked. The page number passed on
// counts from 1, so the first of two pages is 1 of 2.
AttentionContent AttentionCoordinator::wizardContent() const {
    RequiredPermission permission = wizardPages_[static_cast<std::size_t>(wizardIndex_)];
    return AttentionPresentation::wizardContent(permission, probe(attentionCase(permission)), wizardIndex_ + 1,
                                                static_cast<int>(wizardPages_.size()), deps_.clock->now());
}

void AttentionCoordinator::handle(AttentionActionKind kind) {
    switch (kind) {
    case AttentionActionKind::signIn:
        deps_.session->signIn();
        finish();
        return;
    // Opening the settings leaves the card up, so that the next reevaluate() can turn it to its
    // granted form.
    case AttentionActionKind::openAccessibilitySettings: openPrivacySettings(PrivacyPane::accessibility); return;
    case AttentionActionKind::openScreenRecordingSettings: openPrivacySettings(PrivacyPane::screenCapture); return;
    case AttentionActionKind::help: return;
    case AttentionActionKind::confirm:
        if (wizardPages_.empty()) {
            finish();
        } else if (static_cast<std::size_t>(wizardIndex_ + 1) < wizardPages_.size()) {
            ++wizardIndex_;
            deps_.window->update(wizardContent());
        } else {
            dismissWizard();
        }
        return;
    case AttentionActionKind::dismiss:
        if (wizardPages_.empty()) {
            finish();
        } else {
            dismissWizard();
        }
        return;
    }
}

// Ends a single card and records the dismissal in policy_, whereas dismissWizard() records it in
// wizardDismissed_.
void AttentionCoordinator::finish() {
    showingPermission_.reset();
    policy_.userDismissed();
    deps_.window->hide();
    popupChanged();
}

// The flag stops reevaluate() from starting the wizard again at once while both permissions are
// still missing.
void AttentionCoordinator::dismissWizard() {
    wizardPages_.clear();
    wizardIndex_ = 0;
    wizardDismissed_ = true;
    deps_.window->hide();
    popupChanged();
}

void AttentionCoordinator::openPrivacySettings(const char* anchor) { PrivacyPane::open(*deps_.desktop, anchor); }

void AttentionCoordinator::presentScreenRecordingNeeded() {
    if (isSuppressed_) return;
    bool isShowingPermission = showingPermission_.has_value() || !wizardPages_.empty();
    bool hasAutoCase = currentCase().has_value();
    if (!AttentionPresentation::shouldPromptScreenRecording(isShowingPermission, hasAutoCase,
                                                            screenRecordingPromptedThisRun_,
                                                            deps_.screenRecordingGranted())) {
        return;
    }
    // Set only when the card is really shown: a request turned down above doesn't use up this
    // run's prompt.
    screenRecordingPromptedThisRun_ = true;
    present(AttentionCase::screenRecordingNeeded);
    popupChanged();
}

// Starts the wizard on request, even after a dismissal or while prompts are deferred, but only
// with both permissions missing.
void AttentionCoordinator::presentPermissionsWizard() {
    std::vector<RequiredPermission> missingNow = missing();
    if (missingNow.size() < 2) return;
    wizardDismissed_ = false;
    startWizard(std::move(missingNow));
}

// Only the change into suppression clears the state and hides the window; a repeated true changes
// nothing. Lifting it shows nothing by itself: a card can return at the next reevaluate().
void AttentionCoordinator::setSuppressed(bool suppressed) {
    if (suppressed && !isSuppressed_) {
        showingPermission_.reset();
        wizardPages_.clear();
        wizardIndex_ = 0;
        policy_.presentationEnded();
        deps_.window->hide();
    }
    isSuppressed_ = suppressed;
}

}  // namespace marlow::ui
