#pragma once
#include <functional>
#include <memory>

#include "platform/desktop/Workspace.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

// The workspace of the simulated world. Opened URLs are recorded in the world; when an opener is
// given (the running app hands the machine's desktop handler) it is called too. Activating through
// the workspace tells observers that the previous frontmost application deactivated, before the
// activation itself; hide() tells them an application was hidden.
class SimWorkspace final : public Workspace {
public:
    static constexpr const char* didDeactivateApplicationNotification = "NSWorkspaceDidDeactivateApplicationNotification";
    static constexpr const char* didHideApplicationNotification = "NSWorkspaceDidHideApplicationNotification";

    using Opener = std::function<bool(const URL&)>;
    SimWorkspace(std::shared_ptr<World> world, Opener opener) : world_(std::move(world)), opener_(std::move(opener)) {}

    std::optional<RunningApplication> frontmostApplication() override { return world_->frontmostApplication(); }
    std::vector<RunningApplication> runningApplications() override { return world_->runningApplications(); }
    bool activate(std::int32_t pid) override {
        if (!world_->application(pid)) return false;
        if (auto previous = world_->frontmostApplication(); previous && previous->processIdentifier != pid) {
            post(didDeactivateApplicationNotification, previous->processIdentifier);
        }
        world_->activate(pid);
        return true;
    }
    // The application is hidden: it leaves the front when it was there.
    bool hide(std::int32_t pid) {
        if (!world_->application(pid)) return false;
        if (auto front = world_->frontmostApplication(); front && front->processIdentifier == pid) {
            post(didDeactivateApplicationNotification, pid);
            world_->activate(std::nullopt);
        }
        post(didHideApplicationNotification, pid);
        return true;
    }
    bool open(const URL& url) override {
        world_->recordOpenedURL(url.string());
        return opener_ ? opener_(url) : true;
    }
    NotificationCenter& notificationCenter() override { return world_->workspaceNotifications(); }

private:
    void post(const char* name, std::int32_t pid) {
        world_->workspaceNotifications().post(name, {{"processIdentifier", PropertyValue(static_cast<std::int64_t>(pid))}});
    }

    std::shared_ptr<World> world_;
    Opener opener_;
};

}  // namespace platform::sim
