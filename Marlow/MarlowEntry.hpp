#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/lifecycle/RollbackRunner.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"

// The process entry: picks one of the four roles (probe, supervisor, rollback runner, app) from
// the command line before anything else runs.
struct MarlowEntry {
    enum class Role { probe, supervisor, rollbackRunner, app };

    // What the dispatch calls; the defaults are the real services, tests pass fakes.
    struct Neighbours {
        std::function<bool(const std::vector<std::string>&)> isProbe;
        std::function<std::optional<marlow::lifecycle::Supervisor::Mode>(const std::vector<std::string>&)> parseSupervisor;
        std::function<void(const marlow::lifecycle::Supervisor::Mode&, const marlow::lifecycle::Supervisor::Timings&)> runSupervisor;
        std::function<std::optional<marlow::lifecycle::RollbackRunner::Target>(const std::vector<std::string>&)> rollbackTarget;
        // (restoring, expected build, payload)
        std::function<bool(const std::filesystem::path&, std::int64_t, const std::filesystem::path&)> performRollback;
        // (app URL, build, model root)
        std::function<marlow::lifecycle::RollbackRunner::LaunchDecision(const std::filesystem::path&, std::int64_t, const std::filesystem::path&)>
            resolveLaunch;
        std::function<bool(const std::filesystem::path&, const std::filesystem::path&, std::int64_t)> launchRollback;
        // Clears the app build's probation record of the running bundle.
        std::function<void()> clearProbation;
        std::function<std::int64_t()> bundleBuild;
        std::function<std::filesystem::path()> bundleURL;
        std::function<std::filesystem::path()> modelInstallRoot;
        std::function<void()> installCrashWatchdog;
        // Creates the delegate and runs the application until it quits.
        std::function<void()> runApplication;

        static Neighbours live();
    };

    static constexpr marlow::lifecycle::Supervisor::Timings timings{0.25, 0.5, 2.5, 2.0, 3.0, 40, 12};

    // Runs the role's work and says which role it was. For every role but the app the caller
    // exits with status 0 afterwards; for the app, when the decision was to hand over to the
    // rollback runner, the result is rollbackRunner as well.
    static Role dispatch(const std::vector<std::string>& arguments, const Neighbours& neighbours);

    // The process entry point's one call.
    static void main();
};
