/*
 * Holds one process-wide action behind a mutex and runs it when a failed capture coincides with
 * missing access.
 */
#include "MarlowCore/ScreenCaptureAccess.hpp"

#include <mutex>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace marlow::ScreenCaptureAccess {

namespace {
// Built on first use, so setting the hook does not depend on static initialization order.
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
Action& hookSlot() {
    static Action action;
    return action;
}
}  // namespace

void setOnDenied(Action action) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(action);
}

Action onDenied() {
    std::lock_guard lock(hookMutex());
    return hookSlot();
}

void captureFailed(platform::Desktop& desktop) {
    // With access granted, the failure had another cause.
    if (desktop.windowServer().preflightScreenCaptureAccess()) return;
    // Copied out so the action runs without the lock held.
    if (Action action = onDenied()) action();
}

}  // namespace marlow::ScreenCaptureAccess
