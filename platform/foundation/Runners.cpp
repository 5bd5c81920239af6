#include "platform/foundation/Runners.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "platform/foundation/Log.hpp"

namespace platform {

namespace {
MonoTime dueAfter(const Clock& clock, Seconds delay) {
    if (delay.count() < 0) delay = Seconds(0);
    return clock.monotonicNow() + toSteady(delay);
}
}  // namespace

// MainQueue

MainQueue::MainQueue(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

const std::shared_ptr<MainQueue>& MainQueue::shared() {
    static const std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    return queue;
}

void MainQueue::post(Task task) {
    queue_.push(clock_->monotonicNow(), std::move(task), nullptr);
}

TaskHandle MainQueue::postDelayed(Seconds delay, Task task) {
    auto state = std::make_shared<TaskState>();
    queue_.push(dueAfter(*clock_, delay), std::move(task), state);
    return TaskHandle(state);
}

bool MainQueue::runsTasksInCurrentSequence() const {
    return runningThread_.load() == std::this_thread::get_id();
}

void MainQueue::run() {
    quit_ = false;
    runningThread_ = std::this_thread::get_id();
    while (!quit_.load()) {
        auto entry = queue_.waitForDue(*clock_, quit_);
        if (entry) runEntry(*entry);
    }
    runningThread_ = std::thread::id{};
}

void MainQueue::quit() {
    quit_ = true;
    queue_.wake();
}

void MainQueue::runUntilIdle() {
    auto previous = runningThread_.exchange(std::this_thread::get_id());
    while (auto entry = queue_.popDue(clock_->monotonicNow())) runEntry(*entry);
    runningThread_ = previous;
}

// SerialExecutor

// What the worker thread reads: it outlives the executor when the executor is destroyed from its
// own thread.
struct SerialExecutor::Worker {
    explicit Worker(std::string name) : name(std::move(name)) {}
    const std::string name;  // said when the worker holds up the process's exit
    TaskQueue queue;
    std::atomic<bool> stop{false};
};

namespace {
// Every worker thread still running, so the process can stop them before it exits: a task left
// running (a model still loading after its owner let go) would otherwise meet static objects
// already destroyed. Never destroyed itself, for the same reason.
struct LiveWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<SerialExecutor::Worker*> workers;
    bool closed = false;  // after stopAll: new executors start stopped
};
LiveWorkers& liveWorkers() {
    static auto* live = new LiveWorkers;
    return *live;
}
}  // namespace

SerialExecutor::SerialExecutor(std::string name, std::shared_ptr<const Clock> clock)
    : name_(std::move(name)), clock_(std::move(clock)), worker_(std::make_shared<Worker>(name_)) {
    auto& live = liveWorkers();
    {
        std::lock_guard lock(live.mutex);
        if (live.closed) worker_->stop = true;
        live.workers.push_back(worker_.get());
    }
    thread_ = std::thread([worker = worker_, clock = clock_] {
        // The thread carries the executor's name (its end, where the names differ) for debuggers.
        const std::string& name = worker->name;
        ::pthread_setname_np(::pthread_self(), name.substr(name.size() > 15 ? name.size() - 15 : 0).c_str());
        while (!worker->stop.load()) {
            auto entry = worker->queue.waitForDue(*clock, worker->stop);
            if (entry) runEntry(*entry);
        }
        auto& live = liveWorkers();
        std::lock_guard lock(live.mutex);
        std::erase(live.workers, worker.get());
        live.ended.notify_all();
    });
    threadId_ = thread_.get_id();
}

bool SerialExecutor::stopAll(Seconds limit) {
    auto& live = liveWorkers();
    std::unique_lock lock(live.mutex);
    live.closed = true;
    for (auto* worker : live.workers) {
        worker->stop = true;
        worker->queue.wake();
    }
    // A worker stopping itself may be the caller's own thread; it ends once the caller returns.
    if (live.ended.wait_for(lock, toSteady(limit), [&] { return live.workers.empty(); })) return true;
    std::string names;
    for (auto* worker : live.workers) names += (names.empty() ? "" : ", ") + worker->name;
    static const Log log("runners");
    log.error("still running at the limit: %{public}s", names);
    return false;
}

void SerialExecutor::exitProcess(int status, Seconds limit) {
    if (stopAll(limit)) std::exit(status);
    std::fflush(nullptr);
    std::_Exit(status);
}

SerialExecutor::~SerialExecutor() { shutdown(); }

void SerialExecutor::shutdown() {
    worker_->stop = true;
    worker_->queue.wake();
    if (thread_.joinable()) {
        if (threadId_ == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void SerialExecutor::post(Task task) {
    if (worker_->stop.load()) return;
    worker_->queue.push(clock_->monotonicNow(), std::move(task), nullptr);
}

TaskHandle SerialExecutor::postDelayed(Seconds delay, Task task) {
    auto state = std::make_shared<TaskState>();
    if (!worker_->stop.load()) worker_->queue.push(dueAfter(*clock_, delay), std::move(task), state);
    return TaskHandle(state);
}

bool SerialExecutor::runsTasksInCurrentSequence() const { return threadId_ == std::this_thread::get_id(); }

}  // namespace platform
