#include "MarlowCore/lifecycle/Supervisor.hpp"

#include <algorithm>
#include <set>

#include "platform/foundation/Log.hpp"

namespace marlow::lifecycle {

namespace Supervisor {

namespace {
const std::set<std::string>& optionsOf(Mode::Kind kind) {
    static const std::set<std::string> relaunch{"--app", "--pids", "--payload", "--waits", "--launcher", "--build"};
    static const std::set<std::string> crash{"--pid",      "--clean", "--attempts", "--app",        "--payload", "--launcher",
                                             "--minlife",  "--build", "--beat",     "--hangrecord", "--reports"};
    static const std::set<std::string> uninstall{"--pid", "--bundle", "--prefs"};
    switch (kind) {
        case Mode::Kind::relaunch: return relaunch;
        case Mode::Kind::crashWatch: return crash;
        case Mode::Kind::uninstall: return uninstall;
    }
    return relaunch;
}
}  // namespace

std::optional<Mode> parse(const std::vector<std::string>& arguments) {
    static const std::pair<const char*, Mode::Kind> flags[] = {{"--supervise-relaunch", Mode::Kind::relaunch},
                                                               {"--supervise-crash", Mode::Kind::crashWatch},
                                                               {"--supervise-uninstall", Mode::Kind::uninstall}};
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        for (const auto& [flag, kind] : flags) {
            if (arguments[i] != flag) continue;
            Mode mode{kind, {}};
            const auto& known = optionsOf(kind);
            for (std::size_t j = i + 1; j < arguments.size(); j += 2) {
                if (!known.contains(arguments[j]) || j + 1 >= arguments.size()) return std::nullopt;
                mode.options[arguments[j]] = arguments[j + 1];
            }
            if (mode.options.empty()) return std::nullopt;
            return mode;
        }
    }
    return std::nullopt;
}

void run(const Mode& mode, const Timings& timings) {
    // The supervisor loops come with process supervision; until then a supervisor exits at once.
    static const platform::Log log("supervisor");
    log.notice("supervisor: mode %ld not available in this build — exiting", static_cast<long>(mode.kind));
}

}  // namespace Supervisor

}  // namespace marlow::lifecycle
