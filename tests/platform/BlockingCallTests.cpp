#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/foundation/BlockingCall.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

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
