#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::Process {

struct SpawnOptions {
    // Output goes to /dev/null unless a file is named.
    bool discardOutput = true;
    std::optional<std::filesystem::path> outputFile;
    std::optional<std::filesystem::path> workingDirectory;
    // Variables set (or, with an empty optional, removed) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    // Detaches the child into a session of its own, so that it outlives this process's group.
    bool newSession = false;
};

// Starts `executable` with an argument vector (argv[0] is the executable); never through a shell.
std::expected<pid_t, std::error_code> spawn(const std::filesystem::path& executable,
                                            const std::vector<std::string>& arguments,
                                            const SpawnOptions& options = {});
// Waits for the child; its exit status, or 128 + the signal that ended it.
std::expected<int, std::error_code> waitForExit(pid_t pid);
// For a child this process does not wait for: reaps it as it ends, so that it leaves no zombie
// (which the null signal would report alive).
void reapWhenDone(pid_t pid);
// spawn then waitForExit.
std::expected<int, std::error_code> run(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const SpawnOptions& options = {});
// Runs the program with its standard output captured; its standard error goes to /dev/null.
std::expected<std::string, std::error_code> runCapturingOutput(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments);
// kill(pid, 0) succeeds, or fails with EPERM (the process exists but is someone else's).
bool isAlive(pid_t pid);
pid_t currentPid();
uid_t currentUser();

// The logical "/usr/bin/open": `[--env NAME=VALUE]... [-n] <bundle> [--args <argument>...]` starts
// the bundle's CFBundleExecutable detached (a new session, standard streams on /dev/null) with
// those arguments and variables on top of this process's environment. Exit status 0 once started,
// 1 when the line or the bundle is unusable or the start failed.
inline constexpr const char* bundleOpener = "/usr/bin/open";
int openBundle(const std::vector<std::string>& arguments);
// Runs a launcher with its arguments (after the program path) and waits for it: the bundle opener
// runs in this process, any other launcher is started as a program. Its exit status.
std::expected<int, std::error_code> launch(const std::filesystem::path& launcher, const std::vector<std::string>& arguments);

// A process pinned when it was looked at: the handle keeps referring to that process even after
// its identifier has been reused by another one.
class Pinned {
public:
    // None when no process has this identifier now.
    static std::optional<Pinned> open(pid_t pid);
    Pinned(Pinned&& other) noexcept;
    Pinned& operator=(Pinned&& other) noexcept;
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    ~Pinned();

    pid_t pid() const { return pid_; }
    // The pinned process has not exited.
    bool isAlive() const;
    // Signals the pinned process only; false when it has gone or the signal is refused.
    bool signal(int signal) const;

private:
    Pinned(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_ = 0;
    int fd_ = -1;
};

// A running copy of an app bundle: a process of this user whose executable lies in
// "<bundle>/Contents/MacOS/" of a bundle with an Info.plist.
struct RunningApplication {
    pid_t pid = 0;
    std::string bundleIdentifier;  // empty when the Info.plist names none
    std::optional<std::chrono::system_clock::time_point> launchDate;
    std::optional<std::filesystem::path> bundleURL;
    std::filesystem::path executable;
    bool operator==(const RunningApplication&) const = default;
};
std::vector<RunningApplication> runningApplications();
// The executable file of a process (its /proc/<pid>/exe), when it can be read.
std::optional<std::filesystem::path> executableOf(pid_t pid);
std::optional<uid_t> ownerOf(pid_t pid);
// When the process started, from /proc/<pid>/stat.
std::optional<std::chrono::system_clock::time_point> launchDate(pid_t pid);

// The process's argument vector (program path first), as given to main().
void setArguments(int argc, const char* const* argv);
std::vector<std::string> arguments();
std::optional<std::string> environmentValue(const std::string& name);
// The running executable's own path.
std::filesystem::path executablePath();

}  // namespace platform::Process
