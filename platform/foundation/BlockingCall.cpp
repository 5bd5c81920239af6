#include "platform/foundation/BlockingCall.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

thread_local bool tPoolWorker = false;
// Set on a pool worker: lists it idle ahead of the end of its current work.
thread_local std::function<void()>* tEndingSoon = nullptr;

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
// Work goes to the worker that went idle last: a reader's hand-offs come one after another, and the
// worker that ran the last one still has its data in the caches of its core, where a worker idle
// for longer (the one a shared wait would wake) starts cold.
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
    static constexpr std::size_t maxIdleWorkers = 4;

    struct Item {
        std::function<void()> work;
        std::shared_ptr<CallCompletion> completion;
    };
    // An idle worker's own wake-up, so that one chosen worker is woken and no other.
    struct Idle {
        std::condition_variable cv;
        std::atomic<bool> woken{false};
    };

    void submit(Item item) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(item));
        if (!idle_.empty()) {
            Idle* const worker = idle_.back();
            idle_.pop_back();
            worker->woken.store(true, std::memory_order_release);
            worker->cv.notify_one();
            return;
        }
        lock.unlock();
        // The worker holds the pool so that the pool outlives every worker.
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    }

    // Listed idle under the lock, unless enough are idle already; false then.
    bool becomeIdle(Idle& self) {
        if (idle_.size() >= maxIdleWorkers) return false;
        self.woken.store(false, std::memory_order_relaxed);
        idle_.push_back(&self);
        return true;
    }

    void workerLoop() {
        tPoolWorker = true;
        Idle self;
        std::unique_lock lock(mutex_);
        bool listed = false;
        std::function<void()> endingSoon = [&] {
            std::lock_guard relisting(mutex_);
            if (!listed) listed = becomeIdle(self);
        };
        tEndingSoon = &endingSoon;
        for (;;) {
            if (listed) {
                // A caller's hand-offs come in quick runs: a short spin catches the next one
                // without a sleep and a wake.
                if (!self.woken.load(std::memory_order_acquire)) {
                    lock.unlock();
                    for (int i = 0; i < 128 && !self.woken.load(std::memory_order_acquire); ++i) std::this_thread::yield();
                    lock.lock();
                }
                self.cv.wait(lock, [&] { return self.woken.load(std::memory_order_relaxed); });
                listed = false;  // the one who woke it took it off the list
            }
            if (queue_.empty()) {
                // Woken for an item another worker took already, or just started with none left.
                if (!becomeIdle(self)) return;
                listed = true;
                continue;
            }
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            item.work();
            item.work = nullptr;
            lock.lock();
            // Posted work may have listed this worker idle already (and it may have been given
            // work since): the wait above ends at once then.
            if (!item.completion) continue;
            // Idle again before the caller hears of the end, so that its next call finds this
            // worker instead of starting a thread.
            if (!listed) listed = becomeIdle(self);
            lock.unlock();
            item.completion->signal();
            item.completion.reset();
            lock.lock();
            if (!listed && queue_.empty()) return;
        }
    }

    std::mutex mutex_;
    std::deque<Item> queue_;
    // The idle workers, the one idle for the shortest time last.
    std::vector<Idle*> idle_;
};

}  // namespace

std::shared_ptr<BlockingCallExecutor> BlockingCallExecutor::highPriorityPool() {
    static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
    return pool;
}

bool BlockingCallExecutor::onPoolWorker() { return tPoolWorker; }

void BlockingCallExecutor::endingSoonOnThisWorker() {
    if (tEndingSoon) (*tEndingSoon)();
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
