#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
};

// The shared application object: runs the main queue as the app's run loop. SIGTERM and SIGINT
// terminate it the orderly way (the delegate hears applicationWillTerminate, then run() returns).
class Application {
public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }

    // Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later) and turns
    // them into terminate(). Call before any thread starts.
    void installTerminationSignalHandling();
    // Stops and joins the thread that waits for those signals (run() does so when it returns).
    void stopTerminationSignalHandling();
    // Runs the main queue until terminate(); returns afterwards, with the signal thread stopped
    // and every user defaults change on disk.
    void run();
    ~Application();
    // Main queue only: tells the delegate, then stops the run loop.
    void terminate();
    bool isRunning() const { return running_.load(); }

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::atomic<bool> running_{false};
    bool terminating_ = false;
    std::thread signalThread_;
    int stopSignalsFd_ = -1;  // an eventfd that ends the signal thread
};

}  // namespace platform
