/*
 * Passes app URLs from one process to another of the same user, either live over a Unix stream
 * socket or through files left in a private folder. In the live case, send starts a Delivery whose
 * attempts run deliver on a worker; at the other end the Receiver's thread runs serve, which posts
 * the URLs to a runner and then answers "ok\n". In the kept case, keepForNextCopy merges URLs into
 * a file and takeKept later reads and removes it. Both ways use newline-ended lines under the same
 * limits, and both check the folder with preparePrivateFolder first.
 */
#include "MarlowCore/lifecycle/URLHandOver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"

namespace marlow::lifecycle::URLHandOver {

namespace {

const platform::Log& handOverLog() {
    static const platform::Log log("lifecycle");
    return log;
}

// Refuses a path that would not fit with its ending zero byte. With the 108-byte sun_path of
// Linux, 107 bytes of path are the longest accepted, and the copy then fills all 108.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The kernel supplies these credentials, so the other side cannot state them itself. A failed
// query counts as a foreign user. Both ends use this: serve on an accepted connection, deliver on
// a connected one.
bool peerIsOurUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

void setTimeouts(int fd, platform::Seconds limit) {
    // A zero timeval would mean no timeout at all, so the limit is raised to at least a
    // millisecond. 2.5 seconds becomes tv_sec 2 and tv_usec 500000. The limit applies to each
    // blocking call, not to the exchange as a whole.
    const double seconds = std::max(0.001, limit.count());
    timeval value{};
    value.tv_sec = static_cast<time_t>(std::floor(seconds));
    value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take just part of the bytes, hence the offset. MSG_NOSIGNAL turns a
        // closed peer into an EPIPE error; without it SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one connection's URLs: lines up to the limits; anything beyond them ends the read.
std::vector<std::string> readURLs(int fd) {
    std::vector<std::string> urls;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // End of stream, a timeout and an error all stop the read here, and the URLs completed so
        // far are still returned. Bytes after the last newline are dropped, since a line counts
        // once its newline has come.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                if (!line.empty()) urls.push_back(std::move(line));
                // A moved-from string has no specified content, so it is emptied before the next
                // line is gathered.
                line.clear();
                if (urls.size() >= maxURLs) return urls;
            } else if (line.size() < maxURLBytes) {
                line.push_back(buffer[i]);
            } else {
                // A line of exactly 8192 bytes passes; one more byte before the newline ends the
                // read, with the earlier URLs kept.
                return urls;
            }
        }
    }
    return urls;
}

// Body of the Receiver's thread: it handles one connection at a time, while others wait in the
// listen backlog. It works on descriptors it does not own, so they must stay open until it has
// returned.
void serve(int listenFd, int stopFd, const std::shared_ptr<platform::TaskRunner>& runner, const Receiver::Handler& handler) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop descriptor is looked at before the listening one, so waiting connections do not
        // delay the end. It is not read here, so the signal stays set once written.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Only this user's processes may hand URLs to the app.
        if (!peerIsOurUser(connection)) {
            handOverLog().error("refusing a URL hand-over from another user");
            ::close(connection);
            continue;
        }
        // Without a limit, a client that connects and stays silent would hold this single thread,
        // and with it the join in the destructor.
        setTimeouts(connection, platform::Seconds(2.0));
        // Returns once the sender has shut down its writing side, or earlier at a limit, a timeout
        // or an error.
        auto urls = readURLs(connection);
        // Taken in before the sender hears so.
        if (!urls.empty()) runner->post([handler, urls = std::move(urls)]() mutable { handler(std::move(urls)); });
        (void)writeAll(connection, "ok\n");
        ::close(connection);
    }
}

}  // namespace

// The friend that may set the private thread_. The thread's lambda copies the two descriptor
// numbers and owns the runner and handler, so it does not refer to the Receiver itself.
struct ReceiverStart {
    static void start(Receiver& receiver, std::shared_ptr<platform::TaskRunner> runner, Receiver::Handler handler) {
        receiver.thread_ = std::thread([listenFd = receiver.listenFd_, stopFd = receiver.stopFd_, runner = std::move(runner),
                                        handler = std::move(handler)] { serve(listenFd, stopFd, runner, handler); });
    }
};

std::filesystem::path socketPath(const std::filesystem::path& folder, std::int32_t pid) {
    return folder / ("handover-" + std::to_string(pid) + ".sock");
}

std::filesystem::path socketPath(std::int32_t pid) { return socketPath(platform::Folders::privateTemporary(), pid); }

bool preparePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Missing parents get default permissions; just the last folder is made 0700 below. An error
    // here is not looked at, because mkdir then fails too.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // An existing entry is no failure yet: the lstat below decides whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    // lstat does not follow a link, so a link to a fitting folder is refused as well. The mask
    // tests the group and other bits: 0755 leaves 0055 and fails, 0700 leaves 0 and passes.
    // Permissions that are too wide are reported, not corrected.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

// Takes over both descriptors, which the destructor closes. The thread is started afterwards by
// ReceiverStart, which is why the destructor asks whether it is joinable.
Receiver::Receiver(Private, std::filesystem::path path, int listenFd, int stopFd)
    : path_(std::move(path)), listenFd_(listenFd), stopFd_(stopFd) {}

std::unique_ptr<Receiver> Receiver::listen(const std::filesystem::path& socket, std::shared_ptr<platform::TaskRunner> runner,
                                           Handler handler) {
    if (!runner || !handler) return nullptr;
    if (!preparePrivateFolder(socket.parent_path())) {
        handOverLog().error("URL hand-over: the run-time folder is not private; not listening");
        return nullptr;
    }
    sockaddr_un address{};
    // Checked before anything is created, so a path that is too long leaves nothing to undo.
    if (!fillAddress(socket, address)) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A socket left by a copy of this process identifier that died goes first.
    ::unlink(socket.c_str());
    // A sender that connects between bind and listen gets ECONNREFUSED, which Delivery answers
    // with another attempt. Up to about eight connections queue while serve is busy with one.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return nullptr;
    }
    // An eventfd wakes the poll in serve, which waits without a time limit and would otherwise not
    // notice that the Receiver is going.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        ::close(fd);
        ::unlink(socket.c_str());
        return nullptr;
    }
    auto receiver = std::make_unique<Receiver>(Private{}, socket, fd, stop);
    ReceiverStart::start(*receiver, std::move(runner), std::move(handler));
    return receiver;
}

// The order matters: signal, join, then close. Closing first would let the system give the same
// descriptor numbers to something else while serve still uses them. The join can wait for a
// connection that is being served.
Receiver::~Receiver() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    ::unlink(path_.c_str());
}

namespace {

// What went wrong in one attempt. notListening marks the failures that settle may retry; the
// others end the hand-over at once.
struct DeliveryFailure {
    bool notListening = false;  // no socket yet, or nobody accepting on it
    std::string description;
};

// One blocking attempt, run on the worker. The URLs count as delivered when the receiver has
// confirmed, not when they are written.
std::expected<void, DeliveryFailure> deliver(const std::filesystem::path& socket, const std::vector<std::string>& urls,
                                             platform::Seconds timeout) {
    sockaddr_un address{};
    if (!fillAddress(socket, address)) return std::unexpected(DeliveryFailure{false, "the socket path is too long"});
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(DeliveryFailure{false, std::string("no socket: ") + std::strerror(errno)});
    // Set before connecting, because connect itself can block while the listener's backlog is
    // full, and the send timeout bounds that wait too.
    setTimeouts(fd, timeout);
    auto fail = [fd](std::string why, bool notListening = false) -> std::expected<void, DeliveryFailure> {
        ::close(fd);
        return std::unexpected(DeliveryFailure{notListening, std::move(why)});
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, since building the message or closing the descriptor may change errno.
        const int error = errno;
        return fail(std::string("the running copy does not listen: ") + std::strerror(error),
                    error == ENOENT || error == ECONNREFUSED);
    }
    // Checked before the first byte is written, so a foreign listener does not get to see the
    // URLs.
    if (!peerIsOurUser(fd)) return fail("the listener belongs to another user");
    std::string payload;
    std::size_t count = 0;
    for (const auto& url : urls) {
        // A URL the receiver could not take is skipped without failing the rest. A newline inside
        // one would arrive as two URLs. Skipped URLs do not count towards the limit of 64.
        if (url.empty() || url.size() > maxURLBytes || url.find('\n') != std::string::npos) continue;
        if (++count > maxURLs) break;
        payload += url;
        payload += '\n';
    }
    // The shutdown that follows gives readURLs its end of stream. Without it the receiver would
    // wait for its own timeout before answering, while this side waits for the answer.
    if (!writeAll(fd, payload)) return fail("the running copy stopped reading");
    ::shutdown(fd, SHUT_WR);
    char reply[8] = {};
    ssize_t n = 0;
    do {
        n = ::recv(fd, reply, sizeof reply - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 3 || std::string(reply, 3) != "ok\n") return fail("the running copy did not confirm");
    ::close(fd);
    return {};
}

// One hand-over: attempts on the worker, decisions and retries on the reply runner.
struct Delivery : std::enable_shared_from_this<Delivery> {
    std::filesystem::path socket;
    std::vector<std::string> urls;
    std::shared_ptr<platform::TaskRunner> replyRunner;
    std::shared_ptr<platform::TaskRunner> worker;
    std::shared_ptr<platform::SerialExecutor> ownWorker;  // made for this hand-over, stopped at its end
    platform::Seconds timeout{};
    Retry retry;
    platform::MonoTime began{};
    std::function<void(std::expected<void, std::string>)> completion;
    platform::TaskHandle nextAttempt;  // the pending retry (a dropped handle would cancel it)

    // Each task holds a shared pointer, which keeps the Delivery alive between the two runners.
    // The worker reads fields that stay unchanged after send; nextAttempt and completion are used
    // on the reply runner, so no lock is needed.
    void attempt() {
        worker->post([self = shared_from_this()] {
            auto result = deliver(self->socket, self->urls, self->timeout);
            self->replyRunner->post([self, result = std::move(result)]() mutable { self->settle(std::move(result)); });
        });
    }

    void settle(std::expected<void, DeliveryFailure> result) {
        if (!result && result.error().notListening) {
            const platform::Seconds elapsed = replyRunner->clock().monotonicNow() - began;
            // Another attempt is planned if it would still start within the window. With the
            // defaults of 0.1 and 2.5 seconds, a failure at 2.3 is retried, while one at 2.45
            // would start at 2.55 and is reported instead.
            if (elapsed + retry.interval <= retry.window) {
                nextAttempt = replyRunner->postDelayed(retry.interval, [self = shared_from_this()] { self->attempt(); });
                return;
            }
        }
        if (ownWorker) ownWorker->shutdown();
        // Moved into a local, so that whatever the callback captured is released when this
        // function returns and not with the last reference to the Delivery.
        auto done = std::move(completion);
        if (result) {
            done({});
        } else {
            done(std::unexpected(std::move(result.error().description)));
        }
    }
};

}  // namespace

// Needs a reply runner and a callable completion, as both are used without a check. The window
// starts before the first attempt, so the time that attempt takes counts too.
void send(const std::filesystem::path& socket, std::vector<std::string> urls, std::shared_ptr<platform::TaskRunner> replyRunner,
          platform::Seconds timeout, std::function<void(std::expected<void, std::string>)> completion, Retry retry,
          std::shared_ptr<platform::TaskRunner> worker) {
    auto delivery = std::make_shared<Delivery>();
    delivery->socket = socket;
    delivery->urls = std::move(urls);
    delivery->replyRunner = std::move(replyRunner);
    if (worker) {
        delivery->worker = std::move(worker);
    } else {
        // A worker of its own that ends with the hand-over (and is stopped with the others at exit).
        delivery->ownWorker = std::make_shared<platform::SerialExecutor>("com.marlow.url-handover");
        delivery->worker = delivery->ownWorker;
    }
    delivery->timeout = timeout;
    delivery->retry = retry;
    delivery->began = delivery->replyRunner->clock().monotonicNow();
    delivery->completion = std::move(completion);
    delivery->attempt();
}

namespace {

// A signing team as it may stand in a kept file's name.
bool isKeptTeamName(std::string_view team) {
    // With no dot or slash allowed, the name stays a single path component behind the
    // "pending-urls." prefix.
    if (team.empty() || team.size() > 64) return false;
    for (char c : team)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Kept URLs are read back with the hand-over's own limits, the newest kept when there are more.
std::vector<std::string> keptLines(std::string_view text) {
    std::vector<std::string> urls;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts here, unlike in readURLs.
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        if (!line.empty() && line.size() <= maxURLBytes) urls.emplace_back(line);
        start = end + 1;
    }
    // The oldest stand first, so the front is cut: of 70 lines the first 6 go.
    if (urls.size() > maxURLs) urls.erase(urls.begin(), urls.end() - static_cast<std::ptrdiff_t>(maxURLs));
    return urls;
}

// Whatever is at the path goes: a folder with what it holds, anything else (a link itself, not
// where it points) by its name.
void removeItem(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    } else {
        ::unlink(path.c_str());
    }
}

// The file's bytes when it is a private file of this user. Anything else at the path (a folder, a
// pipe, a link, another user's file or one others may read) is removed, so that it neither blocks
// this launch nor every later save.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path) {
    // The bound is the largest file keepForNextCopy writes: 64 lines of 8192 bytes and a newline
    // each, 524352 bytes.
    auto read = platform::Files::readPrivateFile(path, maxURLs * (maxURLBytes + 1));
    if (read && read->removed)
        handOverLog().error("URL hand-over: the kept-URL file is not a private file of this user; removed");
    if (!read) return std::nullopt;
    return std::move(read->bytes);
}

}  // namespace

// Does not check the team itself; keepForNextCopy and takeKept pass one that isKeptTeamName has
// accepted, or none.
std::filesystem::path keptPath(const std::filesystem::path& folder, const std::optional<std::string>& keeperTeam) {
    return folder / (keeperTeam ? std::string(keptFileName) + "." + *keeperTeam : std::string(keptFileName));
}

bool keepForNextCopy(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                     const std::optional<std::string>& keeperTeam) {
    if (keeperTeam && !isKeptTeamName(*keeperTeam)) {
        handOverLog().error("URL hand-over: the signing team is no safe file name; not keeping URLs");
        return false;
    }
    if (!preparePrivateFolder(folder)) {
        handOverLog().error("URL hand-over: the run-time folder is not private; not keeping URLs");
        return false;
    }
    const auto path = keptPath(folder, keeperTeam);
    // A missing or rejected file counts as empty, so the new URLs are still kept. Older ones stay
    // in front, which the cut below relies on.
    auto kept = keptLines(readPrivateFile(path).value_or(""));
    for (const auto& url : urls)
        if (!url.empty() && url.size() <= maxURLBytes && url.find('\n') == std::string::npos) kept.push_back(url);
    if (kept.empty()) return false;
    // Within the limit, the newest: this launch's own URLs are never the ones dropped.
    if (kept.size() > maxURLs) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(maxURLs));
    std::string text;
    for (const auto& url : kept) text += url + "\n";
    // A new file made private as it is created, then put in place in one step.
    const auto temporary = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
    // A leftover under the same process identifier would make the exclusive open fail. The
    // temporary name starts with a dot, so takeKept does not match it, and it lies in the same
    // folder, so the rename stays within one file system.
    removeItem(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The umask can take bits away from the mode given to open, so the exact 0600 is set again
    // before the file is put in place.
    const bool written = done == text.size() && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    // The rename replaces the old file whole: a reader finds the old list or the new one, not a
    // partial one. On failure the old file stays as it was.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> takeKept(const std::filesystem::path& folder, const MayTakeKept& mayTake) {
    if (!preparePrivateFolder(folder)) return {};
    // The teams that have kept something, the team-less first; other names are not ours to read.
    std::vector<std::optional<std::string>> teams;
    std::error_code ec;
    const std::string prefix = std::string(keptFileName) + ".";
    // Names are gathered first and files removed afterwards, so the folder does not change while
    // it is being listed. A folder that cannot be opened gives no entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name == keptFileName)
            teams.insert(teams.begin(), std::nullopt);
        else if (name.starts_with(prefix) && isKeptTeamName(std::string_view(name).substr(prefix.size())))
            teams.emplace_back(name.substr(prefix.size()));
    }
    std::vector<std::string> urls;
    for (const auto& team : teams) {
        // Asked before the file is opened, so a refused team's file stays untouched. An empty
        // mayTake refuses all of them.
        if (!mayTake || !mayTake(team)) continue;
        const auto path = keptPath(folder, team);
        auto bytes = readPrivateFile(path);
        // Whatever it holds, it is read once.
        ::unlink(path.c_str());
        if (!bytes) continue;
        auto lines = keptLines(*bytes);
        urls.insert(urls.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    // The limit holds across teams as well, cutting from the front: with 64 team-less URLs and 10
    // from one team, the first 10 team-less ones go.
    if (urls.size() > maxURLs) urls.erase(urls.begin(), urls.end() - static_cast<std::ptrdiff_t>(maxURLs));
    return urls;
}

}  // namespace marlow::lifecycle::URLHandOver
