#pragma once
#include <filesystem>

#include "Veilo/AXFixture.hpp"

namespace testsupport {

// Recorded windows too large to write by hand, for replays and benchmarks of readers that walk a
// whole window. Each is recorded by the fixture harness from a scene of the simulated desktop and
// stored under tests/fixtures/ax/.
namespace LargeFixtures {

// "long-chat": a chat client (Slack's bundle) scrolled to its latest message: a sidebar of 40
// channels, 1,000 message rows (a group with the sender and the text), all but the last dozen
// above the visible list, and the focused composer holding a draft with the caret at its end.
// About 3,000 elements.
std::filesystem::path longChatPath();
// The fixture, decoded once per process; a load failure fails the calling test's process loudly.
const veilo::AXFixture& longChat();

}  // namespace LargeFixtures

}  // namespace testsupport
