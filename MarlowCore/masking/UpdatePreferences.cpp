/*
 * Reads the automatic-update switch from the user defaults, on unless a stored value says
 * otherwise.
 */
#include "MarlowCore/masking/UpdatePreferences.hpp"

#include "platform/foundation/UserDefaults.hpp"

namespace marlow::masking {

namespace UpdatePreferences {

bool autoInstall() { return autoInstall(platform::UserDefaults::standard()); }

bool autoInstall(const platform::UserDefaults& defaults) {
    auto stored = defaults.object(autoInstallKey);
    if (!stored) return true;
    // A stored value that does not read as a Boolean counts as on.
    return stored->boolValue().value_or(true);
}

}  // namespace UpdatePreferences

}  // namespace marlow::masking
