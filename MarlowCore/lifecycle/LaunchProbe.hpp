#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marlow::lifecycle {

// Proves that a staged bundle starts: its executable is run with "--selftest", which every build
// answers by exiting with status 0 at once.
namespace LaunchProbe {

inline constexpr const char* flag = "--selftest";

struct Loads {
    bool operator==(const Loads&) const = default;
};
struct DoesNotLoad {
    std::string reason;
    bool operator==(const DoesNotLoad&) const = default;
};
using Verdict = std::variant<Loads, DoesNotLoad>;

// True when the arguments contain "--selftest" anywhere: the updater's probe launch.
bool isProbe(const std::vector<std::string>& arguments);

// The executable named by the bundle's "CFBundleExecutable" in Contents/MacOS, when it is an
// executable file.
std::optional<std::filesystem::path> executableURL(const std::filesystem::path& bundle);

// Starts the bundle's executable with the flag and waits up to `timeout` seconds (blocking the
// caller; run it off the main queue). Exit status 0, or still running at the deadline (then it is
// sent SIGTERM): loads. Missing executable, failed start or another status: does not load.
Verdict run(const std::filesystem::path& bundle, double timeout);

}  // namespace LaunchProbe

}  // namespace marlow::lifecycle
