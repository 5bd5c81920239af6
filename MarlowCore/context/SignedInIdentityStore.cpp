#include "MarlowCore/context/SignedInIdentityStore.hpp"

#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace Json = platform::Json;

SignedInIdentityStore& SignedInIdentityStore::shared() {
    static SignedInIdentityStore store(platform::UserDefaults::standard());
    return store;
}

SignedInIdentityStore::SignedInIdentityStore(platform::UserDefaults& defaults) : defaults_(defaults) {}

std::map<std::string, SignedInIdentityStore::Identity> SignedInIdentityStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void SignedInIdentityStore::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    persistLocked();
}

void SignedInIdentityStore::persistLocked() {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [scope, identity] : entries_) {
        nlohmann::json entry = nlohmann::json::object();
        Json::put(entry, "handle", identity.handle);
        Json::put(entry, "seenAt", identity.seenAt);
        object[scope] = std::move(entry);
    }
    std::string text = Json::dump(object);
    defaults_.set(defaultsKey, platform::PropertyValue(platform::PropertyValue::Data(text.begin(), text.end())));
}
