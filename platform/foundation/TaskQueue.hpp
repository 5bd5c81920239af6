#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

#include "platform/foundation/TaskRunner.hpp"

namespace platform {

// The queue behind every runner: tasks ordered by due time, then by posting order.
class TaskQueue {
public:
    struct Entry {
        MonoTime due;
        std::uint64_t sequence;
        Task task;
        std::shared_ptr<TaskState> state;
    };

    void push(MonoTime due, Task task, std::shared_ptr<TaskState> state);
    // The next task due at or before `now`, removing cancelled ones on the way.
    std::optional<Entry> popDue(MonoTime now);
    std::optional<MonoTime> nextDue();
    bool empty();
    // Drops every task without running it (a runner torn down with tasks pending: a task may hold
    // the runner it was posted to, and would otherwise keep it alive).
    void clear();

    // Blocks until a task is due (by the real monotonic clock), the queue is woken, or stop is set.
    std::optional<Entry> waitForDue(const Clock& clock, const std::atomic<bool>& stop);
    void wake();

private:
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };
    void dropCancelledLocked();
    // Takes every cancelled task out of the queue; the caller destroys them outside the lock.
    std::vector<Entry> sweepCancelledLocked();
    static constexpr std::size_t minSweepSize = 64;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
    std::uint64_t nextSequence_ = 0;
    bool woken_ = false;
    std::size_t sweepAt_ = minSweepSize;
};

// Runs one task entry if it was not cancelled meanwhile.
void runEntry(TaskQueue::Entry& entry);

}  // namespace platform
