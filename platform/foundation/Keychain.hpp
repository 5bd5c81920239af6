#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PropertyValue.hpp"

// Generic passwords by service and account, queried with attribute dictionaries and answered with
// the keychain's status codes. On this machine every item is one 0600 file in a 0700 folder.
namespace platform::Keychain {

using Status = std::int32_t;
inline constexpr Status success = 0;
inline constexpr Status itemNotFound = -25300;
inline constexpr Status duplicateItem = -25299;
// The build lacks the entitlement that the data-protection keychain requires.
inline constexpr Status missingEntitlement = -34018;
inline constexpr Status badParameter = -50;
inline constexpr Status ioError = -36;
inline constexpr Status decodeError = -26275;

// Attribute and option keys.
namespace Key {
inline constexpr const char* itemClass = "class";
inline constexpr const char* service = "svce";
inline constexpr const char* account = "acct";
inline constexpr const char* accessible = "pdmn";
inline constexpr const char* valueData = "v_Data";
inline constexpr const char* returnData = "r_Data";
inline constexpr const char* matchLimit = "m_Limit";
inline constexpr const char* useDataProtectionKeychain = "nleg";
}  // namespace Key

namespace Value {
inline constexpr const char* classGenericPassword = "genp";
inline constexpr const char* matchLimitOne = "m_LimitOne";
inline constexpr const char* matchLimitAll = "m_LimitAll";
inline constexpr const char* accessibleWhenUnlockedThisDeviceOnly = "akpu";
}  // namespace Value

using Query = PropertyValue::Dictionary;

class Store {
public:
    // `folder` holds the items; without one, the standard folder under Application Support is used
    // (looked up at each call). A store that is not `entitled` refuses data-protection requests
    // with missingEntitlement, as an unsigned build is refused on the platform.
    explicit Store(std::optional<std::filesystem::path> folder = std::nullopt, bool entitled = true);
    // The store of this user.
    static Store& system();

    // With Key::returnData true the result is the item's data (Value::matchLimitOne, the default)
    // or an array of data (Value::matchLimitAll).
    Status copyMatching(const Query& query, std::optional<PropertyValue>* result) const;
    // Needs Key::itemClass; an item with the same class, service and account gives duplicateItem.
    Status add(const Query& attributes, std::optional<PropertyValue>* result);
    // Replaces the data and accessibility of every matching item; each item is rewritten atomically.
    Status update(const Query& query, const Query& changes);
    Status deleteItems(const Query& query);

    std::filesystem::path folder() const;

private:
    std::optional<std::filesystem::path> folder_;
    bool entitled_;
    mutable std::mutex mutex_;
};

}  // namespace platform::Keychain
