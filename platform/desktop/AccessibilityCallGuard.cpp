#include "platform/desktop/AccessibilityCallGuard.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <utility>
#include <vector>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a caller waiting for a batch looks whether a read inside it has begun: shorter than
// every read time-out in use, so that the caller then waits until that read's own deadline.
constexpr auto batchWatchPeriod = std::chrono::milliseconds(50);

// Thrown on a worker whose batch the caller gave up, when the overrun read comes back: it unwinds
// the rest of the batch's work there. Not a std::exception, so no handler of ordinary errors
// takes it.
struct AbandonedBatch {};

// One attempt at a batch, shared by the caller and the worker that runs it.
struct BatchAttempt {
    std::mutex mutex;
    std::condition_variable cv;
    // The answers given so far, in order; an empty value is a fallback.
    std::vector<std::any> journal;
    bool finished = false;
    bool abandoned = false;
    // The deadline of the read under way (steady-clock ticks; 0: none) and whether it books its
    // time-out. The worker sets both as a read begins, without the lock; it clears the deadline
    // under the lock once the read is back, so a caller that finds one under the lock knows that
    // read is still running.
    std::atomic<SteadyClock::rep> readDeadline{0};
    std::atomic<bool> readRecords{false};
    std::exception_ptr failure;
};

// The batch running on this thread.
struct BatchRun {
    AccessibilityCallGuard* guard;
    std::shared_ptr<BlockingCallExecutor> executor;
    std::shared_ptr<BatchAttempt> attempt;
    // Reads below this index were answered by an earlier attempt and are answered again from there.
    std::size_t replayed;
    // Whether a caller on another thread watches the reads' deadlines.
    bool watched;
    std::size_t next = 0;
    // A read made inside a read belongs to that read's answer and is not journaled.
    int depth = 0;
};

thread_local BatchRun* tBatchRun = nullptr;

std::any runInline(AccessibilityCallGuard& guard, BlockingCallExecutor& executor, Seconds timeout, bool recordsTimeout,
                   const std::function<std::any()>& read) {
    if (!guard.admits()) return {};
    std::any answer;
    const bool inTime = executor.runAndWait([&] { answer = read(); }, timeout);
    if (recordsTimeout) guard.record(!inTime);
    if (!inTime) return {};
    return answer;
}

// One read of the batch running on this thread; `take` is given the answer (an empty value for
// the fallback) where it lies, in the journal when it was journaled.
void batchedRead(BatchRun& run, Seconds timeout, bool recordsTimeout, const std::function<std::any()>& read,
                 const std::function<void(const std::any&)>& take) {
    if (run.depth > 0) return take(runInline(*run.guard, *run.executor, timeout, recordsTimeout, read));
    auto& attempt = *run.attempt;
    const std::size_t index = run.next++;
    // Only this thread adds to the journal, so an answer read from it stays in place meanwhile.
    if (index < run.replayed) return take(attempt.journal[index]);
    if (!run.guard->admits()) {
        {
            std::lock_guard lock(attempt.mutex);
            attempt.journal.emplace_back();
        }
        return take(std::any{});
    }
    if (run.watched) {
        const auto deadline = SteadyClock::now() + toSteady(timeout);
        attempt.readRecords.store(recordsTimeout, std::memory_order_relaxed);
        attempt.readDeadline.store(std::max<SteadyClock::rep>(deadline.time_since_epoch().count(), 1), std::memory_order_release);
    }
    std::any answer;
    ++run.depth;
    bool inTime = false;
    try {
        if (run.watched) {
            // Already on the worker, whose caller watches the deadline set above: a read is late
            // when the caller gave up on it, as for a read handed over on its own.
            answer = read();
            inTime = true;
        } else {
            inTime = run.executor->runAndWait([&] { answer = read(); }, timeout);
        }
    } catch (...) {
        --run.depth;
        throw;
    }
    --run.depth;
    {
        std::lock_guard lock(attempt.mutex);
        // The caller took the fallback and booked the time-out; nothing here is wanted any more.
        if (attempt.abandoned) throw AbandonedBatch{};
        attempt.readDeadline.store(0, std::memory_order_relaxed);
        if (!inTime) answer.reset();
        attempt.journal.push_back(std::move(answer));
    }
    if (recordsTimeout) run.guard->record(!inTime);
    take(attempt.journal[index]);
}

}  // namespace

AccessibilityCallGuard::AccessibilityCallGuard()
    : AccessibilityCallGuard(Clock::system(), BlockingCallExecutor::highPriorityPool()) {}

AccessibilityCallGuard::AccessibilityCallGuard(std::shared_ptr<const Clock> clock,
                                               std::shared_ptr<BlockingCallExecutor> executor)
    : clock_(std::move(clock)), executor_(std::move(executor)) {}

void AccessibilityCallGuard::use(std::shared_ptr<const Clock> clock, std::shared_ptr<BlockingCallExecutor> executor) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    executor_ = std::move(executor);
    timeouts_ = 0;
    cooldownUntil_ = MonoTime::min();
}

bool AccessibilityCallGuard::admits() const {
    // Most reads follow a success: no cool-down can hold, and neither the lock nor the clock is needed.
    if (timeouts_.load(std::memory_order_acquire) <= 2) return true;
    std::lock_guard lock(mutex_);
    return !(timeouts_ > 2 && clock_->monotonicNow() < cooldownUntil_);
}

void AccessibilityCallGuard::record(bool timedOut) {
    if (!timedOut && timeouts_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(mutex_);
    if (timedOut) {
        timeouts_ += 1;
        cooldownUntil_ = clock_->monotonicNow() + toSteady(cooldown);
    } else {
        timeouts_ = 0;
    }
}

bool AccessibilityCallGuard::run(std::function<void()> work, Seconds timeout) const {
    std::shared_ptr<BlockingCallExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        executor = executor_;
    }
    // Never under the lock: the call blocks, and others must still be admitted meanwhile.
    return executor->runAndWait(std::move(work), timeout);
}

std::any AccessibilityCallGuard::read(Seconds timeout, bool recordsTimeout, std::function<std::any()> read) {
    if (tBatchRun && tBatchRun->guard == this) {
        std::any answer;
        batchedRead(*tBatchRun, timeout, recordsTimeout, read, [&answer](const std::any& given) { answer = given; });
        return answer;
    }
    if (!admits()) return {};
    // The box outlives the caller when the read overruns: the late answer lands there unread.
    auto box = std::make_shared<std::any>();
    const bool inTime = run([box, read = std::move(read)] { *box = read(); }, timeout);
    if (recordsTimeout) record(!inTime);
    if (!inTime) return {};
    return std::move(*box);
}

void AccessibilityCallGuard::batch(const std::function<void()>& work) {
    if (tBatchRun || BlockingCallExecutor::onPoolWorker()) {
        work();
        return;
    }
    std::shared_ptr<BlockingCallExecutor> executor;
    {
        std::lock_guard lock(mutex_);
        executor = executor_;
    }
    // The worker owns a copy: a worker left behind with an overrun read still stands in it.
    const auto job = std::make_shared<std::function<void()>>(work);
    std::vector<std::any> journal;
    for (;;) {
        auto attempt = std::make_shared<BatchAttempt>();
        const std::size_t replayed = journal.size();
        attempt->journal = std::move(journal);
        auto runAttempt = [this, executor, attempt, job, replayed](bool watched) {
            BatchRun run{this, executor, attempt, replayed, watched};
            BatchRun* const previous = std::exchange(tBatchRun, &run);
            try {
                (*job)();
            } catch (const AbandonedBatch&) {
                tBatchRun = previous;
                return;
            } catch (...) {
                attempt->failure = std::current_exception();
            }
            tBatchRun = previous;
            // The answers are wanted only for a replay; they are let go here, after the caller
            // has been released, rather than by the caller.
            std::vector<std::any> spent;
            // The caller's next hand-off comes right after this one: it is taken here, where this
            // batch's data is still in the caches, once the answers are let go.
            if (watched) BlockingCallExecutor::endingSoonOnThisWorker();
            {
                std::lock_guard lock(attempt->mutex);
                attempt->finished = true;
                spent.swap(attempt->journal);
            }
            attempt->cv.notify_one();
        };
        if (!executor->post([runAttempt] { runAttempt(true); })) {
            // An executor without workers runs its calls on the caller (virtual time).
            runAttempt(false);
            if (attempt->failure) std::rethrow_exception(attempt->failure);
            return;
        }
        std::unique_lock lock(attempt->mutex);
        for (;;) {
            if (attempt->finished) break;
            const auto now = SteadyClock::now();
            const auto ticks = attempt->readDeadline.load(std::memory_order_acquire);
            const SteadyClock::time_point deadline{SteadyClock::duration(ticks)};
            if (ticks != 0 && now >= deadline) break;
            attempt->cv.wait_until(lock, ticks != 0 ? deadline : now + batchWatchPeriod);
        }
        if (attempt->finished) {
            lock.unlock();
            if (attempt->failure) std::rethrow_exception(attempt->failure);
            return;
        }
        // A read overran: its fallback is the answer, and a fresh worker goes on from there.
        attempt->abandoned = true;
        const bool records = attempt->readRecords.load(std::memory_order_relaxed);
        journal = attempt->journal;
        lock.unlock();
        journal.emplace_back();
        if (records) record(true);
    }
}

AccessibilityCallGuard* AccessibilityCallGuard::batchOnThisThread() { return tBatchRun ? tBatchRun->guard : nullptr; }

void AccessibilityCallGuard::readInBatch(Seconds timeout, bool recordsTimeout, const std::function<std::any()>& read,
                                         const std::function<void(const std::any&)>& take) {
    if (!tBatchRun || tBatchRun->guard != this) return take(this->read(timeout, recordsTimeout, read));
    batchedRead(*tBatchRun, timeout, recordsTimeout, read, take);
}

std::int64_t AccessibilityCallGuard::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

MonoTime AccessibilityCallGuard::cooldownUntil() const {
    std::lock_guard lock(mutex_);
    return cooldownUntil_;
}

void AccessibilityCallGuard::reset() {
    std::lock_guard lock(mutex_);
    timeouts_ = 0;
    cooldownUntil_ = MonoTime::min();
}

}  // namespace platform
