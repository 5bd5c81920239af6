/*
 * Runs the main queue as the application's loop and passes quit, reopen, URL and activation events
 * to the delegate and observers. A separate thread waits for termination signals and posts each as
 * a task, so the delegate is asked on the main queue. terminate() ends by calling stopRunLoop_,
 * which by default quits the queue and lets run() clean up and return. With a desktop set, the
 * active state follows the workspace's notifications.
 */
#include "platform/desktop/Application.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace platform {

Application::Application() : stopRunLoop_([] { MainQueue::shared()->quit(); }) {}

Application& Application::shared() {
    static Application app;
    return app;
}

Application::~Application() { stopTerminationSignalHandling(); }

void Application::installTerminationSignalHandling() {
    if (signalThread_.joinable()) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked signals stay pending for the signalfd to read; unblocked, their default action would
    // end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    stopSignalsFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signals < 0 || stopSignalsFd_ < 0) {
        if (signals >= 0) ::close(signals);
        if (stopSignalsFd_ >= 0) ::close(stopSignalsFd_);
        stopSignalsFd_ = -1;
        return;
    }
    // The thread is joined before the main queue and the application object go away, so it never
    // posts to a destroyed queue.
    signalThread_ = std::thread([signals, stop = stopSignalsFd_] {
        for (;;) {
            pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Looked at before the signals, so a stop wins when both are ready.
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                // A log-out, shut-down or a supervisor: the quit event of a shut-down.
                MainQueue::shared()->post([] { Application::shared().terminate(QuitEvent::quitApplication(fourCharCode("shut"))); });
            }
        }
        ::close(signals);
    });
}

void Application::stopTerminationSignalHandling() {
    // run() and the destructor both call this; after the first join the thread is no longer
    // joinable and a further call returns here.
    if (!signalThread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(stopSignalsFd_, &one, sizeof one);
    // The thread polls the eventfd until it ends, so the descriptor is closed only after the join.
    signalThread_.join();
    ::close(stopSignalsFd_);
    stopSignalsFd_ = -1;
}

void Application::run(std::vector<URL> launchURLs) {
    running_ = true;
    terminating_ = false;
    if (!launchURLs.empty()) {
        MainQueue::shared()->post([this, urls = std::move(launchURLs)] { open(urls); });
    }
    MainQueue::shared()->post([this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    MainQueue::shared()->run();
    stopTerminationSignalHandling();
    UserDefaults::synchronizeAll();
    running_ = false;
}

void Application::terminate(std::optional<QuitEvent> event) {
    // Set only once the delegate has agreed: a cancelled quit can be asked for again, while
    // requests after an agreed one are ignored until run() starts anew.
    if (terminating_) return;
    // The delegate may hold the last reference to itself through callbacks: keep it for the call.
    const auto delegate = delegate_;
    if (delegate) {
        currentQuitEvent_ = std::move(event);
        const TerminateReply reply = delegate->applicationShouldTerminate();
        // Cleared before the reply is acted on, so applicationWillTerminate no longer sees the
        // event.
        currentQuitEvent_.reset();
        if (reply == TerminateReply::terminateCancel) return;
    }
    // Set before the delegate is told, so a terminate() made from applicationWillTerminate returns
    // at once.
    terminating_ = true;
    if (delegate) delegate->applicationWillTerminate();
    if (stopRunLoop_) stopRunLoop_();
}

bool Application::reopen() {
    bool visible = false;
    for (const auto& window : windows())
        if (window->isVisible()) visible = true;
    const auto delegate = delegate_;
    const bool handleByDefault = delegate ? delegate->applicationShouldHandleReopen(visible) : true;
    if (handleByDefault) activate(true);
    return handleByDefault;
}

void Application::open(const std::vector<URL>& urls) {
    if (const auto delegate = delegate_) delegate->applicationOpenURLs(urls);
}

void Application::activate(bool ignoringOtherApps) {
    (void)ignoringOtherApps;
    ++activations_;
    // With a desktop the state is not set here but by the observer from setDesktop(); without one
    // there is no such notification, so it changes directly.
    if (auto desktop = desktop_.lock()) desktop->activateIgnoringOtherApps();
    else setActive(true);
}

void Application::setDesktop(const std::shared_ptr<Desktop>& desktop) {
    desktop_ = desktop;
    activationToken_ = {};
    if (!desktop) return;
    // The workspace names every application that becomes active, this one included.
    const std::int32_t self = desktop->windowServer().currentProcessIdentifier();
    activationToken_ = desktop->workspace().notificationCenter().addObserver(
        Workspace::didActivateApplicationNotification, [this, self](const Notification& note) {
            const auto it = note.userInfo.find("processIdentifier");
            if (it == note.userInfo.end()) return;
            const auto pid = it->second.integerValue();
            // A value that yields no integer counts as another application and makes this one
            // inactive, whereas a note without the key changes nothing.
            setActive(pid && *pid == self);
        });
}

void Application::setActive(bool active) {
    if (active == active_) return;
    // Changed before posting, so an observer that asks isActive() sees the new state; repeated
    // activations post nothing.
    active_ = active;
    notifications_->post(active ? ApplicationNotification::didBecomeActive : ApplicationNotification::didResignActive);
}

void Application::addWindow(const std::shared_ptr<AppWindow>& window) {
    // Adding a listed window again moves it to the front instead of listing it twice.
    removeWindow(window.get());
    windows_.insert(windows_.begin(), window);
}

void Application::removeWindow(const AppWindow* window) {
    std::erase_if(windows_, [window](const std::weak_ptr<AppWindow>& w) {
        auto locked = w.lock();
        // Expired entries go along with the match, which also covers a window that removes itself
        // while being destroyed, when its weak pointer no longer locks.
        return !locked || locked.get() == window;
    });
}

// The returned shared pointers keep the windows alive while a caller goes through them, even if
// the list changes meanwhile.
std::vector<std::shared_ptr<AppWindow>> Application::windows() {
    std::vector<std::shared_ptr<AppWindow>> out;
    for (const auto& w : windows_)
        if (auto locked = w.lock()) out.push_back(std::move(locked));
    return out;
}

bool Application::hasModalWindow() {
    for (const auto& window : windows())
        if (window->isVisible() && window->isModal()) return true;
    return false;
}

}  // namespace platform
