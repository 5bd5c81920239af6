#pragma once
#include <optional>

#include "platform/desktop/Application.hpp"

namespace marlow {

// What a quit request means for a menu-bar app whose windows come and go: unless the quit is the
// app's own, comes while onboarding runs or is the system's log-out, restart, shut-down or
// quit-all, a quit with app windows open only closes those windows.
namespace TerminatePolicy {

enum class Decision { terminate, dismissWindowsAndStay };

Decision decide(bool intentionalQuit, bool inOnboarding, bool isSystemQuit, bool hasOpenWindows);
// Whether the event is a quit-application event whose reason is quit-all, restart, log-out or
// shut-down (the reason's enumerated code, or its type code when that is zero).
bool isPowerOff(const std::optional<platform::QuitEvent>& quitEvent);

}  // namespace TerminatePolicy

}  // namespace marlow
