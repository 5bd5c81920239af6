#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marlow::lifecycle {

// The supervisor modes of the executable (relaunch, crash watch, uninstall).
namespace Supervisor {

struct Timings {
    double exitPoll = 0;
    double prefsPoll = 0;
    double relaunchRetry = 0;
    double supervisePoll = 0;
    double crashPoll = 0;
    int exitPolls = 0;
    int relaunchAttempts = 0;
    bool operator==(const Timings&) const = default;
};

struct Mode {
    enum class Kind { relaunch, crashWatch, uninstall };
    Kind kind = Kind::relaunch;
    // Option name (with its "--") to value, as given on the command line.
    std::map<std::string, std::string> options;
    bool operator==(const Mode&) const = default;
};

// A mode when the arguments carry "--supervise-relaunch", "--supervise-crash" or
// "--supervise-uninstall" and every option that mode requires, well formed; nothing otherwise.
// `options` then holds the values read (optional ones only when they qualify).
std::optional<Mode> parse(const std::vector<std::string>& arguments);
// Runs the mode's loops to their end on the calling thread.
void run(const Mode& mode, const Timings& timings);

}  // namespace Supervisor

}  // namespace marlow::lifecycle
