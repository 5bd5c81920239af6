#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/TaskQueue.hpp"

namespace platform {

// The main queue: the stand-in of the platform's main run loop. Tasks run on the thread that calls
// run(), until quit() is called.
class MainQueue final : public TaskRunner {
public:
    explicit MainQueue(std::shared_ptr<const Clock> clock = Clock::system());
    static const std::shared_ptr<MainQueue>& shared();

    void post(Task task) override;
    TaskHandle postDelayed(Seconds delay, Task task) override;
    bool runsTasksInCurrentSequence() const override;
    const Clock& clock() const override { return *clock_; }

    // Runs tasks until quit(). Safe to call quit() from any thread.
    void run();
    void quit();
    // Runs every task that is due now, without waiting; for tests of code posting to the main queue.
    void runUntilIdle();

private:
    std::shared_ptr<const Clock> clock_;
    TaskQueue queue_;
    std::atomic<bool> quit_{false};
    std::atomic<std::thread::id> runningThread_{};
};

// A sequenced runner on a worker thread of its own (the serial executors of the engine, the
// masker, the installer and the updater).
class SerialExecutor final : public TaskRunner {
public:
    explicit SerialExecutor(std::string name, std::shared_ptr<const Clock> clock = Clock::system());
    ~SerialExecutor() override;  // stops the thread; tasks not yet run are dropped

    void post(Task task) override;
    TaskHandle postDelayed(Seconds delay, Task task) override;
    bool runsTasksInCurrentSequence() const override;
    const Clock& clock() const override { return *clock_; }
    const std::string& name() const { return name_; }

    // Stops the worker after the task in progress; later posts are dropped. Called from one of the
    // executor's own tasks (or when such a task drops the last reference to it), the worker ends
    // by itself after that task, on state it shares with the executor.
    void shutdown();

    // Before the process exits: stops every executor's worker after the task it is running, waits
    // up to `limit` for them all to end, and leaves executors made afterwards stopped. False when
    // some worker was still busy at the limit.
    static bool stopAll(Seconds limit);

    // Ends the process with `status` once every worker has stopped (`stopAll`). A worker still
    // busy at the limit (a model load, an inference) would meet the exit handlers, which destroy
    // what it uses: then the process ends without them, its standard streams flushed.
    [[noreturn]] static void exitProcess(int status, Seconds limit);

    struct Worker;

private:
    std::string name_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace platform
