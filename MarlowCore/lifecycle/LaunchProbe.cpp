/*
 * Runs a bundle's executable once as a child with the self-test flag and turns its fate into a
 * verdict. run() finds the executable, spawns it, polls until it ends or the deadline passes, and
 * otherwise judges by the exit status. isProbe() serves the other side, where a process asks
 * whether it was started this way.
 */
#include "MarlowCore/lifecycle/LaunchProbe.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Process.hpp"

namespace marlow::lifecycle {

namespace LaunchProbe {

bool isProbe(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::optional<std::filesystem::path> executableURL(const std::filesystem::path& bundle) {
    auto info = platform::Bundle::at(bundle);
    if (!info) return std::nullopt;
    auto name = info->infoString("CFBundleExecutable");
    if (!name || name->empty()) return std::nullopt;
    const auto candidate = bundle / "Contents/MacOS" / *name;
    std::error_code ec;
    // A directory can pass access() with X_OK too, hence the test for a regular file.
    if (!std::filesystem::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate;
}

Verdict run(const std::filesystem::path& bundle, double timeout) {
    auto executable = executableURL(bundle);
    if (!executable) return DoesNotLoad{"no executable in " + bundle.filename().string()};
    auto pid = platform::Process::spawn(*executable, {executable->string(), flag});
    if (!pid) return DoesNotLoad{"could not execute: " + pid.error().message()};
    auto pinned = platform::Process::Pinned::open(*pid);
    const auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(timeout);
    while (pinned && pinned->isAlive()) {
        if (std::chrono::system_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked afresh instead of remembered from the loop, so a child that ended just at the deadline
    // is judged by its exit status.
    if (pinned && pinned->isAlive()) {
        // Still running at the deadline: it has started. It is not waited for.
        (void)pinned->signal(SIGTERM);
        return Loads{};
    }
    auto status = platform::Process::waitForExit(*pid);
    if (!status) return DoesNotLoad{"could not execute: " + status.error().message()};
    if (*status == 0) return Loads{};
    return DoesNotLoad{"exited with status " + std::to_string(*status)};
}

}  // namespace LaunchProbe

}  // namespace marlow::lifecycle
