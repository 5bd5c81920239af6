#pragma once
#include <functional>
#include <string>

namespace Hushmark {

// Where the masking package logs, and the development-only debug sink.
struct MaskerLogging {
    // Unified-log subsystem of the package's loggers ("privacy", "model-install").
    std::string subsystem;
    // Receives whole trace lines, synchronously on the filter's executor; never unmasked input.
    // Absent means off. Must be callable from any thread.
    std::function<void(const std::string&)> debug;

    // The package's own subsystem and no debug sink.
    static MaskerLogging silent();
    static constexpr const char* packageSubsystem = "com.marlow.hushmark";
};

}  // namespace Hushmark
