/*
 * Looks for an installed xdg-open, starts it with the URL and leaves the wait for its exit to a
 * detached thread, so the caller is not held up.
 */
#include "platform/linux/DesktopHandler.hpp"

#include <filesystem>
#include <thread>

#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"

namespace platform::DesktopHandler {

namespace {
const Log& log() {
    static const Log instance("workspace");
    return instance;
}
}  // namespace

bool open(const URL& url) {
    std::filesystem::path tool;
    // The first path that exists wins, so a copy in /usr/bin hides one in /usr/local/bin; PATH is
    // not searched.
    for (const char* candidate : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"}) {
        if (std::filesystem::exists(candidate)) {
            tool = candidate;
            break;
        }
    }
    if (tool.empty()) {
        log().error("workspace: open failed — %{public}s", "xdg-open is not installed");
        return false;
    }
    auto pid = Process::spawn(tool, {tool.string(), url.string()});
    if (!pid) {
        log().error("workspace: open failed — %{public}s", pid.error().message());
        return false;
    }
    // Reap the helper when it ends so it leaves no zombie behind.
    std::thread([p = *pid] { (void)Process::waitForExit(p); }).detach();
    // The helper's exit status is discarded, so true is returned even if it later fails to open
    // the URL.
    return true;
}

}  // namespace platform::DesktopHandler
