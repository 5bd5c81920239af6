#include "platform/foundation/TaskQueue.hpp"

#include <algorithm>

namespace platform {

void TaskHandle::cancel() {
    if (cancelled_) {
        int expected = TaskState::pending;
        cancelled_->value.compare_exchange_strong(expected, TaskState::cancelled);
        cancelled_.reset();
    }
}

bool TaskHandle::isPending() const {
    return cancelled_ && cancelled_->value.load() == TaskState::pending;
}

void TaskQueue::push(MonoTime due, Task task, std::shared_ptr<TaskState> state) {
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        heap_.push(Entry{due, nextSequence_++, std::move(task), std::move(state)});
        // A timer re-armed on every key leaves a cancelled one behind each time, due much later:
        // once the queue has doubled since it was last swept, the cancelled ones go.
        if (heap_.size() >= sweepAt_) dropped = sweepCancelledLocked();
        // Woken under the lock: once it is released, the worker may run the task, and a task that
        // lets go of its runner's last owner ends the queue with it, while this thread would still
        // be waking it.
        cv_.notify_all();
    }
    // Destroyed outside the lock: a task's captures may post to this queue as they go.
}

std::vector<TaskQueue::Entry> TaskQueue::sweepCancelledLocked() {
    std::vector<Entry> kept;
    std::vector<Entry> dropped;
    kept.reserve(heap_.size());
    while (!heap_.empty()) {
        Entry e = std::move(const_cast<Entry&>(heap_.top()));
        heap_.pop();
        if (e.state && e.state->value.load() == TaskState::cancelled)
            dropped.push_back(std::move(e));
        else
            kept.push_back(std::move(e));
    }
    heap_ = std::priority_queue<Entry, std::vector<Entry>, Later>(Later{}, std::move(kept));
    sweepAt_ = std::max(minSweepSize, 2 * heap_.size());
    return dropped;
}

void TaskQueue::dropCancelledLocked() {
    while (!heap_.empty() && heap_.top().state && heap_.top().state->value.load() == TaskState::cancelled) {
        heap_.pop();
    }
}

std::optional<TaskQueue::Entry> TaskQueue::popDue(MonoTime now) {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (heap_.empty() || heap_.top().due > now) return std::nullopt;
    Entry e = std::move(const_cast<Entry&>(heap_.top()));
    heap_.pop();
    return e;
}

std::optional<MonoTime> TaskQueue::nextDue() {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (heap_.empty()) return std::nullopt;
    return heap_.top().due;
}

bool TaskQueue::empty() {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    return heap_.empty();
}

std::optional<TaskQueue::Entry> TaskQueue::waitForDue(const Clock& clock, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop.load()) return std::nullopt;
        if (woken_) {
            woken_ = false;
            return std::nullopt;
        }
        dropCancelledLocked();
        if (!heap_.empty()) {
            auto now = clock.monotonicNow();
            if (heap_.top().due <= now) {
                Entry e = std::move(const_cast<Entry&>(heap_.top()));
                heap_.pop();
                return e;
            }
            cv_.wait_for(lock, heap_.top().due - now);
        } else {
            cv_.wait(lock);
        }
    }
}

void TaskQueue::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void runEntry(TaskQueue::Entry& entry) {
    if (entry.state) {
        int expected = TaskState::pending;
        if (!entry.state->value.compare_exchange_strong(expected, TaskState::done)) return;
    }
    entry.task();
}

}  // namespace platform

namespace platform {

void TaskQueue::clear() {
    std::priority_queue<Entry, std::vector<Entry>, Later> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(heap_);
    }
    // Destroyed outside the lock: a task's captures may post to this queue as they go.
}

}  // namespace platform
