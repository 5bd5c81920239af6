#pragma once

namespace platform {
class UserDefaults;
}

namespace marlow::masking {

// The user's update settings.
namespace UpdatePreferences {

inline constexpr const char* autoInstallKey = "com.marlow.autoUpdate.enabled";

// Whether updates install by themselves: the stored Boolean, true when none is stored.
bool autoInstall();
bool autoInstall(const platform::UserDefaults& defaults);

}  // namespace UpdatePreferences

}  // namespace marlow::masking
