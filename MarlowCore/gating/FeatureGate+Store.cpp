/*
 * Ties the feature decisions to live state: a Gate takes the policy and time from its store at
 * each call and hands them to the pure FeatureGate functions. The free functions at the end build
 * a short-lived Gate over the shared store and forward to its method of the same name. The solo
 * value is applied in Gate::isEnabled alone, so it also governs the two "any" queries built on
 * that method.
 */
#include "MarlowCore/gating/FeatureGate+Store.hpp"

#include <cstdlib>

#include "MarlowCore/gating/GatingSettings.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::gating {

namespace FeatureGate {

namespace {

// The Gate keeps a reference to the store and its own copy of the solo value, so the store must
// outlive it. Building one per call means that no policy is held between calls.
Gate sharedGate() { return Gate(GatingStore::shared(), soloApp()); }

}  // namespace

std::optional<std::string> soloAppFrom(const char* environmentValue) {
    // getenv gives null for an unset variable, so this test has to come before the pointer is read
    // as text.
    if (!environmentValue) return std::nullopt;
    // The trimming only decides whether the value is blank; the rule uses the value as read.
    if (platform::Text::trimmed(environmentValue).empty()) return std::nullopt;
    // passesSoloRule normalises the application's name in the same way, so both sides of its
    // comparison have the same form.
    return GatingSettings::normalize(environmentValue);
}

// The reference stays valid until the process exits, and later changes to the variable have no
// effect.
const std::optional<std::string>& soloApp() {
    // Initialised once, safely when several threads arrive together.
    static const std::optional<std::string> solo = soloAppFrom(std::getenv("MARLOW_SOLO_APP"));
    return solo;
}

// This is a substring test, not equality: with the solo value "mail", an application normalised to
// "mail beta" passes and "notes" does not. The solo value must already be normalised, since only
// the application's name is normalised here.
bool passesSoloRule(std::string_view app, const std::optional<std::string>& solo) {
    if (!solo) return true;
    return platform::Text::contains(GatingSettings::normalize(app), *solo);
}

// ---------------------------------------------------------------------------------------------
// Over one store

bool Gate::isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
                     std::optional<std::string_view> host, bool legacyBrowserAllowed) const {
    // This is the only use of the application's name in the decision; the pure function called
    // below accepts it but does not consult it.
    if (!passesSoloRule(app, soloApp_)) return false;
    // The store changes only on the main queue, so its policy stands still for this call.
    const GatingPolicy& policy = store_.policy();
    // The namespace qualifier is needed: inside the class, plain isEnabled would find the member
    // functions and hide the namespace ones.
    return FeatureGate::isEnabled(feature, app, bundleID, host, legacyBrowserAllowed, policy.allowlist, policy.pause,
                                  store_.clock().now(), policy.settings);
}

bool Gate::anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                      std::optional<std::string_view> host, bool legacyBrowserAllowed) const {
    // Stops at the first feature that is on. Each isEnabled call applies the solo rule and reads
    // the clock for itself.
    return isEnabled(AssistFeature::completion, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::correction, app, bundleID, host, legacyBrowserAllowed);
}

bool Gate::anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                             std::optional<std::string_view> host, bool legacyBrowserAllowed) const {
    // The order affects only how many decisions are made, not the answer. An application that
    // fails the solo rule gets false from all three.
    return isEnabled(AssistFeature::proactive, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::correction, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::completion, app, bundleID, host, legacyBrowserAllowed);
}

bool Gate::windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                               std::optional<std::string_view> host, bool legacyBrowserAllowed) const {
    // Since the solo rule is skipped here, this can answer true for an application in which
    // isEnabled answers false for every feature.
    const GatingPolicy& policy = store_.policy();
    return FeatureGate::windowContextNeeded(app, bundleID, host, legacyBrowserAllowed, policy.allowlist, policy.pause,
                                            store_.clock().now(), policy.settings);
}

bool Gate::isDenied(std::optional<std::string_view> bundleID) const {
    return store_.policy().allowlist.isDenied(bundleID);
}

bool Gate::isSignInSurface(std::optional<std::string_view> host) const {
    return store_.policy().allowlist.isSignInSurface(host);
}

// Asks about the settings as a whole, which is why it needs no application, host or clock.
bool Gate::isReachableAnywhere(AssistFeature feature) const {
    return FeatureGate::isReachableAnywhere(feature, store_.settings());
}

// ---------------------------------------------------------------------------------------------
// Over the shared store

bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    // The temporary Gate lives until the end of this statement, and the result is a plain bool, so
    // nothing refers to it afterwards. The forwarding functions below work the same way.
    return sharedGate().isEnabled(feature, app, bundleID, host, legacyBrowserAllowed);
}

bool anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    return sharedGate().anyKeystrokeFeatureEnabled(app, bundleID, host, legacyBrowserAllowed);
}

bool anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                       std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    return sharedGate().anyFeatureEnabled(app, bundleID, host, legacyBrowserAllowed);
}

bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                         std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    return sharedGate().windowContextNeeded(app, bundleID, host, legacyBrowserAllowed);
}

bool isDenied(std::optional<std::string_view> bundleID) { return sharedGate().isDenied(bundleID); }

bool isSignInSurface(std::optional<std::string_view> host) { return sharedGate().isSignInSurface(host); }

bool isReachableAnywhere(AssistFeature feature) { return sharedGate().isReachableAnywhere(feature); }

}  // namespace FeatureGate

}  // namespace marlow::gating
