#pragma once
#include <sys/types.h>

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
};

// Starts `executable` with an argument vector (argv[0] is the executable); never through a shell.
std::expected<pid_t, std::error_code> spawn(const std::filesystem::path& executable,
                                            const std::vector<std::string>& arguments,
                                            const SpawnOptions& options = {});
// Waits for the child; its exit status, or 128 + the signal that ended it.
std::expected<int, std::error_code> waitForExit(pid_t pid);
// spawn then waitForExit.
std::expected<int, std::error_code> run(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const SpawnOptions& options = {});
bool isAlive(pid_t pid);
pid_t currentPid();

// The process's argument vector (program path first), as given to main().
void setArguments(int argc, const char* const* argv);
std::vector<std::string> arguments();
std::optional<std::string> environmentValue(const std::string& name);
// The running executable's own path.
std::filesystem::path executablePath();

}  // namespace platform::Process
