#pragma once

namespace marlow::ui {

// The settings frame; its tabs are what the settings model selects.
struct SettingsView {
    enum class Tab { account, general, pausedApps };
};

}  // namespace marlow::ui
