/*
 * Decides, purely from the values passed in, whether a feature may run for an application and
 * page. The core is isEnabled, a chain of early returns in which the first rule with an answer
 * wins, so the order of its blocks is itself the rule. windowContextNeeded combines these
 * decisions with an allowlist test, while isReachableAnywhere looks only at the switches.
 */
#include "MarlowCore/gating/FeatureGate.hpp"

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/gating/GatingSettings.hpp"
#include "MarlowCore/gating/PauseState.hpp"
#include "MarlowCore/gating/SiteKey.hpp"

namespace marlow::gating {

namespace FeatureGate {

namespace {

// An empty bundle ID counts as no ID, so it is not compared with the lists.
bool isPresent(std::optional<std::string_view> s) { return s.has_value() && !s->empty(); }

// Gives nullopt both when the key has no entry and when its entry leaves this feature unset. An
// entry that sets only another feature therefore does not end the caller's search.
std::optional<bool> switchAt(const GatingSettings::ToggleMap& map, std::string_view key, AssistFeature feature) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second[feature];
}

// Comparing the optional with true makes unset and false count alike.
bool anyOn(const GatingSettings::ToggleMap& map, AssistFeature feature) {
    for (const auto& [key, toggles] : map)
        if (toggles[feature] == true) return true;
    return false;
}

}  // namespace

bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed, const profiles::AppAllowlistConfig& allowlist,
               const PauseState& pause, platform::WallTime now, const GatingSettings& settings) {
    // The three vetoes come before any switch, so a per-site or per-application "on" cannot
    // override them.
    if (isPresent(bundleID) && profiles::AppAllowlistConfig::matches(*bundleID, allowlist.deniedBundleIDs)) return false;
    if (allowlist.isSignInSurface(host)) return false;
    if (pause.isPaused(bundleID, host, now)) return false;

    if (host) {
        const auto& shipped = GatingSettings::shippedPerSite();
        // Both maps are tried at one key before moving to the next, so a shipped switch at a more
        // specific key beats the user's switch at a broader one.
        for (const auto& key : SiteKey::candidates(*host)) {
            // The condition tests whether a switch is set, not its value: an explicit false ends
            // the search with false.
            if (auto s = switchAt(settings.perSite, key, feature)) return *s;
            if (auto s = switchAt(shipped, key, feature)) return *s;
        }
    }
    if (bundleID) {
        if (auto s = switchAt(settings.perApp, *bundleID, feature)) return *s;
    }
    if (isPresent(bundleID) && profiles::AppAllowlistConfig::matches(*bundleID, allowlist.browserBundleIDs))
        return settings.global[feature].value_or(true);
    if (allowlist.isAllowed(bundleID)) return settings.global[feature].value_or(true);
    return settings.outsideWhitelist[feature].value_or(false);
}

bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                         std::optional<std::string_view> host, bool legacyBrowserAllowed,
                         const profiles::AppAllowlistConfig& allowlist, const PauseState& pause, platform::WallTime now,
                         const GatingSettings& settings) {
    auto enabled = [&](AssistFeature f) {
        return isEnabled(f, app, bundleID, host, legacyBrowserAllowed, allowlist, pause, now, settings);
    };
    if (enabled(AssistFeature::proactive)) return true;
    if (enabled(AssistFeature::completion)) return true;
    // Correction by itself is not enough: if a per-application switch enables only correction for
    // an application that is neither a browser nor allowlisted, the answer is false.
    return enabled(AssistFeature::correction) && surfaceAllowlisted(app, bundleID, legacyBrowserAllowed, allowlist);
}

bool surfaceAllowlisted(std::string_view app, std::optional<std::string_view> bundleID, bool legacyBrowserAllowed,
                        const profiles::AppAllowlistConfig& allowlist) {
    if (!isPresent(bundleID)) return false;
    // An ID in both the browser and denied lists returns true here, whereas isEnabled tests denial
    // first and returns false.
    if (profiles::AppAllowlistConfig::matches(*bundleID, allowlist.browserBundleIDs)) return true;
    if (profiles::AppAllowlistConfig::matches(*bundleID, allowlist.deniedBundleIDs)) return false;
    return allowlist.allowedBundleIDs.contains(*bundleID);
}

bool isDenied(std::optional<std::string_view> bundleID, const profiles::AppAllowlistConfig& allowlist) {
    return allowlist.isDenied(bundleID);
}

bool isReachableAnywhere(AssistFeature feature, const GatingSettings& settings) {
    // An unset global switch counts as on, so the later tests matter only once the global switch
    // is explicitly off.
    if (settings.global[feature].value_or(true)) return true;
    if (settings.outsideWhitelist[feature] == true) return true;
    if (anyOn(settings.perApp, feature)) return true;
    if (anyOn(settings.perSite, feature)) return true;
    return anyOn(GatingSettings::shippedPerSite(), feature);
}

}  // namespace FeatureGate

}  // namespace marlow::gating
