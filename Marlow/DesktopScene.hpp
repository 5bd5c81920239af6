#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class MainQueue;
namespace sim {
class SimDesktop;
}
namespace x11 {
class Viewer;
}
}  // namespace platform

// This machine has no desktop of its own: the app starts on a simulated one, set up from the
// bundle's start scene, and shows it in a real window when there is a display.
namespace DesktopScene {

// Loads "scene.json" of `folder` (screen, one application's recorded window with its field
// focused, the grants) into the desktop; false, with a log line, when it cannot.
bool load(platform::sim::SimDesktop& desktop, const std::filesystem::path& folder);

// The simulated desktop in a real X11 window: frames composed on the main queue when what the
// screen shows changed (at most 60 a second), input passed on as the user's hardware input,
// closing the window quits the app.
class Display {
public:
    // Opens the window unless the arguments hold "--headless" or there is no display; logs which.
    static std::unique_ptr<Display> startIfWanted(std::shared_ptr<platform::sim::SimDesktop> desktop,
                                                  std::shared_ptr<platform::MainQueue> mainQueue,
                                                  const std::vector<std::string>& arguments);
    ~Display();

    struct State;

private:
    explicit Display(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace DesktopScene
