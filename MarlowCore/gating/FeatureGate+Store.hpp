#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/gating/FeatureGate.hpp"

// The feature gate as the rest of the program asks it: each call takes the shared gating
// store's policy and the current time at that moment. Main queue only.
namespace FeatureGate {

// The solo-application rule first: when the process was started with "MARLOW_SOLO_APP", a feature
// runs only in an application whose normalised name contains that value. Then the decision over
// the store's policy.
bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed);
// Completion, else correction.
bool anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                std::optional<std::string_view> host, bool legacyBrowserAllowed);
// Proactive replies, else correction, else completion.
bool anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                       std::optional<std::string_view> host, bool legacyBrowserAllowed);

// These do not apply the solo-application rule.
bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                         std::optional<std::string_view> host, bool legacyBrowserAllowed);
bool isDenied(std::optional<std::string_view> bundleID);
bool isSignInSurface(std::optional<std::string_view> host);
bool isReachableAnywhere(AssistFeature feature);

// The solo application's normalised name, read once per process from the process environment
// (never from configuration files or the bundle); absent when unset or blank.
const std::optional<std::string>& soloApp();
// The value a raw environment value gives.
std::optional<std::string> soloAppFrom(const char* environmentValue);
// Whether an application passes the rule for a given solo value (always, without one).
bool passesSoloRule(std::string_view app, const std::optional<std::string>& solo);
// Replaces the process's solo value (tests of the entry points).
void setSoloAppForTesting(std::optional<std::string> solo);

}  // namespace FeatureGate
