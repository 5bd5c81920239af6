// The machine as the supervisors see it.
#include <thread>

#include "MarlowCore/lifecycle/CrashReportProbe.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/Supervisor.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Process.hpp"

namespace marlow::lifecycle::Supervisor {

namespace {

// Lets a supervisor watch and signal one process through the handle that was pinned when watching
// began, without looking the pid up again. It owns that handle for its whole life.
class PinnedProcess final : public WatchedProcess {
public:
    explicit PinnedProcess(platform::Process::Pinned pinned) : pinned_(std::move(pinned)) {}
    bool isAlive() const override { return pinned_.isAlive(); }
    // The result is dropped, so a caller learns whether the process has ended from isAlive, not
    // from here.
    void signal(int signal) const override { (void)pinned_.signal(signal); }

private:
    platform::Process::Pinned pinned_;
};

class LiveHost final : public Host {
public:
    bool isAlive(std::int32_t pid) override { return platform::Process::isAlive(pid); }
    std::unique_ptr<WatchedProcess> watch(std::int32_t pid) override {
        auto pinned = platform::Process::Pinned::open(pid);
        // Null means the process could not be pinned, so callers must test the result before using
        // it.
        if (!pinned) return nullptr;
        return std::make_unique<PinnedProcess>(std::move(*pinned));
    }
    std::string psSnapshot() override { return Supervisor::psSnapshot(); }
    std::int32_t ownPid() override { return platform::Process::currentPid(); }
    void launch(const std::string& launcher, const std::vector<std::string>& arguments) override {
        // The qualified name reaches the free function; a plain launch would find this member and
        // call itself without end. psSnapshot above is qualified for the same reason.
        Supervisor::launch(launcher, arguments);
    }
    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
    std::int64_t uptimeMilliseconds() override { return Heartbeat::uptimeNow(); }
    std::int64_t wallSeconds() override { return std::int64_t(::time(nullptr)); }
    std::optional<std::string> bundleIdentifier() override { return platform::Bundle::main().identifier(); }
    std::optional<bool> hasCrashReport(const std::string& folder, std::int32_t pid, const std::string& bundleID,
                                       std::int64_t newerThan, std::set<std::string>& seen) override {
        // newerThan is in whole seconds, the unit wallSeconds returns, and is converted to a time
        // point here.
        return CrashReportProbe::hasReport(folder, pid, bundleID,
                                           platform::WallTime(std::chrono::seconds(newerThan)), seen);
    }
    std::filesystem::path executablePath() override {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(platform::Process::executablePath(), ec);
        // Links are resolved to the real file; if that fails the path is empty and nothing is
        // thrown.
        return ec ? std::filesystem::path() : resolved;
    }
    std::filesystem::path temporaryFolder() override { return platform::Folders::privateTemporary(); }
};

}  // namespace

Host& Host::live() {
    // Built on the first call and shared from then on; callers get a reference and must not delete
    // it.
    static LiveHost host;
    return host;
}

}  // namespace marlow::lifecycle::Supervisor
