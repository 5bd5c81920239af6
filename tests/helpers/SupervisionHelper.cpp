// A small program the supervision tests run as a real process:
//   beat <folder>            keeps a heartbeat in <folder> with its main queue answering
//   block <folder>           the same with its main thread blocked
//   crash <reports folder>   dies of SIGSEGV after writing its crash report
//   overflow <reports folder> overflows its main thread's stack after installing the report writer
//   quit <flag>              writes the flag file and exits 0
// Every mode but crash and quit runs until it is signalled.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "platform/foundation/Runners.hpp"

using namespace marlow::lifecycle;

namespace {
// Deep enough to overflow any stack: each frame keeps a buffer the compiler cannot drop and calls
// on after using it, so the recursion is never turned into a loop.
int descend(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    return descend(depth + 1) + frame[0];
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const auto pid = std::int32_t(::getpid());
    if (mode == "crash") {
        CrashReportProbe::installWriter("com.marlow.Marlow", pid, path);
        ::raise(SIGSEGV);
        return 3;
    }
    if (mode == "overflow") {
        CrashReportProbe::installWriter("com.marlow.Marlow", pid, path);
        return descend(0) == 0 ? 3 : 6;
    }
    if (mode == "quit") return CrashWatchFiles::touch(path) ? 0 : 4;
    if (mode != "beat" && mode != "block") return 2;
    auto main = platform::MainQueue::shared();
    auto heartbeat = Heartbeat::create(pid, main, Heartbeat::path(pid, path));
    if (!heartbeat) return 5;
    heartbeat->start();
    if (mode == "block") {
        for (;;) ::pause();
    }
    main->run();
    return 0;
}
