#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::context {

// The user's own handle per application or site, as the readers saw it on screen, so that the user
// resolver counts it as one of the user's handles. Shared and lock-guarded; written through to the
// user defaults; an entry expires 30 days after it was last recorded.
class SignedInIdentityStore {
public:
    struct Entry {
        std::string handle;          // trimmed, never empty
        platform::WallTime updatedAt;  // when it was last recorded
        bool operator==(const Entry&) const = default;
    };
    using Now = std::function<platform::WallTime()>;

    static constexpr const char* defaultsKey = "com.marlow.settings.signedInIdentities";
    static constexpr std::int64_t maxAgeSeconds = 2'592'000;

    // The process-wide instance: the one the app installed at start.
    static SignedInIdentityStore& shared();
    static void install(std::shared_ptr<SignedInIdentityStore> instance);

    // A store over these user defaults and this clock (the system clock by default); loads the
    // persisted entries at once.
    explicit SignedInIdentityStore(platform::UserDefaults& defaults, Now now = nullptr);

    // "host:" and the lower-cased host without one leading "www." (the host wins), or "bundle:" and
    // the lower-cased bundle identifier; nothing without either.
    static std::optional<std::string> scope(std::optional<std::string_view> bundleID, std::optional<std::string_view> host);

    // Stores the trimmed handle under the scope with the current date; a missing or blank handle
    // changes nothing.
    void record(std::optional<std::string_view> handle, std::optional<std::string_view> scope);
    // The stored handle; an entry 30 days old or older is removed instead.
    std::optional<std::string> handle(std::optional<std::string_view> scope);
    // Forgets every identity and persists the empty map.
    void clear();

    std::map<std::string, Entry> entries() const;

private:
    // The persisted entries; a member that does not decode is dropped and counted, the rest kept.
    static std::map<std::string, Entry, std::less<>> load(const platform::UserDefaults& defaults);
    void persistLocked();

    platform::UserDefaults& defaults_;
    Now now_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace marlow::context
