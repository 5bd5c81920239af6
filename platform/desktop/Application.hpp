#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {

class Desktop;

// A four-character code of the platform's event interfaces ("aevt", "quit", "why?").
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(static_cast<unsigned char>(code[0])) << 24) | (std::uint32_t(static_cast<unsigned char>(code[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(code[2])) << 8) | std::uint32_t(static_cast<unsigned char>(code[3]));
}

// A parameter of an event as far as quit handling reads it: its enumerated code (0 when it has
// none) and its type code.
struct EventDescriptor {
    std::uint32_t enumCode = 0;
    std::uint32_t typeCode = 0;
    bool operator==(const EventDescriptor&) const = default;
};

// The event a quit request came with: its class, identifier and the optional quit-reason parameter.
struct QuitEvent {
    std::uint32_t eventClass = 0;
    std::uint32_t eventID = 0;
    std::optional<EventDescriptor> reason;
    bool operator==(const QuitEvent&) const = default;

    // The core quit-application event ("aevt"/"quit") with the given reason as enumerated code.
    static QuitEvent quitApplication(std::optional<std::uint32_t> reasonCode) {
        QuitEvent event{fourCharCode("aevt"), fourCharCode("quit"), std::nullopt};
        if (reasonCode) event.reason = EventDescriptor{*reasonCode, fourCharCode("enum")};
        return event;
    }
};

// The application's activation policy: regular (Dock icon and main menu), accessory (a menu-bar
// app without either) or prohibited. The one policy type: the application object owns the policy,
// the desktop's alerts and the app's windows switch it through the application.
enum class ActivationPolicy { regular, accessory, prohibited };
enum class TerminateReply { terminateCancel, terminateNow };

// A window of this application as the application object lists it.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual bool isVisible() const = 0;
    // Whether it has a title bar (app windows do; overlay panels and the status item's do not).
    virtual bool isTitled() const = 0;
    // Shown as a modal window or sheet.
    virtual bool isModal() const { return false; }
    // As if its close button were pressed; a window may refuse.
    virtual void performClose() = 0;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    // Asked before a quit; cancel keeps the application running.
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::terminateNow; }
    virtual void applicationWillTerminate() {}
    // The user opened the application again while it runs; true for the default handling.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return true;
    }
    // URLs the system opens with this application.
    virtual void applicationOpenURLs(const std::vector<URL>& urls) { (void)urls; }
};

// The shared application object: runs the main queue as the app's run loop, keeps the activation
// policy and the list of app windows, and hands the delegate launch, reopen, opened URLs and quit
// requests. SIGTERM and SIGINT arrive as a quit event with the reason "shut" (a log-out or a
// supervisor ending the process), so they terminate the orderly way: the delegate is asked, hears
// applicationWillTerminate, then run() returns.
class Application {
public:
    Application();
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }

    // Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later) and turns
    // them into quit events. Call before any thread starts.
    void installTerminationSignalHandling();
    // Stops and joins the thread that waits for those signals (run() does so when it returns).
    void stopTerminationSignalHandling();
    // Runs the main queue until terminate(); the URLs the process was started with reach the
    // delegate first, then it hears that launching finished. Returns with the signal thread
    // stopped and every user defaults change on disk.
    void run(std::vector<URL> launchURLs = {});
    ~Application();

    // Main queue only. Asks the delegate; unless it cancels, tells it that the application will
    // terminate and stops the run loop. `event` is the quit event being handled, readable through
    // currentQuitEvent() while the delegate decides.
    void terminate(std::optional<QuitEvent> event = std::nullopt);
    const std::optional<QuitEvent>& currentQuitEvent() const { return currentQuitEvent_; }
    bool isRunning() const { return running_.load(); }
    bool isTerminating() const { return terminating_; }
    // Ends the run loop without asking or telling the delegate (a copy that stands down).
    void stopWithoutTerminating() {
        if (stopRunLoop_) stopRunLoop_();
    }
    // What stops the run loop; the main queue's quit unless replaced (tests).
    void setStopRunLoop(std::function<void()> stop) { stopRunLoop_ = std::move(stop); }

    // The user opens the application again: the delegate decides, false when it handled it.
    bool reopen();
    // The system opens URLs with this application.
    void open(const std::vector<URL>& urls);

    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    void setActivationPolicy(ActivationPolicy policy) {
        if (policy == activationPolicy_) return;
        activationPolicy_ = policy;
        if (onActivationPolicyChange) onActivationPolicyChange(policy);
    }
    // Told when the policy changes (the menu bar shows the main menu while regular).
    std::function<void(ActivationPolicy)> onActivationPolicyChange;
    // Brings the application forward (its desktop makes it the active application); counted for
    // tests of who asked.
    void activate(bool ignoringOtherApps);
    int activationCount() const { return activations_; }

    // The desktop the application runs on: it makes the application active when one of its
    // windows becomes key (or it asks to be activated) and resigns it when another application is
    // activated; the application then posts didBecomeActive / didResignActive (see Window.hpp) on
    // its notification centre. Main queue only.
    void setDesktop(const std::shared_ptr<Desktop>& desktop);
    bool isActive() const { return active_; }
    // Where the activation notifications are posted: the default centre unless set.
    void setNotificationCenter(NotificationCenter& center) { notifications_ = &center; }

    // The application's windows, in its window order (the latest added first). Windows register
    // themselves while they exist; a window that has gone is dropped from the list.
    void addWindow(const std::shared_ptr<AppWindow>& window);
    void removeWindow(const AppWindow* window);
    std::vector<std::shared_ptr<AppWindow>> windows();
    // Whether a modal window shows.
    bool hasModalWindow();

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::atomic<bool> running_{false};
    bool terminating_ = false;
    std::optional<QuitEvent> currentQuitEvent_;
    std::function<void()> stopRunLoop_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    int activations_ = 0;
    void setActive(bool active);
    bool active_ = false;
    std::weak_ptr<Desktop> desktop_;
    NotificationCenter::Token activationToken_;
    NotificationCenter* notifications_ = &NotificationCenter::defaultCenter();
    std::vector<std::weak_ptr<AppWindow>> windows_;
    std::thread signalThread_;
    int stopSignalsFd_ = -1;  // an eventfd that ends the signal thread
};

}  // namespace platform
