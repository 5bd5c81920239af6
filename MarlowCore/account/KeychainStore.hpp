#pragma once
#include <functional>
#include <optional>
#include <string>

#include "MarlowCore/account/TokenStore.hpp"
#include "platform/foundation/Keychain.hpp"

namespace marlow::account {

// The seam to the system keychain; any other implementation can stand in for it.
struct KeychainAPI {
    using Query = platform::Keychain::Query;
    using Status = platform::Keychain::Status;

    std::function<Status(const Query& query, std::optional<platform::PropertyValue>* result)> copy;
    std::function<Status(const Query& attributes, std::optional<platform::PropertyValue>* result)> add;
    std::function<Status(const Query& query)> remove;
    // Replaces the attributes of the matching items in place.
    std::function<Status(const Query& query, const Query& changes)> update;

    static KeychainAPI system();
};

// The refresh token as one generic password (account "refreshToken") of the data-protection
// keychain, readable only while the device is unlocked and never leaving this device.
class KeychainStore final : public TokenStore {
public:
    static constexpr const char* account = "refreshToken";

    KeychainStore(std::string service, KeychainAPI api);

    // Adds the item, or when one exists replaces its data in place: the stored token is never
    // removed before the new one is written, so a failed save keeps it.
    bool save(const std::string& token) override;
    TokenRead read() const override;
    void clear() override;

    const std::string& service() const { return service_; }
    KeychainAPI::Query baseQuery() const;

private:
    std::string service_;
    KeychainAPI api_;
};

}  // namespace marlow::account
