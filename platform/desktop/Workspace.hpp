#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {

// A running application as the workspace reports it.
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundleURL;  // file URL of the bundle
    std::optional<std::string> localizedName;
    bool operator==(const RunningApplication&) const = default;
};

// The workspace: running applications, which one is frontmost, activation, and opening URLs with
// the user's default handler. Its notification centre announces activations, wake and sleep with
// the names below; the user info of an activation holds the process identifier under
// "processIdentifier".
class Workspace {
public:
    static constexpr const char* didActivateApplicationNotification = "NSWorkspaceDidActivateApplicationNotification";
    static constexpr const char* didWakeNotification = "NSWorkspaceDidWakeNotification";
    static constexpr const char* screensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";

    virtual ~Workspace() = default;

    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // Brings the application to the front; false when there is no such application.
    virtual bool activate(std::int32_t processIdentifier) = 0;
    // Hands a URL to the user's default handler (the browser for web pages). True when the handler
    // was started; it runs on by itself.
    virtual bool open(const URL& url) = 0;

    virtual NotificationCenter& notificationCenter() = 0;
};

}  // namespace platform
