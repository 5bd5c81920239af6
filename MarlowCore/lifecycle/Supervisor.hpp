#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace marlow::lifecycle {

// The supervisor roles of the one executable: a relaunch supervisor, a crash-watch supervisor
// and an uninstall remover. Each is a separate process that outlives the app; it receives its
// job on its command line and afterwards reads only files and what it sees of other processes.
namespace Supervisor {

inline constexpr const char* relaunchFlag = "--supervise-relaunch";
inline constexpr const char* crashWatchFlag = "--supervise-crash";
inline constexpr const char* uninstallFlag = "--supervise-uninstall";
// The launcher that opens an app bundle; the only one a command line may name.
inline constexpr const char* trustedLauncher = "/usr/bin/open";
// Name prefix of the folder the uninstall remover runs from.
inline constexpr const char* stagingPrefix = "marlow-uninstall-";

struct RelaunchJob {
    std::filesystem::path app;
    std::vector<std::int32_t> pids;
    std::optional<std::filesystem::path> payload;
    std::int64_t waits = 0;
    std::string launcher = trustedLauncher;
    std::int64_t build = 0;
    bool operator==(const RelaunchJob&) const = default;
};

struct CrashJob {
    std::int32_t pid = 0;
    std::string cleanFlag;
    std::string attempts;
    std::filesystem::path app;
    std::optional<std::filesystem::path> payload;
    std::string launcher = trustedLauncher;
    std::int64_t minimumLifetime = 0;
    std::int64_t build = 0;
    std::optional<std::string> beat;
    std::optional<std::string> hangRecord;
    std::optional<std::string> reports;
    bool operator==(const CrashJob&) const = default;
};

struct UninstallJob {
    std::int32_t pid = 0;
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> prefs;
    bool operator==(const UninstallJob&) const = default;
};

using Mode = std::variant<RelaunchJob, CrashJob, UninstallJob>;

struct Timings {
    double exitPoll = 0;
    double prefsPoll = 0;
    double relaunchRetry = 0;
    double supervisePoll = 0;
    double crashPoll = 0;
    // Zero or more.
    std::int64_t exitPolls = 0;
    std::int64_t relaunchAttempts = 0;
    bool operator==(const Timings&) const = default;
};

// The argument list of a job (after the executable path).
std::vector<std::string> arguments(const RelaunchJob& job);
std::vector<std::string> arguments(const CrashJob& job);
std::vector<std::string> arguments(const UninstallJob& job);
std::vector<std::string> arguments(const Mode& mode);

// A mode when the vector (program path first) carries one of the three flags anywhere (sought in
// the order relaunch, crash, uninstall) and every option that mode requires, well formed; nothing
// otherwise. An option's value is the item after the first item equal to its name, wherever that
// stands, so a value that equals an option name does not travel; other items are ignored.
std::optional<Mode> parse(const std::vector<std::string>& arguments);

// The program family: "com.marlow.Marlow" or anything beginning with "com.marlow.Marlow.".
bool isOurBundleID(std::optional<std::string_view> identifier);
// The program's own defaults file: "<family identifier>.json" directly in the preferences folder.
bool isOurPrefsPlist(const std::filesystem::path& file);

// ---------------------------------------------------------------------------------------------
// Processes

struct ProcessEntry {
    std::int32_t pid = -1;
    std::string args;
    bool operator==(const ProcessEntry&) const = default;
};

// The text of "/bin/ps -Ao pid=,args="; empty when it cannot be taken.
std::string psSnapshot();
std::vector<ProcessEntry> processes(std::string_view snapshot);
// "<bundle>/Contents/MacOS/", whether or not the bundle path ends in "/".
std::string executableNeedle(std::string_view bundlePath);
// A copy of the app (not one of its supervisors) runs from the bundle.
bool instanceIsRunning(std::string_view psOutput, std::string_view appPath, const std::set<std::int32_t>& excludingPIDs);
// Anything other than the caller runs a program from the bundle.
bool anyProcessRunning(const std::filesystem::path& bundle);
bool anyProcessRunning(std::string_view psOutput, const std::filesystem::path& bundle, std::int32_t ownPid);
// "--env" and "MARLOW_ALLOW_MULTIPLE_INSTANCES=<value>" when the switch is set; else nothing.
std::vector<std::string> passThroughEnvArguments(const std::map<std::string, std::string>& environment);
// Starts the launcher with the pass-through switch and the arguments, and waits for it.
void launch(const std::string& launcher, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------------------------
// Running the jobs

// A process observed from outside. Once pinned it stays the same process: a process identifier
// reused by another process after the pinned one has gone is never signalled.
class WatchedProcess {
public:
    virtual ~WatchedProcess() = default;
    virtual bool isAlive() const = 0;
    // Sends the signal to the pinned process only.
    virtual void signal(int signal) const = 0;
};

// What the supervisor routines observe and do. The live one is the machine; tests hand fakes
// that run in virtual time.
class Host {
public:
    virtual ~Host() = default;
    // kill(pid, 0) succeeds or fails with EPERM.
    virtual bool isAlive(std::int32_t pid) = 0;
    // Pins the process now; none when it is already gone.
    virtual std::unique_ptr<WatchedProcess> watch(std::int32_t pid) = 0;
    virtual std::string psSnapshot() = 0;
    virtual std::int32_t ownPid() = 0;
    virtual void launch(const std::string& launcher, const std::vector<std::string>& arguments) = 0;
    virtual void sleep(double seconds) = 0;
    // Whole milliseconds of the monotonic clock, which stands still while the machine sleeps.
    virtual std::int64_t uptimeMilliseconds() = 0;
    // Whole seconds since 1970.
    virtual std::int64_t wallSeconds() = 0;
    // The running supervisor's bundle identifier.
    virtual std::optional<std::string> bundleIdentifier() = 0;
    // Whether the folder holds a crash report of the process; none when it cannot be read.
    virtual std::optional<bool> hasCrashReport(const std::string& folder, std::int32_t pid, const std::string& bundleID,
                                               std::int64_t newerThan, std::set<std::string>& seen) = 0;
    // The running executable with symbolic links resolved, and the private temporary folder.
    virtual std::filesystem::path executablePath() = 0;
    virtual std::filesystem::path temporaryFolder() = 0;

    // The machine's host.
    static Host& live();
};

void run(const Mode& mode, const Timings& timings);
void run(const Mode& mode, const Timings& timings, Host& host);

void runRelaunch(const RelaunchJob& job, const Timings& timings, Host& host);
void runCrashWatch(const CrashJob& job, const Timings& timings, Host& host);
void runUninstall(const UninstallJob& job, const Timings& timings, Host& host);

// Parts of the crash watch.
// `loggedLockout` keeps the lockout message to one per watch.
bool hangKillIfFrozen(const CrashJob& job, std::int64_t watchedForSeconds, const WatchedProcess& app, Host& host,
                      bool& loggedLockout);
bool wasDeliberatelyKilled(const CrashJob& job, Host& host);
std::vector<std::int64_t> pruneAttempts(const std::vector<std::string>& lines, std::int64_t now, std::int64_t window);
bool isStorm(const std::vector<std::int64_t>& attempts);

// Parts of the uninstall remover.
void removeBundle(const std::filesystem::path& bundle, const Timings& timings, Host& host);
void removePrefs(const std::filesystem::path& file, const Timings& timings, Host& host);
void removeSelfIfDetached(Host& host);
bool isOurs(const std::filesystem::path& bundle);

}  // namespace Supervisor

}  // namespace marlow::lifecycle
