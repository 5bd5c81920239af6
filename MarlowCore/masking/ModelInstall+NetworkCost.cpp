// The network-cost test of silent refreshes.
#include <mutex>

#include "MarlowCore/masking/ModelInstall.hpp"
#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"

namespace marlow::masking {

namespace {

std::shared_ptr<platform::TaskRunner> networkCostQueue() {
    static const std::shared_ptr<platform::TaskRunner> queue(new platform::SerialExecutor("com.marlow.network-cost"),
                                                             [](platform::TaskRunner*) {});
    return queue;
}

// Lets the first of the monitor's report and the time-out answer, and stops the monitor with it.
struct Once {
    std::mutex mutex;
    bool claimed = false;
    std::shared_ptr<platform::NetworkPathMonitor> monitor;
    platform::TaskHandle timeout;
    std::function<void(bool)> answer;

    static void finish(const std::shared_ptr<Once>& once, bool value) {
        std::shared_ptr<platform::NetworkPathMonitor> monitor;
        std::function<void(bool)> answer;
        platform::TaskHandle timeout;
        {
            std::lock_guard lock(once->mutex);
            if (once->claimed) return;
            once->claimed = true;
            monitor = std::move(once->monitor);
            answer = std::move(once->answer);
            timeout = std::move(once->timeout);
        }
        if (monitor) {
            monitor->setUpdateHandler(nullptr);
            monitor->cancel();
        }
        timeout.cancel();
        if (answer) answer(value);
    }
};

}  // namespace

void ModelInstall::NetworkCost::isExpensive(platform::Seconds timeout, std::function<void(bool)> answer,
                                            Dependencies dependencies) {
    if (platform::Process::environmentValue("MARLOW_IGNORE_NETWORK_COST") == "1") {
        if (answer) answer(false);
        return;
    }
    auto queue = dependencies.queue ? dependencies.queue : networkCostQueue();
    auto once = std::make_shared<Once>();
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
