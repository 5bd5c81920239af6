#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "MarlowCore/lifecycle/Supervisor.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// The app's side of the crash watch: at start it hands a crash-watch supervisor its job, and at
// every orderly exit it leaves the clean-quit flag that lets the supervisor go without a relaunch.
namespace CrashWatchdog {

// A crash this soon after the watch began is not relaunched unless a rollback copy exists.
inline constexpr std::int64_t minimumLifetimeSeconds = 20;

std::string cleanFlagName(std::int32_t pid);
std::string attemptsFileName(const std::optional<std::string>& bundleID);
std::string hangRecordName(const std::optional<std::string>& bundleID);

Supervisor::CrashJob job(std::int32_t pid, const std::string& cleanFlag, const std::string& attempts,
                         const std::string& app, const std::string& payload, std::int64_t build,
                         const std::string& launcher, std::int64_t minimumLifetime, std::optional<std::string> beat,
                         std::optional<std::string> hangRecord, std::optional<std::string> reports);

// What install() reads of the process, so that its steps can run on a test's own values.
struct Setup {
    bool watchBuild = false;  // "MARLOW_WATCH" is in the environment
    std::filesystem::path bundlePath;
    std::optional<std::string> bundleID;
    std::int32_t pid = 0;
    std::filesystem::path folder;   // the private folder of the crash-watch files
    std::filesystem::path reports;  // the crash-report folder
    platform::UserDefaults* defaults = nullptr;
    // Tells whether a process is alive, for the sweep of old beat files.
    std::function<bool(std::int32_t)> isAlive;
};
// Steps of install() before the start of the supervisor: clears this pid's flag and beat file,
// sweeps beat files of dead processes, and builds the job. None when no supervisor may run.
// `cleanFlag` receives the flag's path.
std::optional<Supervisor::CrashJob> prepare(const Setup& setup, std::optional<std::string>& cleanFlag);

// Installs the crash-report writer and starts the crash-watch supervisor for this process.
void install();
// Leaves the clean-quit flag when install() ran.
void markCleanShutdown();
// Takes the flag away again: the quit it announced is not coming after all.
void withdrawCleanShutdown();

}  // namespace CrashWatchdog

}  // namespace marlow::lifecycle
