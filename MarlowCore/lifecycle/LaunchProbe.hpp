#pragma once
#include <string>
#include <vector>

namespace marlow::lifecycle {

namespace LaunchProbe {
// True when the arguments contain "--selftest" anywhere: the updater's probe launch.
bool isProbe(const std::vector<std::string>& arguments);
}  // namespace LaunchProbe

}  // namespace marlow::lifecycle
