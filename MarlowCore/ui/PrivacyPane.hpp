#pragma once

namespace platform {
class Desktop;
}

namespace marlow::ui {

// The privacy panes of the system settings that the permission screens and cards open.
namespace PrivacyPane {
inline constexpr const char* accessibility = "Privacy_Accessibility";
inline constexpr const char* screenCapture = "Privacy_ScreenCapture";
// Opens "x-apple.systempreferences:com.apple.preference.security?" + pane; a text that forms no
// URL opens nothing.
void open(platform::Desktop& desktop, const char* pane);
}  // namespace PrivacyPane

}  // namespace marlow::ui
