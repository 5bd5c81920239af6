/*
 * Thin wrappers over POSIX file calls, plus the text forms of the attempts log and the hang
 * record. No state is kept between calls: each opens and closes its own descriptor, and most
 * report failure through the return value alone. privateFolder() comes first, since the other
 * calls take finished paths and do not check the folder they lie in.
 */
#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle::CrashWatchFiles {

std::optional<std::filesystem::path> privateFolder() {
    const auto folder = platform::Folders::privateTemporary();
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    // EEXIST is not a failure yet: the lstat below decides whether what is there may be used. It
    // must be lstat, as stat would report a link's target instead.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

std::optional<std::string> read(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
    // then turns away everything but a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, std::size_t(n));
            // These files are a few bytes; anything large is not one of them.
            if (out.size() > (1 << 20)) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return out;
}

bool replace(const std::filesystem::path& path, std::string_view text) {
    const std::string temporary = path.string() + ".tmp";
    // A temporary left by a writer that was killed is taken away first (unlink never follows a link).
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += std::size_t(n);
    }
    // close() runs first so that the descriptor is released even after a short write, and its
    // result counts because a write error may surface only there.
    const bool ok = ::close(fd) == 0 && written == text.size();
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Without O_TRUNC or O_EXCL, an existing file keeps its contents and the call still succeeds.
bool touch(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// lstat makes a dangling link count as existing, whereas isDirectory() follows links and accepts
// one that leads to a directory.
bool exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::string attemptsText(const std::vector<std::int64_t>& attempts) {
    std::vector<std::string> lines;
    for (auto t : attempts) lines.push_back(std::to_string(t));
    return platform::Text::joined(lines, "\n");
}

// Empty pieces are dropped, so a trailing newline or blank line adds no entry: "200\n\n100\n"
// gives "200" and "100".
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : platform::Text::components(text, "\n", platform::Text::EmptyPieces::omit)) out.emplace_back(line);
    return out;
}

std::optional<std::int64_t> hangRecordTime(std::string_view text) {
    return platform::Text::decimalInt64(platform::Text::trimmed(text));
}

}  // namespace marlow::lifecycle::CrashWatchFiles
