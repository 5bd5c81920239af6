#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "platform/foundation/Clock.hpp"

namespace platform {

// Tasks are run once and may own what they capture (a promise, a unique_ptr): move-only.
using Task = std::move_only_function<void()>;

// Cancels a delayed task. Destroying the handle cancels too, so a timer kept in a member is
// released with its owner; call detach() to let the task run regardless.
struct TaskState {
    enum : int { pending = 0, cancelled = 1, done = 2 };
    std::atomic<int> value{pending};
};

class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskState> state) : cancelled_(std::move(state)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            cancelled_ = std::move(other.cancelled_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { cancel(); }

    void cancel();
    void detach() { cancelled_.reset(); }
    bool isPending() const;

private:
    std::shared_ptr<TaskState> cancelled_;
};

// A sequence of tasks run one at a time, in order of their due time (then of posting).
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void post(Task task) = 0;
    virtual TaskHandle postDelayed(Seconds delay, Task task) = 0;
    // True when called from a task of this runner.
    virtual bool runsTasksInCurrentSequence() const = 0;
    virtual const Clock& clock() const = 0;
};

}  // namespace platform
