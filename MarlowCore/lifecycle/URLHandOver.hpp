#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::lifecycle {

// How a copy that stands down gives its app URLs to the running copy: the running copy listens on
// a Unix socket named after its process in the user's private run-time folder (0700), and accepts
// only connections of its own user. The sender checks the listener's user the same way.
namespace URLHandOver {

// At most this many URLs of at most this many bytes each travel in one hand-over.
inline constexpr std::size_t maxURLs = 64;
inline constexpr std::size_t maxURLBytes = 8192;

// "handover-<pid>.sock" in `folder`.
std::filesystem::path socketPath(const std::filesystem::path& folder, std::int32_t pid);
// The same in platform::Folders::privateTemporary().
std::filesystem::path socketPath(std::int32_t pid);
// Creates the folder (0700) when missing; false unless it is a real folder of this user that
// nobody else can enter.
bool preparePrivateFolder(const std::filesystem::path& folder);

// Listens at a socket path until destroyed (which removes the socket file). Received URLs are
// posted to `runner` in the order they came.
class Receiver {
public:
    using Handler = std::function<void(std::vector<std::string>)>;
    // None when the folder is not private or the socket cannot be made.
    static std::unique_ptr<Receiver> listen(const std::filesystem::path& socket, std::shared_ptr<platform::TaskRunner> runner,
                                            Handler handler);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    const std::filesystem::path& path() const { return path_; }

    struct Private {};
    Receiver(Private, std::filesystem::path path, int listenFd, int stopFd);

private:
    std::filesystem::path path_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    friend struct ReceiverStart;
};

// While the running copy does not listen yet (it may still be settling its own role), the sender
// tries again every `interval` until `window` has passed on the reply runner's clock.
struct Retry {
    platform::Seconds interval{0.1};
    platform::Seconds window{2.5};
};

// Sends the URLs to the copy listening at `socket`, each attempt on `worker` (a worker of its own
// when none is given); `completion` runs on `replyRunner` exactly once, with the failure's
// description when the listener is still missing after the retries, is another user's, or has
// not confirmed within `timeout`.
void send(const std::filesystem::path& socket, std::vector<std::string> urls, std::shared_ptr<platform::TaskRunner> replyRunner,
          platform::Seconds timeout, std::function<void(std::expected<void, std::string>)> completion, Retry retry = {},
          std::shared_ptr<platform::TaskRunner> worker = nullptr);

// URLs for a copy that does not run yet (the installed copy a self-install relaunches into): kept
// in the private folder, a file of this user alone (0600 from its creation) per signing team of
// the copy that keeps them ("pending-urls", or "pending-urls." and the team), added to what that
// team has kept, within the hand-over's limits (the newest kept). False when nothing could be kept,
// also for a team that is not 1 to 64 letters and digits.
inline constexpr const char* keptFileName = "pending-urls";
std::filesystem::path keptPath(const std::filesystem::path& folder, const std::optional<std::string>& keeperTeam);
bool keepForNextCopy(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                     const std::optional<std::string>& keeperTeam);
// Whether the copy taking kept URLs may have those a copy of this team kept; asked only when such
// URLs are kept.
using MayTakeKept = std::function<bool(const std::optional<std::string>& keeperTeam)>;
// The kept URLs that `mayTake` allows, oldest first within a team, and their files removed; those
// it refuses stay for a later copy, unread. Anything at a kept path but a regular file of this user
// with mode 0600 is not read but removed, and never waited for (a pipe there does not block).
std::vector<std::string> takeKept(const std::filesystem::path& folder, const MayTakeKept& mayTake);

}  // namespace URLHandOver

}  // namespace marlow::lifecycle
