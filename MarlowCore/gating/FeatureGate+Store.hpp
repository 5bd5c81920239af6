#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/gating/FeatureGate.hpp"

namespace marlow::gating {

class GatingStore;

// The feature gate as the rest of the program asks it: each call takes the gating store's policy
// and the current time at that moment. Main queue only.
namespace FeatureGate {

// The entry points over one store and one solo value.
class Gate {
public:
    Gate(const GatingStore& store, std::optional<std::string> soloApp)
        : store_(store), soloApp_(std::move(soloApp)) {}

    // The solo-application rule first: with a solo value, a feature runs only in an application
    // whose normalised name contains it. Then the decision over the store's policy.
    bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
                   std::optional<std::string_view> host, bool legacyBrowserAllowed) const;
    // Completion, else correction.
    bool anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                    std::optional<std::string_view> host, bool legacyBrowserAllowed) const;
    // Proactive replies, else correction, else completion.
    bool anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                           std::optional<std::string_view> host, bool legacyBrowserAllowed) const;

    // These do not apply the solo-application rule.
    bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                             std::optional<std::string_view> host, bool legacyBrowserAllowed) const;
    bool isDenied(std::optional<std::string_view> bundleID) const;
    bool isSignInSurface(std::optional<std::string_view> host) const;
    bool isReachableAnywhere(AssistFeature feature) const;

private:
    const GatingStore& store_;
    std::optional<std::string> soloApp_;
};

// The same over the shared store and the process's solo value ("MARLOW_SOLO_APP").
bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed);
bool anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                std::optional<std::string_view> host, bool legacyBrowserAllowed);
bool anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                       std::optional<std::string_view> host, bool legacyBrowserAllowed);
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

}  // namespace FeatureGate

}  // namespace marlow::gating
