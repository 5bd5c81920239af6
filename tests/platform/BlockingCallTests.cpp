#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/foundation/BlockingCall.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

namespace blocking_call_tests {
using namespace platform;

namespace {

// A gate the test opens; work items wait on it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace

TEST(VirtualTimeCallExecutor, ChargedTimeMovesTheClockWhenTheCallEndsInTime) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    const auto start = clock->monotonicNow();
    bool ran = false;
    EXPECT_TRUE(executor.runAndWait(
        [&] {
            ran = true;
            EXPECT_TRUE(SimulatedCallTime::charge(Seconds(0.1)));
            SimulatedCallTime::charge(Seconds(0.1));
        },
        Seconds(0.3)));
    EXPECT_TRUE(ran);
    EXPECT_NEAR(Seconds(clock->monotonicNow() - start).count(), 0.2, 1e-9);
}

TEST(VirtualTimeCallExecutor, CallAtTheDeadlineIsInTimeAndOneJustAfterIsNot) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    EXPECT_TRUE(executor.runAndWait([] { SimulatedCallTime::charge(Seconds(0.3)); }, Seconds(0.3)));
    const auto start = clock->monotonicNow();
    EXPECT_FALSE(executor.runAndWait([] { SimulatedCallTime::charge(Seconds(0.3001)); }, Seconds(0.3)));
    // The caller stopped waiting at the deadline.
    EXPECT_NEAR(Seconds(clock->monotonicNow() - start).count(), 0.3, 1e-9);
}

TEST(VirtualTimeCallExecutor, HangCostsExactlyTheTimeout) {
    auto clock = std::make_shared<MockClock>();
    VirtualTimeCallExecutor executor(clock);
    const auto start = clock->monotonicNow();
    EXPECT_FALSE(executor.runAndWait([] { SimulatedCallTime::charge(Seconds(std::numeric_limits<double>::infinity())); },
                                     Seconds(1.5)));
    EXPECT_NEAR(Seconds(clock->monotonicNow() - start).count(), 1.5, 1e-9);
}

TEST(SimulatedCallTime, OutsideAVirtualCallNothingIsCharged) { EXPECT_FALSE(SimulatedCallTime::charge(Seconds(1))); }

TEST(WorkerPool, AnswersWhenTheWorkEndsAndGivesUpOnBlockedWork) {
    auto pool = BlockingCallExecutor::highPriorityPool();
    std::atomic<int> value{0};
    EXPECT_TRUE(pool->runAndWait([&] { value = 1; }, Seconds(3600)));
    EXPECT_EQ(value.load(), 1);

    // Blocked work never holds up the caller beyond its time-out, nor later calls: each blocked
    // item has a worker of its own.
    struct Finished {
        std::mutex mutex;
        std::condition_variable cv;
        int count = 0;
    };
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<Finished>();
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(pool->runAndWait(
            [gate, finished] {
                gate->wait();
                std::lock_guard lock(finished->mutex);
                ++finished->count;
                finished->cv.notify_all();
            },
            Seconds(0)));
    }
    EXPECT_TRUE(pool->runAndWait([&] { value = 2; }, Seconds(3600)));
    EXPECT_EQ(value.load(), 2);

    // Released late, the blocked items still run to their end.
    gate->release();
    std::unique_lock lock(finished->mutex);
    finished->cv.wait(lock, [&] { return finished->count == 6; });
    EXPECT_EQ(finished->count, 6);
}

TEST(WorkerPool, CallsOneAfterAnotherRunOnTheWorkerThatRanTheLastOne) {
    auto pool = BlockingCallExecutor::highPriorityPool();
    // Three workers busy at once, then all idle: each call returns once its worker is idle again.
    {
        std::mutex mutex;
        std::condition_variable cv;
        int running = 0;
        std::vector<std::thread> callers;
        for (int i = 0; i < 3; ++i) {
            callers.emplace_back([&] {
                EXPECT_TRUE(pool->runAndWait(
                    [&] {
                        std::unique_lock lock(mutex);
                        ++running;
                        cv.notify_all();
                        cv.wait(lock, [&] { return running == 3; });
                    },
                    Seconds(3600)));
            });
        }
        for (auto& caller : callers) caller.join();
    }
    // How often forty calls one after another ran on another worker than the call before.
    const auto workerChanges = [](const std::function<std::thread::id()>& call) {
        std::thread::id previous;
        int changes = 0;
        for (int i = 0; i < 40; ++i) {
            const std::thread::id ranOn = call();
            if (i > 0 && ranOn != previous) ++changes;
            previous = ranOn;
        }
        return changes;
    };
    // Each call finds the worker the one before it ran on, not one idle for longer. Workers that
    // earlier tests left to end on their own may still come idle meanwhile, each taking over once.
    EXPECT_LE(workerChanges([&] {
                  std::thread::id ranOn;
                  EXPECT_TRUE(pool->runAndWait([&] { ranOn = std::this_thread::get_id(); }, Seconds(3600)));
                  return ranOn;
              }),
              6);

    // So do batches, whose worker lets its answers go after the caller is released (here a large
    // one, whose release takes a while).
    AccessibilityCallGuard guard(Clock::system(), pool);
    EXPECT_LE(workerChanges([&] {
                  std::thread::id ranOn;
                  guard.batch([&] {
                      ranOn = std::this_thread::get_id();
                      (void)guard.read(Seconds(3600), true, [] { return std::any(std::make_shared<std::vector<int>>(1 << 20, 1)); });
                  });
                  return ranOn;
              }),
              6);
}

namespace guardbatchtests {

// Counts the exits of a batch's work, by return or by unwinding.
struct Exits {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    void add() {
        std::lock_guard lock(mutex);
        ++count;
        cv.notify_all();
    }
    void waitFor(int n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return count >= n; });
    }
};

struct ExitMark {
    Exits* exits;
    ~ExitMark() { exits->add(); }
};

}  // namespace guardbatchtests

TEST(WorkerPool, ACallMadeOnAWorkerRunsThereWithoutWaitingForAnother) {
    auto pool = BlockingCallExecutor::highPriorityPool();
    std::atomic<bool> inner{false};
    std::atomic<bool> onWorker{false};
    EXPECT_TRUE(pool->runAndWait(
        [&] {
            onWorker = BlockingCallExecutor::onPoolWorker();
            EXPECT_TRUE(pool->runAndWait([&] { inner = true; }, Seconds(3600)));
        },
        Seconds(3600)));
    EXPECT_TRUE(onWorker.load());
    EXPECT_TRUE(inner.load());
    EXPECT_FALSE(BlockingCallExecutor::onPoolWorker());
}

// On the real pool: a read nested in a read answers; a read inside a batch that overruns its
// time-out is given up by the caller, booked once, and the batch goes on with a fresh worker that
// replays the answers already given instead of reading again.
TEST(AccessibilityCallGuardOnThePool, NestedReadAnswersWithoutDeadlock) {
    AccessibilityCallGuard guard(Clock::system(), BlockingCallExecutor::highPriorityPool());
    const std::any answer = guard.read(Seconds(3600), true, [&guard]() -> std::any {
        const std::any inner = guard.read(Seconds(3600), true, [] { return std::any(41); });
        return std::any(std::any_cast<int>(inner) + 1);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::any_cast<int>(answer), 42);
    EXPECT_EQ(guard.timeouts(), 0);
}

TEST(AccessibilityCallGuardOnThePool, OverrunReadInABatchIsBookedOnceAndTheBatchGoesOn) {
    AccessibilityCallGuard guard(Clock::system(), BlockingCallExecutor::highPriorityPool());
    auto gate = std::make_shared<Gate>();
    auto exits = std::make_shared<guardbatchtests::Exits>();
    std::atomic<int> firstRuns{0}, stuckRuns{0}, lastRuns{0}, afterStuck{0};
    std::vector<int> answers;
    guard.batch([&, gate, exits] {
        guardbatchtests::ExitMark mark{exits.get()};
        std::vector<int> got;
        auto asInt = [](const std::any& a) { return a.has_value() ? std::any_cast<int>(a) : -1; };
        got.push_back(asInt(guard.read(Seconds(3600), true, [&] {
            ++firstRuns;
            return std::any(1);
        })));
        got.push_back(asInt(guard.read(Seconds(0), true, [&, gate] {
            ++stuckRuns;
            gate->wait();
            return std::any(2);
        })));
        ++afterStuck;
        got.push_back(asInt(guard.read(Seconds(3600), false, [&] {
            ++lastRuns;
            return std::any(3);
        })));
        answers = got;
    });
    EXPECT_EQ(answers, (std::vector<int>{1, -1, 3}));
    EXPECT_EQ(firstRuns.load(), 1);
    EXPECT_EQ(stuckRuns.load(), 1);
    EXPECT_EQ(lastRuns.load(), 1);
    EXPECT_EQ(guard.timeouts(), 1);

    // The stuck worker, released, unwinds its copy of the work without going on with it.
    gate->release();
    exits->waitFor(2);
    EXPECT_EQ(afterStuck.load(), 1);
    EXPECT_EQ(lastRuns.load(), 1);
}

}  // namespace blocking_call_tests
