#pragma once
#include <cstdint>

namespace platform {
class Bundle;
}

namespace marlow::lifecycle {

namespace AppUpdater {
// The running bundle's build ("CFBundleVersion" as an integer; 0 when absent or not a number).
std::int64_t bundleBuild();
std::int64_t bundleBuild(const platform::Bundle& bundle);
}  // namespace AppUpdater

}  // namespace marlow::lifecycle
