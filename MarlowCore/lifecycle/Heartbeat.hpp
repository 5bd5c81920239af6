#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class TaskRunner;
}

namespace marlow::lifecycle {

// The app's side of the liveness check: a thread of its own rewrites the beat file every 2 s with
// the time it writes and the time the main runner last answered it, so that the crash watch can
// tell a stuck process and a stuck main thread from a live app.
class Heartbeat : public std::enable_shared_from_this<Heartbeat> {
public:
    static constexpr double interval = 2.0;
    using Uptime = std::function<std::int64_t()>;

    // "marlow-beat-<pid>" in `folder`, by default the private folder of the crash watch.
    static std::filesystem::path path(std::int32_t pid);
    static std::filesystem::path path(std::int32_t pid, const std::filesystem::path& folder);
    // Whole milliseconds of the monotonic clock (it stands still while the machine sleeps).
    static std::int64_t uptimeNow();

    // Creates the beat file empty (0600, replacing any file there) and keeps it open; none when it
    // cannot be opened. Acknowledgements are asked of `mainRunner`.
    static std::shared_ptr<Heartbeat> create(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner);
    static std::shared_ptr<Heartbeat> create(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner,
                                             const std::filesystem::path& file, Uptime uptime = uptimeNow);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Starts the thread; its first cycle runs at once. Once only.
    void start();
    // Ends the heartbeat and deletes the beat file; nothing is written afterwards.
    void stop();
    // One cycle: asks the main runner for an acknowledgement and writes the record.
    void tick();

    const std::filesystem::path& file() const { return file_; }

    // Deletes "marlow-beat-<pid>" files of processes that are gone (default folder: the private one).
    static void sweepOrphans(const std::optional<std::filesystem::path>& folder,
                             const std::function<bool(std::int32_t)>& isAlive);

private:
    struct Waker;
    Heartbeat(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner, std::filesystem::path file, int fd,
              Uptime uptime);

    const std::int32_t pid_;
    const std::shared_ptr<platform::TaskRunner> mainRunner_;
    const std::filesystem::path file_;
    const Uptime uptime_;
    const std::shared_ptr<Waker> waker_;
    std::mutex mutex_;
    int fd_ = -1;
    bool cancelled_ = false;
    bool started_ = false;
    std::int64_t mainAck_ = 0;
};

}  // namespace marlow::lifecycle
