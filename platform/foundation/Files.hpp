#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace platform::Files {

namespace fs = std::filesystem;

// Writes through a temporary file created with O_CREAT|O_EXCL and `mode` in the same folder, then
// renames it over `path`: readers see the old or the new content, never a mix, and the file never
// exists with wider permissions than `mode`. The folder is synced after the rename, and temporaries
// of the same file left by saves that were killed (untouched for ten minutes) are removed.
std::expected<void, std::error_code> writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode = 0644);

std::expected<std::string, std::error_code> read(const fs::path& path);

// What `readPrivateFile` found.
struct PrivateFileRead {
    // The file's bytes; none when no usable file was there.
    std::optional<std::string> bytes;
    // Something other than a private file was at the path, and is gone.
    bool removed = false;
};
// Reads a small private file: a regular file of this user with mode 0600 and at most `maxBytes`,
// opened without following a link and without waiting, so that a pipe at the path cannot hold the
// caller and a link there is never read through. Anything else at the path (a link, a folder, a
// pipe, another user's file, a file of another mode or a larger one) is removed and gives no
// bytes, and so does a missing file. Fails only when the path could not be examined or read.
std::expected<PrivateFileRead, std::error_code> readPrivateFile(const fs::path& path, std::size_t maxBytes);
// Creates the folder and missing parents; the folders created get `mode`.
std::expected<void, std::error_code> createDirectories(const fs::path& path, mode_t mode = 0755);
std::expected<void, std::error_code> setPermissions(const fs::path& path, mode_t mode);
std::optional<mode_t> permissions(const fs::path& path);
// Bytes available to this user on the volume holding `path`.
std::optional<std::uint64_t> freeSpace(const fs::path& path);
std::optional<WallTime> modificationDate(const fs::path& path);
std::expected<std::vector<std::string>, std::error_code> listDirectory(const fs::path& path);
bool exists(const fs::path& path);
// Swaps two existing items of one volume in one atomic step: a reader of either path sees the old
// or the new item, never neither. Fails with operation_not_supported where the file system cannot.
std::expected<void, std::error_code> exchangeItems(const fs::path& a, const fs::path& b);
// Removes a file, a symbolic link or a whole folder; a missing item is not an error.
std::expected<void, std::error_code> removeItem(const fs::path& path);

}  // namespace platform::Files
