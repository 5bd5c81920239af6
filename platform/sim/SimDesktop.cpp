#include "platform/sim/SimDesktop.hpp"

#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/sim/SimAccessibility.hpp"
#include "platform/sim/SimWorkspace.hpp"

namespace platform::sim {

std::shared_ptr<SimDesktop> SimDesktop::make(Options options) {
    return std::shared_ptr<SimDesktop>(new SimDesktop(std::move(options)));
}

SimDesktop::SimDesktop(Options options)
    : world_(World::make()),
      accessibility_(std::make_unique<SimAccessibility>(world_)),
      workspace_(std::make_unique<SimWorkspace>(world_, std::move(options.urlOpener))) {}

SimDesktop::~SimDesktop() = default;

AccessibilityAPI& SimDesktop::accessibility() { return *accessibility_; }
Workspace& SimDesktop::workspace() { return *workspace_; }
// The simulated world has no network of its own: its path is the machine's.
std::unique_ptr<NetworkPathMonitor> SimDesktop::makeNetworkPathMonitor() { return NetworkPathMonitor::make(); }

}  // namespace platform::sim
