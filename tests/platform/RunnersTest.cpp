/*
 * Exercises task runners: a mock runner whose time moves by hand, a serial executor with a real
 * thread, and a main queue that runs on the thread calling run(). Delayed posts return a handle
 * that owns the pending task, so cancelling, dropping or overwriting the handle stops it. Tests
 * with real threads wait on a promise, never on a guessed sleep. The tests that stop all executors
 * or end the process run in a child, which reports its findings through its exit status.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/foundation/Runners.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace runners_test {
using namespace platform;
using namespace std::chrono_literals;

TEST(MockTimeTaskRunner, RunsDelayedTasksInDueOrderOnlyWhenTimeAdvances) {
    MockTimeTaskRunner runner;
    std::vector<std::string> ran;
    auto a = runner.postDelayed(Seconds(2.0), [&] { ran.push_back("2.0"); });
    auto b = runner.postDelayed(Seconds(0.5), [&] { ran.push_back("0.5"); });
    auto c = runner.postDelayed(Seconds(0.5), [&] { ran.push_back("0.5 second"); });
    runner.post([&] { ran.push_back("now"); });
    // Detaching gives up the handle without cancelling, so the tasks no longer depend on these
    // variables.
    a.detach(); b.detach(); c.detach();

    // Running until idle does not move the clock, so only the undelayed task runs.
    runner.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
    runner.fastForwardBy(Seconds(0.499));
    EXPECT_EQ(ran.size(), 1u);
    // 0.499 + 0.001 reaches exactly 0.5, and a task due at that very time runs. The two tasks with
    // equal delays keep their posting order.
    runner.fastForwardBy(Seconds(0.001));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "0.5", "0.5 second"}));
    runner.fastForwardBy(Seconds(10));
    EXPECT_EQ(ran.back(), "2.0");
    EXPECT_FALSE(runner.hasPendingTask());
}

TEST(MockTimeTaskRunner, TaskSeesItsDueTimeOnTheClock) {
    MockTimeTaskRunner runner;
    const auto start = runner.clock().monotonicNow();
    const auto wallStart = runner.clock().now();
    // A negative start value makes the comparison fail if the task never runs.
    Seconds seenAt{-1};
    Seconds wallAt{-1};
    auto h = runner.postDelayed(Seconds(1.5), [&] {
        seenAt = runner.clock().monotonicNow() - start;
        wallAt = runner.clock().now() - wallStart;
    });
    // One jump of 5 seconds stops the clock at each due time on the way: the task reads 1.5, and
    // the clock stands at 5 only afterwards.
    runner.fastForwardBy(Seconds(5));
    EXPECT_DOUBLE_EQ(seenAt.count(), 1.5);
    EXPECT_NEAR(wallAt.count(), 1.5, 1e-6);
    EXPECT_DOUBLE_EQ(std::chrono::duration_cast<Seconds>(runner.clock().monotonicNow() - start).count(), 5.0);
}

TEST(MockTimeTaskRunner, CancelledAndDroppedHandlesNeverRun) {
    MockTimeTaskRunner runner;
    int ran = 0;
    // The weights 1, 10 and 100 make the sum tell which tasks ran; 1 means the kept one alone.
    auto kept = runner.postDelayed(Seconds(1), [&] { ++ran; });
    { auto dropped = runner.postDelayed(Seconds(1), [&] { ran += 10; }); }
    auto cancelled = runner.postDelayed(Seconds(1), [&] { ran += 100; });
    cancelled.cancel();
    EXPECT_TRUE(kept.isPending());
    EXPECT_FALSE(cancelled.isPending());
    runner.fastForwardBy(Seconds(2));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(kept.isPending());
}

TEST(MockTimeTaskRunner, ReplacingATimerCancelsTheOldOne) {
    MockTimeTaskRunner runner;
    std::vector<int> fired;
    TaskHandle timer;
    timer = runner.postDelayed(Seconds(0.7), [&] { fired.push_back(1); });
    runner.fastForwardBy(Seconds(0.5));
    // Assigning over the handle cancels the first timer, due at 0.7. The second is due at 0.5 +
    // 0.7 = 1.2, so nothing has fired at 1.0 and only 2 has at 1.2.
    timer = runner.postDelayed(Seconds(0.7), [&] { fired.push_back(2); });  // re-armed by a keystroke
    runner.fastForwardBy(Seconds(0.5));
    EXPECT_TRUE(fired.empty());
    runner.fastForwardBy(Seconds(0.2));
    EXPECT_EQ(fired, std::vector<int>{2});
}

// A timer re-armed on every key leaves its cancelled predecessors queued; they are swept out long
// before they fall due, and the live timer still fires once.
TEST(MockTimeTaskRunner, CancelledTimersDoNotPileUpUntilTheirTime) {
    MockTimeTaskRunner runner;
    // Every queued task holds a copy of this pointer, so its use count shows how many tasks are
    // still in memory.
    auto captured = std::make_shared<int>(0);
    std::vector<int> fired;
    TaskHandle timer;
    for (int key = 0; key < 1000; ++key) timer = runner.postDelayed(Seconds(0.7), [&fired, captured, key] { fired.push_back(key); });
    // No time has passed: only a few of the thousand cancelled tasks (and the live one) still hold
    // what they captured.
    EXPECT_LT(captured.use_count(), 200);
    runner.fastForwardBy(Seconds(0.7));
    EXPECT_EQ(fired, std::vector<int>{999});
    // Only the local pointer is left: tasks that ran and tasks that were cancelled have both let
    // go of their captures.
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(MockTimeTaskRunner, RepeatingTaskRunsOncePerPeriod) {
    MockTimeTaskRunner runner;
    int ticks = 0;
    TaskHandle handle;
    // The task posts itself again and stores the new handle over its own. Runs fall at 0.25, 0.5,
    // 0.75 and 1.0, which makes 4, and the next is 0.25 away. The function captures itself by
    // reference, so it has to outlive the fast-forward.
    std::function<void()> tick = [&] {
        ++ticks;
        handle = runner.postDelayed(Seconds(0.25), tick);
    };
    handle = runner.postDelayed(Seconds(0.25), tick);
    runner.fastForwardBy(Seconds(1.0));
    EXPECT_EQ(ticks, 4);
    ASSERT_TRUE(runner.nextPendingTaskDelay().has_value());
    EXPECT_NEAR(runner.nextPendingTaskDelay()->count(), 0.25, 1e-9);
}

TEST(SerialExecutor, RunsTasksInPostingOrderOnItsOwnThread) {
    SerialExecutor executor("test");
    std::vector<int> order;
    std::promise<void> done;
    std::atomic<bool> onExecutor{true};
    for (int i = 0; i < 100; ++i) {
        executor.post([&, i] {
            if (!executor.runsTasksInCurrentSequence()) onExecutor = false;
            // The vector needs no lock: tasks run one at a time on one thread, and the promise set
            // by the last one hands the finished vector to the test thread.
            order.push_back(i);
            if (i == 99) done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_TRUE(onExecutor.load());
    EXPECT_FALSE(executor.runsTasksInCurrentSequence());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialExecutor, DelayedTaskRunsOnTheRealClockAndCanBeCancelled) {
    SerialExecutor executor("test");
    std::promise<void> done;
    std::atomic<int> ran{0};
    // Due before the kept task, so by the time that one has run this one would have added its 100.
    auto cancelled = executor.postDelayed(Seconds(0.001), [&] { ran += 100; });
    cancelled.cancel();
    auto kept = executor.postDelayed(Seconds(0.002), [&] {
        ++ran;
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(ran.load(), 1);
}

TEST(MainQueue, RunReturnsAfterQuitFromAnotherThread) {
    MainQueue queue;
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{false};
    SerialExecutor worker("worker");
    // Posted before run(), this waits until the loop starts. It then hops to the worker and back,
    // and the last hop quits the loop, which lets run() return.
    queue.post([&] {
        worker.post([&] {
            queue.post([&] {
                onMain = queue.runsTasksInCurrentSequence();
                ++ran;
                queue.quit();
            });
        });
    });
    queue.run();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(onMain.load());
    // The test thread counts as the queue's sequence only while run() is active.
    EXPECT_FALSE(queue.runsTasksInCurrentSequence());
}

namespace {
// Stopping every executor is for the end of a process, so this runs in a child of the test.
[[noreturn]] void stopAllInChild() {
    std::promise<void> started, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> finished{false}, laterRan{false};
    {
        // The task outlives its executor's owner, as a model load does.
        auto orphan = std::make_shared<SerialExecutor>("orphan");
        // The task holds a reference to its own executor, which stays alive after the block drops
        // the other one.
        orphan->post([&, orphan] {
            started.set_value();
            releaseFuture.wait();
            finished = true;
        });
    }
    // Without this wait the first stopAll() could come before the task has begun, and the executor
    // would not be busy.
    started.get_future().wait();
    // A zero limit gives up at once and returns false, since the task is still blocked on the
    // release.
    const bool stoppedWhileBusy = SerialExecutor::stopAll(Seconds(0));
    release.set_value();
    const bool stopped = SerialExecutor::stopAll(Seconds(60));
    SerialExecutor later("later");
    later.post([&] { laterRan = true; });
    // Shutting down before the flag is read settles whether the task posted after stopAll() ran.
    later.shutdown();
    // Leaves without running destructors or exit handlers and folds the four findings into one
    // status, 0 when all hold.
    std::_Exit(!stoppedWhileBusy && stopped && finished && !laterRan ? 0 : 1);
}
}  // namespace

// The executor still busy at the limit is named, so a hang at exit says where it is.
TEST(SerialExecutorStopAll, WaitsForTheTaskInProgressAndStopsLaterExecutors) {
    // In this style the child starts the test binary anew instead of going on from a fork, which
    // suits code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopAllInChild(), ::testing::ExitedWithCode(0), "still running at the limit: orphan");
}

namespace {
// Exit handlers that ran say so in the status.
void handlersRan() { std::_Exit(3); }

[[noreturn]] void exitWithWorkerBusy(bool busy) {
    // The handler replaces the exit status with 3, so the parent can tell whether handlers ran: 3
    // if they did, the requested 0 if not.
    std::atexit(handlersRan);
    std::promise<void> started;
    // Never fulfilled, so a busy worker stays blocked until the process ends.
    std::promise<void> never;
    auto blocked = never.get_future().share();
    {
        auto loader = std::make_shared<SerialExecutor>("loader");
        loader->post([&started, blocked, busy, loader] {
            started.set_value();
            if (busy) blocked.wait();
        });
    }
    started.get_future().wait();
    // The busy case waits out a short limit; the other has ample time for the worker to finish.
    SerialExecutor::exitProcess(0, Seconds(busy ? 0.05 : 60));
}
}  // namespace

// A worker still busy at the exit never meets the exit handlers: the process ends without them.
TEST(SerialExecutorStopAll, ExitsWithoutTheExitHandlersOnlyWhileAWorkerIsBusy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithWorkerBusy(true), ::testing::ExitedWithCode(0), "still running at the limit: loader");
    EXPECT_EXIT(exitWithWorkerBusy(false), ::testing::ExitedWithCode(3), "");
}

}  // namespace runners_test
