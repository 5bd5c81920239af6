#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Clock.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::context {

// The user's own handle per application or site ("host:" or "bundle:" and the lower-cased host or
// bundle identifier), as the readers saw it. Shared and lock-guarded; kept in the user defaults.
class SignedInIdentityStore {
public:
    struct Identity {
        std::string handle;
        platform::WallTime seenAt;
        bool operator==(const Identity&) const = default;
    };
    static constexpr const char* defaultsKey = "com.marlow.settings.signedInIdentities";

    // The process-wide instance: the one the app installed at start.
    static SignedInIdentityStore& shared();
    static void install(std::shared_ptr<SignedInIdentityStore> instance);
    explicit SignedInIdentityStore(platform::UserDefaults& defaults);

    std::map<std::string, Identity> entries() const;
    // Forgets every identity and persists the empty map.
    void clear();

private:
    void persistLocked();

    platform::UserDefaults& defaults_;
    mutable std::mutex mutex_;
    std::map<std::string, Identity> entries_;
};

}  // namespace marlow::context
