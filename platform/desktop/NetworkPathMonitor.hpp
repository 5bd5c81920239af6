#pragma once
#include <functional>
#include <memory>

namespace platform {

class TaskRunner;

// What the system knows of the current network path.
struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection, unknown };
    Status status = Status::unknown;
    bool isExpensive = false;    // metered: a cellular or personal hotspot link
    bool isConstrained = false;  // the user asked for low data use
    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path and reports it to its handler on the queue given to start(), once at
// start and again on every change, until cancelled.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual void start(std::shared_ptr<TaskRunner> queue) = 0;
    virtual void cancel() = 0;

    // The monitor of this machine. It has no source of path facts: it reports one path whose
    // status is unknown and that is neither expensive nor constrained.
    static std::unique_ptr<NetworkPathMonitor> make();
};

}  // namespace platform
