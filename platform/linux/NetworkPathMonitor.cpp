/*
 * Gives its handler a default NetworkPath, once per start, through the caller's task queue; it
 * does not watch the network. The queued task owns a share of the state and reads the handler when
 * it runs, so a handler set after start is still used. Cancelling is final and silences reports
 * that have not yet read it.
 */
#include "platform/desktop/NetworkPathMonitor.hpp"

#include <mutex>

#include "platform/foundation/TaskRunner.hpp"

namespace platform {

namespace {

class UnknownPathMonitor final : public NetworkPathMonitor {
public:
    void setUpdateHandler(UpdateHandler handler) override {
        std::lock_guard lock(state_->mutex);
        state_->handler = std::move(handler);
    }

    void start(std::shared_ptr<TaskRunner> queue) override {
        if (!queue) return;
        queue->post([state = state_] {
            UpdateHandler handler;
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled) return;
                handler = state->handler;
            }
            // The handler runs outside the lock, so it may itself call cancel or setUpdateHandler
            // without deadlocking.
            if (handler) handler(NetworkPath{});
        });
    }

    void cancel() override {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        state_->handler = nullptr;
    }

private:
    // Shared with the posted report, which may run after the monitor is gone.
    struct State {
        std::mutex mutex;
        UpdateHandler handler;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::make() { return std::make_unique<UnknownPathMonitor>(); }

}  // namespace platform
