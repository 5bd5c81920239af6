/*
 * Does file work on POSIX calls and std::filesystem, reporting failures as error codes, empty
 * optionals or false. A save fills a randomly named temporary beside the target, syncs it and
 * renames it over the target, then syncs the folder and sweeps old temporaries. The temporary's
 * name ties these steps together: the sweep knows leftovers by the prefix and suffix length the
 * writer gave them. Private reads judge the file they have opened and discard through removeItem
 * what fails the checks.
 */
#include "platform/foundation/Files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

namespace platform::Files {

namespace {
// Must be called before any close or unlink on the failure path, since those may overwrite errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

constexpr std::string_view kTemporaryMarker = ".marlow-";
// A temporary older than this belongs to a save that was killed, not to one in progress.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

// For "a/prefs.json" this is ".prefs.json.marlow-": the file name without its folder, hidden by
// the leading dot.
fs::path temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + std::string(kTemporaryMarker); }

// Removes what killed saves of `path` left behind: its temporaries that nobody touched for a while.
void sweepStaleTemporaries(const fs::path& dir, const fs::path& path) {
    const std::string prefix = temporaryPrefix(path).string();
    // The same clock as last_write_time, so that the two can be subtracted.
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The 12 is the length randomSuffix produces; change both together. For a target named "a"
        // the prefix has 10 characters, so 22-character names match.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 12) continue;
        // Kept apart from ec, which steers the loop: a temporary that vanishes meanwhile is
        // skipped and the sweep goes on.
        std::error_code statError;
        if (!it->is_regular_file(statError) || statError) continue;
        const auto modified = it->last_write_time(statError);
        // A modification time in the future gives a negative age, so such a file is kept.
        if (statError || now - modified < kStaleTemporaryAge) continue;
        ::unlink(it->path().c_str());
    }
}

// Makes a rename in `dir` durable.
void syncFolder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// One generator per thread needs no lock. The names have to be unlikely to clash, not secret, as
// O_EXCL settles a clash.
std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 12; ++i) s += digits[rng() % 36];
    return s;
}
}  // namespace

std::expected<void, std::error_code> writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    // A bare file name has an empty parent, which stands for the current folder.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path temp;
    int fd = -1;
    // Another random name is tried when one is taken, up to eight times; any other error ends the
    // save at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / (temporaryPrefix(path).string() + randomSuffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return std::unexpected(lastError());
    }
    if (fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
    // The umask must not widen or narrow what the caller asked for.
    if (::fchmod(fd, mode) != 0) {
        auto ec = lastError();
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered: if 60 of 100 are written, the next round offers 40
    // from offset 60.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            auto ec = lastError();
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(ec);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto ec = lastError();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    // Renaming follows the sync, so a crash cannot leave the new name on contents that never
    // reached the disk. The temporary is in the target's folder because rename cannot cross file
    // systems.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto ec = lastError();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    // The new content is in place by now, so trouble in the folder sync or the sweep does not turn
    // the save into a failure.
    syncFolder(dir);
    sweepStaleTemporaries(dir, path);
    return {};
}

std::expected<std::string, std::error_code> read(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(lastError());
    struct stat st {};
    // A folder can be opened read-only, so it is told apart here, before any read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads until 0 comes back instead of relying on the reported size, which may change while
        // reading.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto ec = lastError();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, std::error_code> createDirectories(const fs::path& path, mode_t mode) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(path, ec)) return {};
    // The root is its own parent, and without the comparison the recursion would not end there.
    // For "a/b/c" with only "a" present, "a/b" is made first, then "a/b/c".
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = createDirectories(path.parent_path(), mode);
        if (!parent) return parent;
    }
    // EEXIST is let through because another process may have made the folder since the check
    // above; the next line rejects anything there that is not a folder.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(lastError());
    if (!fs::is_directory(path, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

std::expected<void, std::error_code> setPermissions(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return std::unexpected(lastError());
    return {};
}

std::optional<mode_t> permissions(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Drops the file type bits: 0100644 becomes 0644. As lstat was used, a link reports its own
    // mode, not its target's.
    return st.st_mode & 07777;
}

std::optional<std::uint64_t> freeSpace(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<WallTime> modificationDate(const fs::path& path) {
    struct stat st {};
    // Follows links, unlike permissions and exists: the date is that of the target.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::expected<std::vector<std::string>, std::error_code> listDirectory(const fs::path& path) {
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(path, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec);
        // Bare names in the order the file system yields them, unsorted; the iterator itself
        // leaves out "." and "..".
        names.push_back(it->path().filename().string());
    }
    return names;
}

bool exists(const fs::path& path) {
    struct stat st {};
    // A link counts as existing even when its target is gone. Any lstat failure reads as absent,
    // including a parent folder that may not be searched.
    return ::lstat(path.c_str(), &st) == 0;
}

std::expected<void, std::error_code> exchangeItems(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    // Kernels and file systems without the exchange flag answer with different codes, which are
    // folded into one that callers can test for.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    return std::unexpected(lastError());
}

std::expected<PrivateFileRead, std::error_code> readPrivateFile(const fs::path& path, std::size_t maxBytes) {
    // Reports removal only once the item is gone; if it cannot be removed, the caller gets that
    // error instead.
    auto removed = [&]() -> std::expected<PrivateFileRead, std::error_code> {
        if (auto gone = removeItem(path); !gone) return std::unexpected(gone.error());
        return PrivateFileRead{std::nullopt, true};
    };
    // O_NOFOLLOW makes a link fail with ELOOP, O_NONBLOCK lets a pipe without a writer open at
    // once, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the lstat below may overwrite errno.
        const int error = errno;
        // No file, or a parent that is no folder: nothing is stored there.
        if (error == ENOENT || error == ENOTDIR) return PrivateFileRead{};
        // A link (never followed) or a socket.
        if (error == ELOOP || error == ENXIO) return removed();
        // A refused open of this user's own regular 0600 file is not the file's fault: it is kept
        // and the error returned.
        struct stat st {};
        // Something this user may not open: not private to this user, whatever it is.
        if ((error == EACCES || error == EPERM) && ::lstat(path.c_str(), &st) == 0 &&
            !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600)) {
            return removed();
        }
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    // What was opened is what is checked.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto ec = lastError();
        ::close(fd);
        return std::unexpected(ec);
    }
    // The mode must match exactly, so 0400 is turned away like 0644. A size equal to maxBytes
    // still passes.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return removed();
    }
    // One byte more than the limit tells a file that grew since it was looked at.
    std::string out(maxBytes + 1, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto ec = lastError();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // With maxBytes 4 the buffer holds 5: a 4-byte file stops at 4 and is kept, while one that
    // grew to 5 or more fills it and is removed.
    if (done > maxBytes) return removed();
    out.resize(done);
    return PrivateFileRead{std::move(out), false};
}

std::expected<void, std::error_code> removeItem(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    // remove_all takes a link itself, not its target. An item that disappears during the removal
    // counts as removed.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
    return {};
}

}  // namespace platform::Files
