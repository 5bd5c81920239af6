#include "MarlowCore/lifecycle/CrashReportProbe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle {

namespace CrashReportProbe {

using json = nlohmann::json;

std::string defaultDirectory() { return (platform::Folders::home() / "Library/Logs/DiagnosticReports").string(); }

namespace {

// Prepared at install, read by the signal handler: no allocation or formatting happens there.
struct PreparedReport {
    char folders[4][1024] = {};  // the folder and its missing ancestors, outermost first
    int folderCount = 0;
    char path[1024] = {};
    char head[1024] = {};  // the header line and the body up to the signal number
    std::size_t headLength = 0;
};
PreparedReport gReport;
volatile sig_atomic_t gReportReady = 0;

// A stack overflow leaves no stack for the handler: it runs on a stack of its own, for the calling
// thread (the main thread, at start). Sized for the handler and the sanitizers' instrumentation of
// it; mapped rather than static, because a sanitizer unmaps a thread's alternate stack as the
// thread ends. Never freed here: a handler may run at any time.
constexpr std::size_t kAlternateStackSize = 256 * 1024;

void installAlternateStack() {
    static void* stackMemory = [] {
        void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }();
    if (!stackMemory) return;
    stack_t stack{};
    stack.ss_sp = stackMemory;
    stack.ss_size = kAlternateStackSize;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
}

void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= std::size_t(n);
    }
}

void writeCrashReport(int signal) {
    const int savedErrno = errno;
    if (gReportReady) {
        gReportReady = 0;  // one report per process, also when a second signal arrives
        for (int i = 0; i < gReport.folderCount; ++i) ::mkdir(gReport.folders[i], 0700);
        int fd = ::open(gReport.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, gReport.head, gReport.headLength);
            char digits[12];
            int n = 0;
            for (unsigned v = unsigned(signal); n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
            char number[12];
            for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
            writeAll(fd, number, std::size_t(n));
            writeAll(fd, "}}\n", 3);
            ::close(fd);
        }
    }
    errno = savedErrno;
    // The handler was installed to run once: the signal now takes its default course.
    ::raise(signal);
}

bool copyInto(char* target, std::size_t capacity, const std::string& text) {
    if (text.size() + 1 > capacity) return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void installWriter(const std::string& bundleID, std::int32_t pid) { installWriter(bundleID, pid, defaultDirectory()); }

void installWriter(const std::string& bundleID, std::int32_t pid, const std::string& directory) {
    gReportReady = 0;
    PreparedReport report;
    // The folder and its three nearest ancestors ("Library/Logs/DiagnosticReports" in a home);
    // creating one that exists does no harm.
    std::vector<std::filesystem::path> chain;
    for (std::filesystem::path p = directory; chain.size() < 4 && !p.empty() && p != p.root_path(); p = p.parent_path())
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (copyInto(report.folders[report.folderCount], sizeof report.folders[0], it->string())) ++report.folderCount;
    const auto when = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto name = "Marlow-" + std::to_string(pid) + "-" + std::to_string(when) + ".ips";
    const std::string head = json{{"bundleID", bundleID}, {"bug_type", "309"}}.dump() + "\n{\"pid\":" + std::to_string(pid) +
                             ",\"exception\":{\"signal\":";
    if (!copyInto(report.path, sizeof report.path, (std::filesystem::path(directory) / name).string()) ||
        !copyInto(report.head, sizeof report.head, head))
        return;
    report.headLength = head.size();
    gReport = report;
    gReportReady = 1;
    struct sigaction action {};
    action.sa_handler = writeCrashReport;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    installAlternateStack();
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

bool isReport(std::string_view contents, std::int32_t pid, std::string_view bundleID) {
    if (bundleID.empty()) return false;
    auto lf = contents.find('\n');
    if (lf == std::string_view::npos) return false;
    json header = json::parse(contents.substr(0, lf), nullptr, false);
    if (header.is_discarded() || !header.is_object()) return false;
    auto b = header.find("bundleID");
    if (b == header.end() || !b->is_string() || b->get<std::string>() != bundleID) return false;
    auto t = header.find("bug_type");
    if (t == header.end() || !t->is_string() || t->get<std::string>() != "309") return false;
    json body = json::parse(contents.substr(lf + 1), nullptr, false);
    if (body.is_discarded() || !body.is_object()) return false;
    auto p = body.find("pid");
    if (p == body.end() || !p->is_number_integer()) return false;
    if (p->is_number_unsigned()) {
        auto u = p->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT32_MAX) || static_cast<std::int32_t>(u) != pid) return false;
    } else {
        auto i = p->get<std::int64_t>();
        if (i < INT32_MIN || i > INT32_MAX || static_cast<std::int32_t>(i) != pid) return false;
    }
    auto e = body.find("exception");
    return e != body.end() && e->is_object();
}

std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan, std::set<std::string>& skipping) {
    auto names = platform::Files::listDirectory(directory);
    if (!names) return std::nullopt;
    for (const auto& name : *names) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ips") != 0) continue;
        if (skipping.contains(name)) continue;
        const auto path = std::filesystem::path(directory) / name;
        if (auto modified = platform::Files::modificationDate(path); modified && *modified < newerThan) continue;
        auto text = platform::Files::read(path);
        if (!text || !platform::Text::isValidUTF8(*text)) continue;  // tried again next time
        if (isReport(*text, pid, bundleID)) return true;
        skipping.insert(name);
    }
    return false;
}

std::optional<bool> hasReport(const std::string& directory, std::int32_t pid, const std::string& bundleID,
                              platform::WallTime newerThan) {
    std::set<std::string> skipping;
    return hasReport(directory, pid, bundleID, newerThan, skipping);
}

}  // namespace CrashReportProbe

}  // namespace marlow::lifecycle
