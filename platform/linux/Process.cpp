/*
 * Starts child processes through posix_spawn, waits for them, and reads facts about running
 * processes from /proc. The starting functions meet in one helper that builds the argument list,
 * environment, descriptors and signal state, and waitForExit turns the wait status into an exit
 * code. A caller of spawn gets a bare pid and must collect the child itself, through waitForExit
 * or reapWhenDone. The /proc readers return an empty optional when a process is gone or
 * unreadable, and the application scan skips such entries. The one state shared between calls here
 * is the stored argument list, guarded by a mutex.
 */
#include "platform/foundation/Process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <utility>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"

extern char** environ;

namespace platform::Process {

namespace {
std::mutex gArgsMutex;
// Empty until setArguments runs. A stored list with no items still counts as set.
std::optional<std::vector<std::string>> gArgs;

// The kernel ends each argument with a NUL, so "a\0b\0" yields two items with no empty one after
// them, while an argument that is itself empty is kept.
std::vector<std::string> readProcCmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    while (std::getline(in, item, '\0')) out.push_back(item);
    return out;
}
}  // namespace

namespace {
// Spawns with standard output on `outputFd` when it is given (standard error then goes to
// /dev/null), else as the options say.
std::expected<pid_t, std::error_code> spawnWithOutput(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const SpawnOptions& options, int outputFd) {
    // The list includes argv[0]: a caller that passes any arguments must put the program name
    // first. An empty list gets the executable path as its only item.
    std::vector<std::string> args = arguments;
    if (args.empty()) args.push_back(executable.string());
    // These pointers refer into the strings of args, so args must not change from here until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    // environ may be null, for example after clearenv. An entry splits at its first "=", so
    // "A=b=c" gives A the value "b=c"; an entry without "=" is dropped, and of duplicate names the
    // last one wins.
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The options override the inherited environment: a name with a value replaces or adds, and a
    // name without one removes the variable from the child.
    for (const auto& [k, v] : options.environment) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // Collected in a second pass, once envStrings is full: growing that vector could move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The new process may read the defaults files this one has changed.
    UserDefaults::synchronizeAll();
    // File actions run in the child in the order they are added, so the order below matters.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        // The copy on descriptor 1 does not carry the close-on-exec flag, so it stays open in the
        // new program while the pipe's own descriptors close.
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else if (options.outputFile) {
        posix_spawn_file_actions_addopen(&actions, 1, options.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error shares the open file of standard output, offset included, so the two
        // streams do not overwrite each other. This has to follow the open of descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (options.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Added last, so a relative outputFile resolves against the caller's directory, whereas a
    // relative executable is looked up after the change of directory.
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);  // the child starts with no signals blocked
    // Ignored signals stay ignored across exec, so a child of a process that ignores SIGPIPE would
    // otherwise ignore it too.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // In a session of its own the child is detached from the caller's controlling terminal and
    // process group.
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself; errno is not the place to read it.
    if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
    return pid;
}
}  // namespace

std::expected<pid_t, std::error_code> spawn(const std::filesystem::path& executable,
                                            const std::vector<std::string>& arguments,
                                            const SpawnOptions& options) {
    // A descriptor of -1 leaves the choice of output to the options.
    return spawnWithOutput(executable, arguments, options, -1);
}

// Collects standard output until end of file, then reaps the child. The exit code is not reported:
// a program that exits with 1 still yields its output as a success.
std::expected<std::string, std::error_code> runCapturingOutput(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // The parent's write end has to close straight after this, or the read loop would never see
    // end of file.
    auto pid = spawnWithOutput(executable, arguments, {}, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::unexpected(pid.error());
    }
    std::string out;
    char buffer[65536];
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) out.append(buffer, std::size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(fds[0]);
    auto status = waitForExit(*pid);
    if (!status) return std::unexpected(status.error());
    return out;
}

// For children whose exit code nobody needs. Returns at once; the detached thread blocks until the
// exit and removes the zombie.
void reapWhenDone(pid_t pid) {
    if (pid <= 0) return;
    // The reaper takes no signals: made before the app routes SIGTERM to its own handling thread, it
    // would otherwise inherit an open mask, and a SIGTERM delivered to it would end the process
    // unhandled.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([pid] { (void)waitForExit(pid); }).detach();
    // A thread copies its creator's mask when it is made, so the caller's mask can be restored
    // right away.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Blocks until the child ends. The pid must be a child of this process that has not been collected
// yet, otherwise waitpid fails and its error is returned.
std::expected<int, std::error_code> waitForExit(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention for death by signal: SIGTERM is 15, so the result is 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::expected<int, std::error_code> run(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const SpawnOptions& options) {
    auto pid = spawn(executable, arguments, options);
    if (!pid) return std::unexpected(pid.error());
    return waitForExit(*pid);
}

// Signal 0 only checks that the target exists. EPERM also proves existence, since the process is
// there but belongs to someone else. A zombie still counts as alive. Zero and negative numbers are
// refused because kill would read them as process groups.
bool isAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

pid_t currentPid() { return ::getpid(); }

void setArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    std::lock_guard lock(gArgsMutex);
    gArgs = std::move(args);
}

std::vector<std::string> arguments() {
    {
        std::lock_guard lock(gArgsMutex);
        // Returns a copy made under the lock, so a later setArguments cannot disturb the caller.
        if (gArgs) return *gArgs;
    }
    return readProcCmdline();
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

uid_t currentUser() { return ::getuid(); }

// Parses options, one absolute bundle path, then optionally "--args" and the program's own
// arguments. For "--env A=1 /x/Foo.app --args -v", the program in /x/Foo.app starts with A=1 and
// the argument "-v". Returns 0 once the program has started, without waiting for its exit code,
// and 1 for bad input or a failed start.
int openBundle(const std::vector<std::string>& arguments) {
    std::map<std::string, std::optional<std::string>> environment;
    std::optional<std::filesystem::path> bundlePath;
    std::vector<std::string> passed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& item = arguments[i];
        // After the path only "--args" may follow; everything behind it is passed on unparsed,
        // even items that look like options.
        if (bundlePath) {
            if (item != "--args") return 1;
            passed.assign(arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
            break;
        }
        if (item == "--env") {
            if (i + 1 >= arguments.size()) return 1;
            const auto& assignment = arguments[++i];
            const auto eq = assignment.find('=');
            // "A=" is accepted and sets an empty value; "A" and "=1" are refused.
            if (eq == std::string::npos || eq == 0) return 1;
            environment[assignment.substr(0, eq)] = assignment.substr(eq + 1);
        } else if (item == "-n") {
            // Every open starts a new instance here.
        } else if (item.starts_with("/")) {
            bundlePath = std::filesystem::path(item);
        } else {
            return 1;
        }
    }
    if (!bundlePath) return 1;
    auto bundle = Bundle::at(*bundlePath);
    if (!bundle) return 1;
    auto name = bundle->infoString("CFBundleExecutable");
    // One file name inside Contents/MacOS: a value that climbs out of the bundle is refused.
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) return 1;
    const auto executable = *bundlePath / "Contents/MacOS" / *name;
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), passed.begin(), passed.end());
    SpawnOptions options;
    options.environment = std::move(environment);
    options.newSession = true;
    auto pid = spawn(executable, argv, options);
    if (!pid) return 1;
    // The started app is not this process's to wait for; a thread reaps it so it leaves no zombie.
    std::thread([p = *pid] { (void)waitForExit(p); }).detach();
    return 0;
}

std::expected<int, std::error_code> launch(const std::filesystem::path& launcher, const std::vector<std::string>& arguments) {
    // The opener is handled inside this process. Its failures arrive as the value 1, not as an
    // error code; any other launcher is run to its end and its exit code returned.
    if (launcher == bundleOpener) return openBundle(arguments);
    std::vector<std::string> argv{launcher.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(launcher, argv);
}

// Ties the object to one process, so that a later reuse of the number cannot redirect its calls to
// a stranger. ESRCH means the process is already gone; other failures fall back to the plain pid,
// marked by a handle of -1, which lacks that protection.
std::optional<Pinned> Pinned::open(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return std::nullopt;
        // Without process handles the identifier alone has to do.
        if (!Process::isAlive(pid)) return std::nullopt;
        return Pinned(pid, -1);
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Pinned(pid, fd);
}

// The source is left with -1, so only one object closes the handle.
Pinned::Pinned(Pinned&& other) noexcept : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

Pinned& Pinned::operator=(Pinned&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        pid_ = other.pid_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Pinned::~Pinned() {
    if (fd_ >= 0) ::close(fd_);
}

bool Pinned::isAlive() const {
    if (fd_ < 0) return Process::isAlive(pid_);
    // The handle becomes readable once the process has exited.
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    // With a timeout of 0 poll answers at once: 0 means not readable, hence still running. An
    // exited child that is not yet reaped counts as dead here, unlike in the pid check.
    return rc == 0;
}

bool Pinned::signal(int sig) const {
    if (fd_ < 0) return ::kill(pid_, sig) == 0;
    return ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0;
}

std::optional<std::filesystem::path> executableOf(pid_t pid) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<uid_t> ownerOf(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

namespace {
// The kernel's "btime" line holds the boot time in seconds since the epoch. Only the first word of
// each line is examined; the rest is skipped.
std::optional<long long> bootTimeSeconds() {
    std::ifstream in("/proc/stat");
    std::string key;
    long long value = 0;
    while (in >> key) {
        if (key == "btime" && (in >> value)) return value;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: the start in clock ticks after boot. The command name (field 2)
// may hold spaces and parentheses, so the fields are counted after its last ")".
std::optional<unsigned long long> startTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // The first word after the parenthesis is field 3, the state, so counting starts there.
    for (int index = 3; rest >> field; ++index) {
        if (index == 22) {
            try {
                return std::stoull(field);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> launchDate(pid_t pid) {
    const auto boot = bootTimeSeconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    auto start = startTicks(pid);
    if (!start || !boot || ticks <= 0) return std::nullopt;
    // With boot at 1000, a start of 250 ticks and 100 ticks per second, the result is 1002.5
    // seconds after the epoch.
    const double seconds = double(*boot) + double(*start) / double(ticks);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// Finds the current user's processes whose executable lies in a bundle's Contents/MacOS directory.
// Processes may exit during the scan, so every lookup can fail and then drops just that entry.
std::vector<RunningApplication> runningApplications() {
    std::vector<RunningApplication> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = 0;
        try {
            pid = pid_t(std::stol(name));
        } catch (...) {
            continue;
        }
        // If the process has vanished, ownerOf is empty, which compares unequal to any user and
        // skips it.
        if (ownerOf(pid) != currentUser()) continue;
        auto exe = executableOf(pid);
        if (!exe) continue;
        const auto macos = exe->parent_path();
        if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") continue;
        // /opt/Foo.app/Contents/MacOS/Foo leads to /opt/Foo.app.
        const auto bundlePath = macos.parent_path().parent_path();
        auto bundle = Bundle::at(bundlePath);
        if (!bundle) continue;
        RunningApplication app;
        app.pid = pid;
        // A bundle without an identifier is still listed, with an empty string in its place.
        app.bundleIdentifier = bundle->identifier().value_or("");
        app.bundleURL = bundlePath;
        app.executable = *exe;
        app.launchDate = launchDate(pid);
        out.push_back(std::move(app));
    }
    return out;
}

}  // namespace platform::Process
