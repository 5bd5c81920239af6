#include "MarlowCore/lifecycle/LaunchProbe.hpp"

#include <algorithm>

namespace LaunchProbe {
bool isProbe(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--selftest") != arguments.end();
}
}  // namespace LaunchProbe
