#include "MarlowCore/lifecycle/LaunchProbe.hpp"

#include <algorithm>

namespace marlow::lifecycle {

namespace LaunchProbe {
bool isProbe(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--selftest") != arguments.end();
}
}  // namespace LaunchProbe

}  // namespace marlow::lifecycle
