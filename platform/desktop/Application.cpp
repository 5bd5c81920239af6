#include "platform/desktop/Application.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace platform {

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
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                MainQueue::shared()->post([] { Application::shared().terminate(); });
            }
        }
        ::close(signals);
    });
}

void Application::stopTerminationSignalHandling() {
    if (!signalThread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(stopSignalsFd_, &one, sizeof one);
    signalThread_.join();
    ::close(stopSignalsFd_);
    stopSignalsFd_ = -1;
}

void Application::run() {
    running_ = true;
    terminating_ = false;
    MainQueue::shared()->post([this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    MainQueue::shared()->run();
    stopTerminationSignalHandling();
    UserDefaults::synchronizeAll();
    running_ = false;
}

void Application::terminate() {
    if (terminating_) return;
    terminating_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
    MainQueue::shared()->quit();
}

}  // namespace platform
