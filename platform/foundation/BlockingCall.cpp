#include "platform/foundation/BlockingCall.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Workers wait for work; when none is idle a new one starts. Idle workers beyond a few exit.
class WorkerPool final : public BlockingCallExecutor, public std::enable_shared_from_this<WorkerPool> {
public:
    bool runAndWait(std::function<void()> work, Seconds timeout) override {
        struct Completion {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto completion = std::make_shared<Completion>();
        submit([work = std::move(work), completion] {
            work();
            std::lock_guard lock(completion->mutex);
            completion->done = true;
            completion->cv.notify_all();
        });
        std::unique_lock lock(completion->mutex);
        const auto deadline = std::chrono::steady_clock::now() + toSteady(timeout);
        return completion->cv.wait_until(lock, deadline, [&] { return completion->done; });
    }

private:
    static constexpr int maxIdleWorkers = 4;

    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ >= static_cast<int>(queue_.size())) {
            cv_.notify_one();
            return;
        }
        lock.unlock();
        // The worker holds the pool so that the pool outlives every worker.
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    }

    void workerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                if (idle_ >= maxIdleWorkers) return;
                ++idle_;
                cv_.wait(lock, [&] { return !queue_.empty(); });
                --idle_;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    int idle_ = 0;
};

}  // namespace

std::shared_ptr<BlockingCallExecutor> BlockingCallExecutor::highPriorityPool() {
    static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
    return pool;
}

namespace SimulatedCallTime {

namespace {
thread_local Scope* tCurrentScope = nullptr;
}  // namespace

Scope::Scope() : previous_(tCurrentScope) { tCurrentScope = this; }
Scope::~Scope() { tCurrentScope = previous_; }

bool charge(Seconds duration) {
    if (!tCurrentScope) return false;
    // A hang is an infinite duration; it stays infinite.
    tCurrentScope->elapsed_ += duration;
    return true;
}

}  // namespace SimulatedCallTime

}  // namespace platform
