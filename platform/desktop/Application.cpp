#include "platform/desktop/Application.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/foundation/Runners.hpp"

namespace platform {

Application& Application::shared() {
    static Application app;
    return app;
}

void Application::installTerminationSignalHandling() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) == 0) {
            if (sig == SIGTERM || sig == SIGINT) {
                MainQueue::shared().post([] { Application::shared().terminate(); });
            }
        }
    }).detach();
}

void Application::run() {
    running_ = true;
    terminating_ = false;
    MainQueue::shared().post([this] {
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    MainQueue::shared().run();
    running_ = false;
}

void Application::terminate() {
    if (terminating_) return;
    terminating_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
    MainQueue::shared().quit();
}

}  // namespace platform
