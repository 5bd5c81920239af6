#pragma once
#include <functional>
#include <memory>

#include "platform/desktop/Workspace.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

// The workspace of the simulated world. Opened URLs are recorded in the world; when an opener is
// given (the running app hands the machine's desktop handler) it is called too.
class SimWorkspace final : public Workspace {
public:
    using Opener = std::function<bool(const URL&)>;
    SimWorkspace(std::shared_ptr<World> world, Opener opener) : world_(std::move(world)), opener_(std::move(opener)) {}

    std::optional<RunningApplication> frontmostApplication() override { return world_->frontmostApplication(); }
    std::vector<RunningApplication> runningApplications() override { return world_->runningApplications(); }
    bool activate(std::int32_t pid) override {
        if (!world_->application(pid)) return false;
        world_->activate(pid);
        return true;
    }
    bool open(const URL& url) override {
        world_->recordOpenedURL(url.string());
        return opener_ ? opener_(url) : true;
    }
    NotificationCenter& notificationCenter() override { return world_->workspaceNotifications(); }

private:
    std::shared_ptr<World> world_;
    Opener opener_;
};

}  // namespace platform::sim
