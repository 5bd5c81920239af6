#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::lifecycle {

// The small files the app and its crash watch share (beat file, clean-quit flag, relaunch
// attempts, hang record). They live in a folder of this user's alone, and are opened without
// following symbolic links, so another user cannot plant or redirect them.
namespace CrashWatchFiles {

// The private folder (Folders::privateTemporary()), created 0700 when missing; none when it exists
// but is not a real folder owned by this user (its permissions are then narrowed to 0700).
std::optional<std::filesystem::path> privateFolder();

// The whole file; none when it is missing, unreadable or a symbolic link.
std::optional<std::string> read(const std::filesystem::path& path);
// Writes "<path>.tmp" (created exclusively, 0600) and renames it over the file. A failure leaves
// the file as it was.
bool replace(const std::filesystem::path& path, std::string_view text);
// Creates an empty file (0600) unless one exists already.
bool touch(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);
bool isDirectory(const std::filesystem::path& path);
void remove(const std::filesystem::path& path);

// The relaunch-attempts log: one decimal time per line, newest first.
std::string attemptsText(const std::vector<std::int64_t>& attempts);
std::vector<std::string> lines(std::string_view text);
// The hang record: the time of the last hang restart; none when missing or not a number.
std::optional<std::int64_t> hangRecordTime(std::string_view text);

}  // namespace CrashWatchFiles

}  // namespace marlow::lifecycle
