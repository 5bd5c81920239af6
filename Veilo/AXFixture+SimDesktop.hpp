#pragma once
#include <cstdint>

#include "Veilo/AXFixture.hpp"
#include "platform/sim/World.hpp"

namespace veilo {

// A recorded window put on the simulated desktop: the application, its window built from the
// recorded tree, keyboard focus and caret where the recording had them. Readers then walk it
// through the live accessibility road and see what the recording saw.
struct SimulatedFixture {
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr focused;  // null without a recorded focus
};

// Adds the fixture's application under the given process identifier and makes it frontmost.
SimulatedFixture addFixtureToDesktop(const AXFixture& fixture, platform::sim::World& desktop, std::int32_t processIdentifier);

// The simulated element of one recorded node (and of its subtree).
platform::sim::SimElementPtr makeSimElement(const AXFixture::Node& node);

}  // namespace veilo
