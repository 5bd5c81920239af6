#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "MarlowCore/FeatureToggles.hpp"

namespace marlow::gating {

// The user's and the app's feature switches at four levels.
struct GatingSettings {
    using ToggleMap = std::map<std::string, FeatureToggles, std::less<>>;
    using NameMap = std::map<std::string, std::string, std::less<>>;

    // Allowlisted applications and browsers; unset counts as on.
    FeatureToggles global;
    // By exact bundle identifier.
    ToggleMap perApp;
    // By site key.
    ToggleMap perSite;
    // Applications outside the allowlist; unset counts as off.
    FeatureToggles outsideWhitelist;
    // Display names for the settings lists; never consulted by a decision.
    NameMap appNames;

    bool operator==(const GatingSettings&) const = default;

    // Per-site defaults that ship with the app: consulted after the user's entry for the same
    // key, never stored.
    static const ToggleMap& shippedPerSite();

    // Built once on first use from the configuration (see fromConfiguration).
    static const GatingSettings& defaultSettings();
    // The defaults as the configuration gives them now: "PROACTIVE_ENABLED",
    // "COMPLETION_ENABLED" and "CORRECTION_ENABLED" set the global switches ("false" in any case
    // turns one off, any other value on, no value leaves it unset); outside the allowlist every
    // switch is off.
    static GatingSettings fromConfiguration();

    // An application name as the solo-application rule compares it: without default-ignorable
    // and control (Cc) scalars, trimmed of spaces and tabs at both ends, lower-cased.
    static std::string normalize(std::string_view name);
};

}  // namespace marlow::gating
