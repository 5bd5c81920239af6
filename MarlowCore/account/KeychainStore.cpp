/*
 * Keeps the refresh token as one keychain item and sorts keychain status codes into the outcomes
 * callers act on. Saving, reading and clearing all start from baseQuery, so they address the same
 * item, and they reach the keychain only through the functions in api_. No token is cached in the
 * object: a read asks the keychain each time.
 */
#include "MarlowCore/account/KeychainStore.hpp"

#include "MarlowCore/account/AccountLog.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::account {

namespace Keychain = platform::Keychain;
using platform::PropertyValue;

KeychainAPI KeychainAPI::system() {
    KeychainAPI api;
    api.copy = [](const Query& q, std::optional<PropertyValue>* result) {
        return Keychain::Store::system().copyMatching(q, result);
    };
    api.add = [](const Query& q, std::optional<PropertyValue>* result) { return Keychain::Store::system().add(q, result); };
    api.remove = [](const Query& q) { return Keychain::Store::system().deleteItems(q); };
    api.update = [](const Query& q, const Query& changes) { return Keychain::Store::system().update(q, changes); };
    return api;
}

KeychainStore::KeychainStore(std::string service, KeychainAPI api) : service_(std::move(service)), api_(std::move(api)) {}

// These attributes identify the item. Changing one, or the service name, makes an already stored
// token unreachable.
KeychainAPI::Query KeychainStore::baseQuery() const {
    return {{Keychain::Key::itemClass, Keychain::Value::classGenericPassword},
            {Keychain::Key::service, service_},
            {Keychain::Key::account, account},
            {Keychain::Key::useDataProtectionKeychain, true}};
}

bool KeychainStore::save(const std::string& token) {
    const PropertyValue data(PropertyValue::Data(token.begin(), token.end()));
    KeychainAPI::Query attributes = baseQuery();
    attributes[Keychain::Key::valueData] = data;
    attributes[Keychain::Key::accessible] = Keychain::Value::accessibleWhenUnlockedThisDeviceOnly;
    // Adding comes first and a duplicate turns into an update, so no separate existence check is
    // needed.
    Keychain::Status status = api_.add(attributes, nullptr);
    if (status == Keychain::duplicateItem) {
        // The query carries identity alone and the new data goes in the changes. Accessibility is
        // written again so that an item stored under another setting takes this one.
        status = api_.update(baseQuery(), {{Keychain::Key::valueData, data},
                                           {Keychain::Key::accessible, Keychain::Value::accessibleWhenUnlockedThisDeviceOnly}});
    }
    if (status == Keychain::success) return true;
    if (status == Keychain::missingEntitlement) {
        authLog().error("keychain save refused: this build has no keychain-access-groups entitlement, so the session cannot persist");
    } else {
        authLog().error("keychain save failed (OSStatus %{public}d)", status);
    }
    return false;
}

TokenRead KeychainStore::read() const {
    KeychainAPI::Query query = baseQuery();
    query[Keychain::Key::returnData] = true;
    query[Keychain::Key::matchLimit] = Keychain::Value::matchLimitOne;
    std::optional<PropertyValue> result;
    const Keychain::Status status = api_.copy(query, &result);
    // Only this status proves that there is no token. Other failures, such as a locked device,
    // must not look like a signed-out user.
    if (status == Keychain::itemNotFound) return TokenRead::absent();
    if (status != Keychain::success) {
        authLog().error("keychain read failed (OSStatus %{public}d); treating the session as unread, not absent", status);
        return TokenRead::unavailable();
    }
    // Success without a data value also counts as unreadable, as do bytes that are not UTF-8.
    const PropertyValue::Data* data = result ? result->dataValue() : nullptr;
    if (!data) return TokenRead::unavailable();
    std::string text(data->begin(), data->end());
    if (!platform::Text::isValidUTF8(text)) return TokenRead::unavailable();
    return TokenRead::token(std::move(text));
}

// Nothing to delete is as good as deleted, so the status is dropped.
void KeychainStore::clear() { (void)api_.remove(baseQuery()); }

}  // namespace marlow::account
