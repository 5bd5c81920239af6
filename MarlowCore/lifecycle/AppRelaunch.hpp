#pragma once
#include <cstdint>
#include <filesystem>

namespace marlow::lifecycle {

namespace AppRelaunch {
// Starts the rollback runner; true when its launcher started and exited with status 0.
bool launchRollback(const std::filesystem::path& payload, const std::filesystem::path& restoring, std::int64_t build);
}  // namespace AppRelaunch

}  // namespace marlow::lifecycle
