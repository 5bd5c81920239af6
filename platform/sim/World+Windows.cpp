#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"

namespace platform::sim {

SimWindowServer& World::windowServer() {
    std::call_once(windowServerOnce_, [this] { windowServer_ = std::make_shared<SimWindowServer>(weak_from_this()); });
    return *windowServer_;
}

SimMenuBar& World::menuBar() {
    std::call_once(menuBarOnce_, [this] { menuBar_ = std::make_shared<SimMenuBar>(weak_from_this()); });
    return *menuBar_;
}

// The number is written when the window is added (under the world's lock, before the window is
// reachable from its application) and not changed afterwards.
std::optional<std::uint32_t> World::windowNumberOf(const SimElementPtr& window) {
    if (!window) return std::nullopt;
    return window->windowNumber_;
}

}  // namespace platform::sim
