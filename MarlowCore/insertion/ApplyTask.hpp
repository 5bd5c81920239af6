#pragma once
#include <functional>
#include <memory>

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::insertion {

// Whether the accepted text really reached the field. Only `written` may be counted as an
// acceptance (applied event, saved characters, applied log lines).
enum class ApplyOutcome { written, notWritten, partial };

// One main-runner task of an accepted suggestion, run as a chain of continuations. Two kinds of
// wait: `wait` ends early when the task is cancelled (the continuation then runs at once);
// `waitFull` always runs its whole interval, for pastes that must get their landing time.
class ApplyTask : public std::enable_shared_from_this<ApplyTask> {
public:
    explicit ApplyTask(std::shared_ptr<platform::TaskRunner> runner) : runner_(std::move(runner)) {}
    bool isCancelled() const { return cancelled_; }
    void cancel();
    void wait(platform::Seconds interval, std::function<void()> then);
    void waitFull(platform::Seconds interval, std::function<void()> then);
    const std::shared_ptr<platform::TaskRunner>& runner() const { return runner_; }

    // Who hears how the accept this task carries out ended: that accept's own handler, so an
    // outcome that comes late, after another accept started its task, reaches no one else.
    void setOnFinished(std::function<void(ApplyOutcome)> finished) { onFinished_ = std::move(finished); }
    // Tells it once; later calls are dropped.
    void finish(ApplyOutcome outcome);

private:
    std::shared_ptr<platform::TaskRunner> runner_;
    std::function<void(ApplyOutcome)> onFinished_;
    bool cancelled_ = false;
    platform::TaskHandle pending_;
    std::shared_ptr<std::function<void()>> pendingThen_;
};

}  // namespace marlow::insertion
