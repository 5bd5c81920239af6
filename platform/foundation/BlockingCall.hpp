#pragma once
#include <functional>
#include <memory>

#include "platform/foundation/Clock.hpp"

namespace platform {

// Runs a blocking call (an accessibility read against another application) on a worker while the
// caller waits for it up to a deadline. A call that misses its deadline keeps running to its end on
// the worker; whatever it produces then is the work item's own business.
class BlockingCallExecutor {
public:
    virtual ~BlockingCallExecutor() = default;
    // True when `work` finished within `timeout`.
    virtual bool runAndWait(std::function<void()> work, Seconds timeout) = 0;

    // Hands `task` to a worker without waiting for it. False when this executor has no workers of
    // its own (its calls run on the caller), and `task` is dropped.
    virtual bool post(std::function<void()> task) {
        (void)task;
        return false;
    }

    // The process-wide pool of high-priority workers: a new worker is started only when every
    // worker is busy (blocked calls must never hold up later ones). A call made on one of its
    // workers runs there at once: a read nested in a read, or the reads of a batch, cost no hop.
    static std::shared_ptr<BlockingCallExecutor> highPriorityPool();

    // True on a worker of the high-priority pool.
    static bool onPoolWorker();

    // On a pool worker running posted work that is about to release its caller: the worker is
    // counted idle already, so that the caller's next call waits for the little left of this work
    // on this worker (its data still in this core's caches) instead of going to another. Nothing
    // elsewhere. Only for work whose remaining part is short and cannot block.
    static void endingSoonOnThisWorker();
};

namespace SimulatedCallTime {
// Charges `duration` to the virtual-time call running on this thread. False when there is none
// (the caller is on real time and must behave for real).
bool charge(Seconds duration);

// Makes the calling thread's blocking calls virtual for its life: charges made meanwhile add up in
// elapsed() (infinite for a call that never answers). Scopes nest.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Seconds elapsed() const { return elapsed_; }

private:
    friend bool charge(Seconds duration);
    Seconds elapsed_{0};
    Scope* previous_;
};
}  // namespace SimulatedCallTime

}  // namespace platform
