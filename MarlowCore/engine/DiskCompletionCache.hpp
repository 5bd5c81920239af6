#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/engine/CacheSealer.hpp"
#include "MarlowCore/engine/CompletionResult.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform {
class TaskRunner;
}

namespace marlow::engine {

// Completions and proactive replies kept across launches: one file per cache key in the user's
// caches folder (install scope, then `subdir`), each holding one sealed JSON entry. Without a
// sealer nothing is read or written. Entries expire by age; in production a purge at construction
// removes files that are too old or no longer open.
class DiskCompletionCache {
public:
    using SealerSource = std::function<std::optional<CacheSealer>()>;

    struct Options {
        // Where the start-up purge runs; a background sequence of its own when not given.
        std::shared_ptr<platform::TaskRunner> purgeRunner;
        // The sealer used when none is given to the cache; CacheSealer::shared() when not set.
        SealerSource sharedSealer;
    };

    // Creates the folder (a failure is ignored) and, only when the environment is "prod",
    // schedules one purge of it.
    DiskCompletionCache(std::string_view subdir, int maxAgeDays, std::optional<CacheSealer> sealer,
                        std::shared_ptr<const platform::Clock> clock, Options options);
    DiskCompletionCache(std::string_view subdir, int maxAgeDays, std::optional<CacheSealer> sealer,
                        std::shared_ptr<const platform::Clock> clock)
        : DiskCompletionCache(subdir, maxAgeDays, std::move(sealer), std::move(clock), Options{}) {}

    // The stored result, or nothing. A file that does not open or does not hold an entry is
    // deleted; an entry older than the limit is a miss left for the purge.
    std::optional<CompletionResult> get(std::string_view key) const;
    // Seals and writes the entry atomically; failures leave the earlier file as it was.
    void set(std::string_view key, const CompletionResult& value) const;

    const std::filesystem::path& dir() const { return dir_; }
    platform::Seconds maxAge() const { return maxAge_; }

    // Only 64 lower-case hexadecimal digits name an entry: any other key is a miss and writes
    // nothing, so no key reaches outside the folder.
    static bool isValidKey(std::string_view key);
    // The start-up sweep: deletes files created before `now - maxAge`, and, with a sealer, files
    // that do not open. Entries are not decoded.
    static void purge(const std::filesystem::path& dir, platform::Seconds maxAge,
                      const std::optional<CacheSealer>& sealer, platform::WallTime now);
    // A file's creation (birth) time where the file system keeps one, else its modification time.
    static std::optional<platform::WallTime> creationDate(const std::filesystem::path& file);

private:
    std::optional<CacheSealer> sealer() const;

    std::filesystem::path dir_;
    platform::Seconds maxAge_;
    std::optional<CacheSealer> injectedSealer_;
    SealerSource sharedSealer_;
    std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace marlow::engine
