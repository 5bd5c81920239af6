#pragma once
#include "MarlowCore/masking/ModelInstall.hpp"

namespace marlow::ui {

// Whether the status item shows its attention badge. Pure; any thread.
namespace MenuBarAttention {

struct Inputs {
    bool sessionExpired = false;
    bool isSignedIn = false;
    bool accessibilityTrusted = false;
    bool screenRecordingGranted = false;
    bool onboardingComplete = false;
    bool modelUnavailable = false;
    bool hasStoredSession = false;
    bool legalConsentNeeded = false;
};

bool needsAttention(const Inputs& inputs);
// An install in progress never counts as an unavailable model.
bool modelUnavailable(masking::ModelInstall::Phase phase, bool modelUnusable, bool modelResolvable);

}  // namespace MenuBarAttention

}  // namespace marlow::ui
