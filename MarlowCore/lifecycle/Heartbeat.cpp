/*
 * A detached thread rewrites one small record per process, stamping the time of the write and the
 * time the main runner last answered. Each cycle posts a request to the runner and writes without
 * waiting for it, so a stuck runner shows as an old answer beside a fresh write time. The mutex
 * guards the descriptor, the flags and that answer, which the thread, the runner and the caller of
 * stop() share. The thread holds the object only during a cycle, so it ends after stop() or once
 * the last owner has let go.
 */
#include "MarlowCore/lifecycle/Heartbeat.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "MarlowCore/lifecycle/CrashWatchFiles.hpp"
#include "MarlowCore/lifecycle/LivenessPolicy.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::lifecycle {

// Lets stop() end the thread's pause early.
struct Heartbeat::Waker {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the mutex and never reset, so a wake that comes before the pause still ends that
    // pause at once.
    bool stopped = false;
    void pause(double seconds) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopped; });
    }
    void wake() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        cv.notify_all();
    }
};

std::filesystem::path Heartbeat::path(std::int32_t pid, const std::filesystem::path& folder) {
    return folder / ("marlow-beat-" + std::to_string(pid));
}

std::filesystem::path Heartbeat::path(std::int32_t pid) { return path(pid, platform::Folders::privateTemporary()); }

std::int64_t Heartbeat::uptimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are cut to whole milliseconds: 12 s and 345,678,901 ns give 12,345.
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::shared_ptr<Heartbeat> Heartbeat::create(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner) {
    auto folder = CrashWatchFiles::privateFolder();
    if (!folder) return nullptr;
    return create(pid, std::move(mainRunner), path(pid, *folder));
}

std::shared_ptr<Heartbeat> Heartbeat::create(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner,
                                             const std::filesystem::path& file, Uptime uptime) {
    // A file of that name is replaced by a fresh empty one; a symbolic link planted there is
    // removed, never followed.
    ::unlink(file.c_str());
    // O_EXCL makes the open fail if the name is taken again after the unlink, so the descriptor
    // belongs to a file created here.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::shared_ptr<Heartbeat>(new Heartbeat(pid, std::move(mainRunner), file, fd, std::move(uptime)));
}

// The first answer time is the time of creation, so a runner that never answers ages from then and
// not from 0. This relies on uptime_ being declared before mainAck_.
Heartbeat::Heartbeat(std::int32_t pid, std::shared_ptr<platform::TaskRunner> mainRunner, std::filesystem::path file,
                     int fd, Uptime uptime)
    : pid_(pid),
      mainRunner_(std::move(mainRunner)),
      file_(std::move(file)),
      uptime_(std::move(uptime)),
      waker_(std::make_shared<Waker>()),
      fd_(fd),
      mainAck_(uptime_()) {}

Heartbeat::~Heartbeat() {
    // Released without stop(): the file stays behind for the sweep, the handle does not.
    if (fd_ >= 0) ::close(fd_);
}

void Heartbeat::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_) return;
        started_ = true;
    }
    // The thread shares the waker separately, so it can sleep without keeping the heartbeat alive.
    std::thread([weak = weak_from_this(), waker = waker_] {
        pthread_setname_np(pthread_self(), "heartbeat");  // at most 15 characters
        for (;;) {
            {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->mutex_);
                    if (self->cancelled_) return;
                }
                self->tick();
            }
            waker->pause(interval);
        }
    }).detach();
}

void Heartbeat::tick() {
    // Read before the post, so the record usually carries the answer to an earlier request. With
    // writes at 10,000 and 12,000 and an answer at 10,001, the second record shows a lag of 1,999
    // ms.
    const std::int64_t writer = uptime_();
    mainRunner_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            const auto now = self->uptime_();
            std::lock_guard lock(self->mutex_);
            self->mainAck_ = now;
        }
    });
    std::lock_guard lock(mutex_);
    // stop() closes the descriptor under this same lock, so no write can reach a number that was
    // closed and given to another file.
    if (cancelled_ || fd_ < 0) return;
    auto record = LivenessPolicy::encode(Beat{pid_, writer, mainAck_});
    if (!record) return;
    // Rewritten in place: the record has a fixed length, so no stale bytes remain.
    (void)::pwrite(fd_, record->data(), record->size(), 0);
}

void Heartbeat::stop() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (fd_ >= 0) {
            ::close(fd_);
            // Keeps the destructor or a second stop() from closing the number again.
            fd_ = -1;
        }
    }
    waker_->wake();
    ::unlink(file_.c_str());
}

void Heartbeat::sweepOrphans(const std::optional<std::filesystem::path>& folder,
                             const std::function<bool(std::int32_t)>& isAlive) {
    const auto where = folder.value_or(platform::Folders::privateTemporary());
    std::error_code ec;
    std::filesystem::directory_iterator it(where, ec);
    if (ec) return;
    constexpr std::string_view prefix = "marlow-beat-";
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        auto pid = platform::Text::decimalInt32(std::string_view(name).substr(prefix.size()));
        // The name marlow-beat-412 gives 412; a name whose rest is not a positive number is left
        // alone.
        if (!pid || *pid <= 0) continue;
        if (!isAlive(*pid)) ::unlink(entry.path().c_str());
    }
}

}  // namespace marlow::lifecycle
