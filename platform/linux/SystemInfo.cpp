#include <fstream>
#include <string>

#include "platform/desktop/DesktopServices.hpp"

namespace platform::LinuxDesktop {

namespace {

std::string firstLine(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    // The device tree ends its strings with a NUL; firmware tables with a line break.
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

std::string hardwareModel() {
    static const std::string model = [] {
        for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
            if (auto line = firstLine(path); !line.empty()) return line;
        }
        return std::string();
    }();
    return model;
}

}  // namespace platform::LinuxDesktop
