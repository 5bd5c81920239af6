// The network-cost test of silent refreshes.
#include <cassert>
#include <mutex>

#include "MarlowCore/masking/ModelInstall.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"

namespace marlow::masking {

namespace {

// Lets the first of the monitor's report and the time-out answer, and stops the monitor with it.
struct Once {
    std::mutex mutex;
    bool claimed = false;
    std::shared_ptr<platform::NetworkPathMonitor> monitor;
    platform::TaskHandle timeout;
    std::shared_ptr<platform::TaskRunner> replyRunner;
    std::function<void(bool)> answer;
    // The monitor's queue, kept until the answer is given.
    std::shared_ptr<platform::TaskRunner> queue;

    static void finish(const std::shared_ptr<Once>& once, bool value) {
        std::shared_ptr<platform::NetworkPathMonitor> monitor;
        std::function<void(bool)> answer;
        std::shared_ptr<platform::TaskRunner> replyRunner;
        std::shared_ptr<platform::TaskRunner> queue;
        platform::TaskHandle timeout;
        {
            std::lock_guard lock(once->mutex);
            if (once->claimed) return;
            once->claimed = true;
            monitor = std::move(once->monitor);
            answer = std::move(once->answer);
            replyRunner = std::move(once->replyRunner);
            queue = std::move(once->queue);
            timeout = std::move(once->timeout);
        }
        if (monitor) {
            monitor->setUpdateHandler(nullptr);
            monitor->cancel();
        }
        timeout.cancel();
        if (answer) replyRunner->post([answer = std::move(answer), value] { answer(value); });
    }
};

}  // namespace

void ModelInstall::NetworkCost::isExpensive(platform::Seconds timeout, std::shared_ptr<platform::TaskRunner> replyRunner,
                                            std::function<void(bool)> answer, Dependencies dependencies) {
    assert(replyRunner && "the network-cost test needs the runner its answer goes to");
    if (platform::Process::environmentValue("MARLOW_IGNORE_NETWORK_COST") == "1") {
        if (answer) replyRunner->post([answer = std::move(answer)] { answer(false); });
        return;
    }
    // One queue per test, as the monitor's own; it ends with the last task that holds it.
    auto queue = dependencies.queue ? dependencies.queue
                                    : std::make_shared<platform::SerialExecutor>("com.marlow.network-cost");
    auto once = std::make_shared<Once>();
    once->replyRunner = std::move(replyRunner);
    once->queue = queue;
    std::shared_ptr<platform::NetworkPathMonitor> monitor =
        dependencies.makeMonitor ? dependencies.makeMonitor() : platform::NetworkPathMonitor::make();
    once->monitor = monitor;
    once->answer = std::move(answer);
    monitor->setUpdateHandler([once](const platform::NetworkPath& path) {
        Once::finish(once, path.isExpensive || path.isConstrained);
    });
    // A network that has not reported by then counts as unmetered.
    auto timer = queue->postDelayed(timeout, [once] { Once::finish(once, false); });
    {
        std::lock_guard lock(once->mutex);
        if (!once->claimed) once->timeout = std::move(timer);
        else timer.cancel();
    }
    monitor->start(queue);
}

}  // namespace marlow::masking
