#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/testing/MockTimeTaskRunner.hpp"

namespace platform::testkit {

// Awaits one callback in a test. callback() hands out a function that stores its argument; the
// test then either runs its mock-time runner until the value is there (code on virtual time) or
// blocks until a worker thread delivers it (code on a real executor). A second call of the
// callback replaces the value.
template <class T>
class TestFuture {
public:
    std::function<void(T)> callback() {
        return [state = state_](T value) {
            {
                std::lock_guard lock(state->mutex);
                state->value.emplace(std::move(value));
            }
            state->ready.notify_all();
        };
    }

    bool isReady() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    // Runs the runner's tasks, moving virtual time on, until the value arrives or `limit` of
    // virtual time has passed. Absent when it never came.
    std::optional<T> get(MockTimeTaskRunner& runner, Seconds limit = Seconds(3600)) {
        const MonoTime end = runner.clock().monotonicNow() + toSteady(limit);
        runner.runUntilIdle();
        while (!isReady() && runner.clock().monotonicNow() < end) {
            auto next = runner.nextPendingTaskDelay();
            if (!next) break;
            runner.fastForwardBy(std::max(*next, Seconds(0)));
        }
        return take();
    }

    // Blocks until a worker delivers the value or `timeout` of real time passes (a guard against a
    // hung test, not a timing check).
    std::optional<T> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return state_->value.has_value(); });
        return std::exchange(state_->value, std::nullopt);
    }

    std::optional<T> take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->value, std::nullopt);
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::testkit
