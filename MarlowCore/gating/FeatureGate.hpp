#pragma once
#include <optional>
#include <string_view>

#include "MarlowCore/FeatureToggles.hpp"
#include "platform/foundation/Clock.hpp"

namespace marlow::profiles {
struct AppAllowlistConfig;
}  // namespace marlow::profiles

namespace marlow::gating {

struct GatingSettings;
struct PauseState;

// Pure decisions over the pieces of a gating policy. The application name is accepted for the
// callers' sake and consulted by none of them; so is the legacy browser flag.
namespace FeatureGate {

// Whether `feature` may run. First rule that answers decides: denied application, sign-in
// page, pause (all off); the user's then the shipped per-site switch at each site key, most
// specific first; the per-application switch; the global switch for browsers and allowlisted
// applications (unset is on); else the outside-allowlist switch (unset is off).
bool isEnabled(AssistFeature feature, std::string_view app, std::optional<std::string_view> bundleID,
               std::optional<std::string_view> host, bool legacyBrowserAllowed, const profiles::AppAllowlistConfig& allowlist,
               const PauseState& pause, platform::WallTime now, const GatingSettings& settings);

// Whether the conversation around the field must be read: proactive or completion enabled, or
// correction enabled on an allowlisted surface.
bool windowContextNeeded(std::string_view app, std::optional<std::string_view> bundleID,
                         std::optional<std::string_view> host, bool legacyBrowserAllowed,
                         const profiles::AppAllowlistConfig& allowlist, const PauseState& pause, platform::WallTime now,
                         const GatingSettings& settings);

// A browser, or an application listed as allowed and not denied (browsers are tested first).
bool surfaceAllowlisted(std::string_view app, std::optional<std::string_view> bundleID, bool legacyBrowserAllowed,
                        const profiles::AppAllowlistConfig& allowlist);

bool isDenied(std::optional<std::string_view> bundleID, const profiles::AppAllowlistConfig& allowlist);

// Whether any setting can turn the feature on anywhere (pauses, denials and sign-in pages
// aside).
bool isReachableAnywhere(AssistFeature feature, const GatingSettings& settings);

}  // namespace FeatureGate

}  // namespace marlow::gating
