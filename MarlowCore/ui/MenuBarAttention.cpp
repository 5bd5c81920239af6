/*
 * Decides the badge from plain values: the first reason found wins, and missing permissions are
 * checked last.
 */
#include "MarlowCore/ui/MenuBarAttention.hpp"

namespace marlow::ui::MenuBarAttention {

bool needsAttention(const Inputs& in) {
    if (in.sessionExpired) return true;
    if (in.isSignedIn && in.legalConsentNeeded) return true;
    // Signed out after onboarding with nothing left to restore.
    if (!in.isSignedIn && in.onboardingComplete && !in.hasStoredSession) return true;
    if (in.modelUnavailable) return true;
    // Both permissions are needed; one alone still shows the badge.
    return !(in.accessibilityTrusted && in.screenRecordingGranted);
}

bool modelUnavailable(masking::ModelInstall::Phase phase, bool modelUnusable, bool modelResolvable) {
    using Phase = masking::ModelInstall::Phase;
    if (phase == Phase::installing) return false;
    if (modelUnusable) return true;
    // An unresolvable model counts just after an install has ended, in error or complete.
    return (phase == Phase::error || phase == Phase::complete) && !modelResolvable;
}

}  // namespace marlow::ui::MenuBarAttention
