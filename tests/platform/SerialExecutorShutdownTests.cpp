// A serial executor whose last reference is dropped by one of its own tasks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/foundation/Runners.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

bool threadExists(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// Sets a flag when destroyed: tells the test that the task holding it is gone.
struct Witness {
    explicit Witness(std::atomic<bool>* gone) : gone(gone) {}
    Witness(const Witness&) = delete;
    ~Witness() { gone->store(true); }
    std::atomic<bool>* gone;
};

}  // namespace

TEST(SerialExecutorShutdown, ATaskThatDropsTheLastReferenceEndsTheWorkerSafely) {
    std::atomic<pid_t> worker{0};
    std::atomic<bool> ran{false}, gone{false}, laterRan{false}, released{false};
    {
        auto executor = std::make_shared<platform::SerialExecutor>("self-owned");
        auto witness = std::make_shared<Witness>(&gone);
        // The executor's only owner from now on is this task; its end destroys the executor on
        // the executor's own thread, and the task posted after it is dropped.
        executor->post([executor, witness, &ran, &released, &worker] {
            worker = ::gettid();
            testsupport::waitUntil([&] { return released.load(); });
            ran = true;
        });
        executor->post([&laterRan] { laterRan = true; });
        witness.reset();
        executor.reset();
        released = true;
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return gone.load(); }));
    EXPECT_TRUE(ran.load());
    // The worker thread ends by itself, touching nothing that was freed (the sanitizer build
    // reports any such read).
    EXPECT_TRUE(testsupport::waitUntil([&] { return !threadExists(worker.load()); }));
    EXPECT_FALSE(laterRan.load());
}

TEST(SerialExecutorShutdown, ShutdownFromOwnTaskStopsLaterPosts) {
    platform::SerialExecutor executor("stops-itself");
    std::atomic<int> count{0};
    std::atomic<bool> stopped{false};
    executor.post([&] {
        ++count;
        executor.shutdown();
        executor.post([&] { ++count; });
        stopped = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }));
    executor.post([&] { ++count; });
    EXPECT_EQ(count.load(), 1);
}
