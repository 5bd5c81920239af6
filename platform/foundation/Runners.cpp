#include "platform/foundation/Runners.hpp"

namespace platform {

namespace {
MonoTime dueAfter(const Clock& clock, Seconds delay) {
    if (delay.count() < 0) delay = Seconds(0);
    return clock.monotonicNow() + toSteady(delay);
}
}  // namespace

// MainQueue

MainQueue::MainQueue(const Clock& clock) : clock_(clock) {}

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

void MainQueue::post(Task task) {
    queue_.push(clock_.monotonicNow(), std::move(task), nullptr);
}

TaskHandle MainQueue::postDelayed(Seconds delay, Task task) {
    auto state = std::make_shared<TaskState>();
    queue_.push(dueAfter(clock_, delay), std::move(task), state);
    return TaskHandle(state);
}

bool MainQueue::runsTasksInCurrentSequence() const {
    return runningThread_.load() == std::this_thread::get_id();
}

void MainQueue::run() {
    quit_ = false;
    runningThread_ = std::this_thread::get_id();
    while (!quit_.load()) {
        auto entry = queue_.waitForDue(clock_, quit_);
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
    while (auto entry = queue_.popDue(clock_.monotonicNow())) runEntry(*entry);
    runningThread_ = previous;
}

// SerialExecutor

SerialExecutor::SerialExecutor(std::string name, const Clock& clock) : name_(std::move(name)), clock_(clock) {
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            auto entry = queue_.waitForDue(clock_, stop_);
            if (entry) runEntry(*entry);
        }
    });
}

SerialExecutor::~SerialExecutor() { shutdown(); }

void SerialExecutor::shutdown() {
    stop_ = true;
    queue_.wake();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void SerialExecutor::post(Task task) {
    if (stop_.load()) return;
    queue_.push(clock_.monotonicNow(), std::move(task), nullptr);
}

TaskHandle SerialExecutor::postDelayed(Seconds delay, Task task) {
    auto state = std::make_shared<TaskState>();
    if (!stop_.load()) queue_.push(dueAfter(clock_, delay), std::move(task), state);
    return TaskHandle(state);
}

bool SerialExecutor::runsTasksInCurrentSequence() const {
    return thread_.get_id() == std::this_thread::get_id();
}

}  // namespace platform
