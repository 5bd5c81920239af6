#pragma once

namespace marlow::ui {

// The main app's login item as the settings and onboarding need it. The supervision code owns the
// real one (the opt-in kept under "com.marlow.launchAtLogin.optIn" and the registration); these
// windows only see this much of it.
class LoginItem {
public:
    enum class State { on, off, needsApproval };

    virtual ~LoginItem() = default;
    // The state the system reports now.
    virtual State status() = 0;
    // Stores the opt-in and registers or unregisters; returns the resulting state.
    virtual State setEnabled(bool enabled) = 0;
    // Applies the stored opt-in; safe off the main queue.
    virtual void applyOptIn() = 0;
    // Opens the Login Items pane of the system settings.
    virtual void openSystemSettingsLoginItems() = 0;
};

}  // namespace marlow::ui
