#include "MarlowCore/context/SignedInIdentityStore.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "platform/foundation/JsonCoding.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::context {

namespace Json = platform::Json;

namespace {
SharedInstance<SignedInIdentityStore> gShared("SignedInIdentityStore::shared");
}  // namespace

SignedInIdentityStore& SignedInIdentityStore::shared() { return gShared.get(); }

void SignedInIdentityStore::install(std::shared_ptr<SignedInIdentityStore> instance) { gShared.install(std::move(instance)); }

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

}  // namespace marlow::context
