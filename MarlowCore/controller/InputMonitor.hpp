#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/controller/ControllerSeams.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Desktop;
class EventMonitor;
}  // namespace platform

namespace marlow::controller {

// The idle report of the focused field.
struct TextUpdate {
    // The first line of the field that changed since the last flush.
    std::string inputText;
    // The last 1,500 characters of the visible window text; empty when the surface needs none.
    std::string windowText;
    std::string appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> host;
    bool operator==(const TextUpdate&) const = default;

    // The bundle identifier (empty when none), "|" and the host (empty when none).
    std::string surfaceKey() const;
};

// The surface key of a bundle identifier and a host.
std::string surfaceKey(const std::optional<std::string>& bundleID, const std::optional<std::string>& host);

// The first line of `newText` that differs from the line at the same index of `oldText`; else the
// first added line; else the empty text.
std::string lineDiff(std::string_view oldText, std::string_view newText);

// Watches the user's input in every application without taking it: global monitors for keys,
// scrolling, dragging and clicks and the workspace's activation notification. Keeps the
// application in front and its browser host, and 0.1 s after the last key reads the focused field
// and reports the changed line. Main queue only; the window-text reads run on the background
// runner and come back to the main queue.
class InputMonitor : public std::enable_shared_from_this<InputMonitor> {
public:
    static constexpr double significantScrollDelta = 1.0;
    static constexpr std::size_t windowTextTail = 1500;

    struct Services {
        std::shared_ptr<platform::Desktop> desktop;
        std::shared_ptr<platform::TaskRunner> main;
        // Where the window-text reads run; the main runner when absent.
        std::shared_ptr<platform::TaskRunner> background;
        std::shared_ptr<FeatureGateSeam> gate;
        std::shared_ptr<FieldReaderSeam> reader;
    };

    InputMonitor(Services services, std::function<void(const TextUpdate&)> onUpdate);
    ~InputMonitor();

    static bool isSignificantScroll(double deltaX, double deltaY);

    double idleInterval = 0.1;
    std::function<void(const TextUpdate&)> onUpdate;
    std::function<void(const platform::InputEvent&)> onKeystroke;
    std::function<void(const std::string&)> onAppSwitch;
    std::function<void()> onScroll;
    std::function<void()> onMouseDrag;
    std::function<void()> onMouseClick;
    std::function<void(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)> onWindowContextReady;

    std::string previousInputText;
    std::string lastFocusedApp;
    std::optional<std::string> lastFocusedBundleID;
    bool isBrowserTabAllowed = true;
    std::optional<std::string> currentBrowserHost;
    platform::MonoTime lastScrollAt{};

    void start();
    void stop();
    bool isInstalled() const { return keyMonitor_ != nullptr; }
    void updateBrowserTabAllowed();
    void handleAppActivation();
    // The global key monitor's handler.
    void keyDown(const platform::InputEvent& event);
    void scheduleIdleFlush();
    void flushIdle();

private:
    std::optional<std::string> frontmostName() const;

    Services services_;
    std::unique_ptr<platform::EventMonitor> keyMonitor_, scrollMonitor_, dragMonitor_, clickMonitor_;
    std::optional<platform::NotificationCenter::Token> workspaceObserver_;
    std::optional<platform::TaskHandle> idleTask_;
};

}  // namespace marlow::controller
