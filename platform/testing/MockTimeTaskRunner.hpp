#pragma once
#include <memory>
#include <optional>

#include "platform/foundation/TaskQueue.hpp"
#include "platform/testing/MockClock.hpp"

namespace platform {

// Virtual time for tests: nothing runs until the test advances the clock or runs due tasks.
class MockTimeTaskRunner final : public TaskRunner {
public:
    MockTimeTaskRunner() = default;
    explicit MockTimeTaskRunner(std::shared_ptr<MockClock> clock) : clock_(std::move(clock)) {}

    void post(Task task) override;
    TaskHandle postDelayed(Seconds delay, Task task) override;
    bool runsTasksInCurrentSequence() const override { return true; }
    const Clock& clock() const override { return *clock_; }
    MockClock& mockClock() { return *clock_; }
    std::shared_ptr<MockClock> sharedClock() const { return clock_; }

    // Runs every task due now, including those they post for now.
    void runUntilIdle();
    // Advances virtual time step by step, running each task at its due time.
    void fastForwardBy(Seconds delta);
    // Runs every task, advancing time as far as needed (delayed tasks that repost forever never end:
    // such tests use fastForwardBy).
    void fastForwardUntilNoTasksRemain();
    bool hasPendingTask();
    std::optional<Seconds> nextPendingTaskDelay();
    // Drops every pending task unrun; the test environment does so when it ends.
    void discardPendingTasks();

private:
    std::shared_ptr<MockClock> clock_ = std::make_shared<MockClock>();
    TaskQueue queue_;
};

}  // namespace platform
