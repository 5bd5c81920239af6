#include "MarlowCore/gating/FeatureGate+Store.hpp"

#include <cstdlib>

#include "MarlowCore/gating/GatingSettings.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Text.hpp"

namespace FeatureGate {

namespace {

std::optional<std::string>& soloStorage() {
    // Initialised once, safely when several threads arrive together.
    static std::optional<std::string> solo = soloAppFrom(std::getenv("MARLOW_SOLO_APP"));
    return solo;
}

}  // namespace

std::optional<std::string> soloAppFrom(const char* environmentValue) {
    if (!environmentValue) return std::nullopt;
    // The trimming only decides whether the value is blank; the rule uses the value as read.
    if (platform::Text::trimmed(environmentValue).empty()) return std::nullopt;
    return GatingSettings::normalize(environmentValue);
}

const std::optional<std::string>& soloApp() { return soloStorage(); }

void setSoloAppForTesting(std::optional<std::string> solo) { soloStorage() = std::move(solo); }

bool passesSoloRule(std::string_view app, const std::optional<std::string>& solo) {
    if (!solo) return true;
    return platform::Text::contains(GatingSettings::normalize(app), *solo);
}

bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    if (!passesSoloRule(app, soloApp())) return false;
    const GatingStore& store = GatingStore::shared();
    // The store changes only on the main queue, so its policy stands still for this call.
    const GatingPolicy& policy = store.policy();
    return isEnabled(feature, app, bundleID, host, legacyBrowserAllowed, policy.allowlist, policy.pause,
                     store.clock().now(), policy.settings);
}

bool anyKeystrokeFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                                std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    return isEnabled(AssistFeature::completion, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::correction, app, bundleID, host, legacyBrowserAllowed);
}

bool anyFeatureEnabled(std::string_view app, std::optional<std::string_view> bundleID,
                       std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    return isEnabled(AssistFeature::proactive, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::correction, app, bundleID, host, legacyBrowserAllowed) ||
           isEnabled(AssistFeature::completion, app, bundleID, host, legacyBrowserAllowed);
}

bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                         std::optional<std::string_view> host, bool legacyBrowserAllowed) {
    const GatingStore& store = GatingStore::shared();
    // The store changes only on the main queue, so its policy stands still for this call.
    const GatingPolicy& policy = store.policy();
    return windowContextNeeded(app, bundleID, host, legacyBrowserAllowed, policy.allowlist, policy.pause,
                               store.clock().now(), policy.settings);
}

bool isDenied(std::optional<std::string_view> bundleID) {
    return GatingStore::shared().policy().allowlist.isDenied(bundleID);
}

bool isSignInSurface(std::optional<std::string_view> host) {
    return GatingStore::shared().policy().allowlist.isSignInSurface(host);
}

bool isReachableAnywhere(AssistFeature feature) {
    return isReachableAnywhere(feature, GatingStore::shared().settings());
}

}  // namespace FeatureGate
