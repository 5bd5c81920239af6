#include "platform/sim/SimDesktop.hpp"

#include "platform/desktop/NetworkPathMonitor.hpp"
#include "platform/sim/SimAccessibility.hpp"
#include "platform/sim/SimWorkspace.hpp"
// Keyboard and pasteboard
#include "platform/sim/SimKeyboard.hpp"
#include "platform/sim/SimPasteboard.hpp"

namespace platform::sim {

std::shared_ptr<SimDesktop> SimDesktop::make(Options options) {
    return std::shared_ptr<SimDesktop>(new SimDesktop(std::move(options)));
}

SimDesktop::SimDesktop(Options options)
    : world_(World::make()),
      accessibility_(std::make_unique<SimAccessibility>(world_)),
      workspace_(std::make_unique<SimWorkspace>(world_, std::move(options.urlOpener))),
      // Keyboard and pasteboard
      keyboard_(std::make_unique<SimKeyboard>(world_)),
      pasteboard_(std::make_unique<SimPasteboard>(world_)) {}

SimDesktop::~SimDesktop() = default;

AccessibilityAPI& SimDesktop::accessibility() { return *accessibility_; }
Workspace& SimDesktop::workspace() { return *workspace_; }
// The simulated world has no network of its own: its path is the machine's.
std::unique_ptr<NetworkPathMonitor> SimDesktop::makeNetworkPathMonitor() { return NetworkPathMonitor::make(); }

// Keyboard and pasteboard
Keyboard& SimDesktop::keyboard() { return *keyboard_; }
Pasteboard& SimDesktop::pasteboard() { return *pasteboard_; }

}  // namespace platform::sim
