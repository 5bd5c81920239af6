#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Veilo/AXFixture.hpp"
#include "platform/sim/World.hpp"

namespace marlow::devtools {

// Named scenes of the simulated desktop, built in code, from which the harness records fixtures
// through the product's guarded reads. Each scene adds one application, makes it frontmost and
// focuses its field.
namespace HarnessScenes {

std::vector<std::string> names();
// False for an unknown name.
bool build(std::string_view name, platform::sim::World& world);

struct Options {
    bool flattenWebAreas = false;
    bool flattenTextAreas = false;
};
// Builds the scene on `world` (which must be the installed desktop's) and records its frontmost
// window; absent for an unknown scene or when nothing could be recorded.
std::optional<veilo::AXFixture> record(std::string_view name, platform::sim::World& world, Options options);

}  // namespace HarnessScenes

}  // namespace marlow::devtools
