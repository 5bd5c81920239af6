#include "platform/foundation/BlockingCall.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

thread_local bool tPoolWorker = false;

// The caller's side of one call: the worker sets `done` once the work has ended.
struct CallCompletion {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable cv;

    void signal() {
        {
            std::lock_guard lock(mutex);
            done.store(true, std::memory_order_release);
        }
        cv.notify_one();
    }

    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        // Most reads answer within microseconds: a short spin spares the caller a sleep and a wake.
        for (int i = 0; i < 256; ++i) {
            if (done.load(std::memory_order_acquire)) return true;
            std::this_thread::yield();
        }
        std::unique_lock lock(mutex);
        return cv.wait_until(lock, deadline, [&] { return done.load(std::memory_order_acquire); });
    }
};

// Workers wait for work; a new one starts only when none is idle. Idle workers beyond a few exit.
class WorkerPool final : public BlockingCallExecutor, public std::enable_shared_from_this<WorkerPool> {
public:
    bool runAndWait(std::function<void()> work, Seconds timeout) override {
        if (tPoolWorker) {
            // Already on a worker: a hop to another one would only add a wait to the same bound.
            const auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::steady_clock::now() - start <= toSteady(timeout);
        }
        auto completion = std::make_shared<CallCompletion>();
        submit(Item{std::move(work), completion});
        return completion->waitUntil(std::chrono::steady_clock::now() + toSteady(timeout));
    }

    bool post(std::function<void()> task) override {
        submit(Item{std::move(task), nullptr});
        return true;
    }

private:
    static constexpr int maxIdleWorkers = 4;

    struct Item {
        std::function<void()> work;
        std::shared_ptr<CallCompletion> completion;
    };

    void submit(Item item) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(item));
        if (idle_ >= static_cast<int>(queue_.size())) {
            cv_.notify_one();
            return;
        }
        lock.unlock();
        // The worker holds the pool so that the pool outlives every worker.
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    }

    void workerLoop() {
        tPoolWorker = true;
        std::unique_lock lock(mutex_);
        ++idle_;  // counted idle from here until it takes an item
        for (;;) {
            while (queue_.empty()) {
                if (idle_ > maxIdleWorkers) {
                    --idle_;
                    return;
                }
                cv_.wait(lock);
            }
            --idle_;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            item.work();
            item.work = nullptr;
            lock.lock();
            // Idle again before the caller hears of the end, so that its next call finds this worker
            // instead of starting a thread.
            ++idle_;
            if (item.completion) {
                lock.unlock();
                item.completion->signal();
                item.completion.reset();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    int idle_ = 0;
};

}  // namespace

std::shared_ptr<BlockingCallExecutor> BlockingCallExecutor::highPriorityPool() {
    static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
    return pool;
}

bool BlockingCallExecutor::onPoolWorker() { return tPoolWorker; }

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
