/*
 * Gets an AES-256 key from the keychain, or makes and stores one, and uses it to seal and open
 * byte blocks. make calls loadOrCreateKey, which tries readKey, then storeKey, and gives back no
 * sealer if neither yields a key. The read, add and delete calls build on the same baseQuery, so
 * they address one item. The keychain and the random source are passed in as callables, and a
 * keychain callable that is not set is treated as a failure or a no-op.
 */
#include "MarlowCore/engine/CacheSealer.hpp"

#include <mutex>

#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Log.hpp"

namespace Keychain = platform::Keychain;
using platform::PropertyValue;

namespace marlow::engine {

namespace {
const platform::Log& cacheLog() {
    static const platform::Log instance("cache");
    return instance;
}
}  // namespace

// These four attributes identify the item. Changing one makes an already stored key unfindable,
// and blocks sealed under it can then no longer be opened.
account::KeychainAPI::Query CacheSealer::baseQuery(std::string_view service) {
    return {{Keychain::Key::itemClass, Keychain::Value::classGenericPassword},
            {Keychain::Key::service, std::string(service)},
            {Keychain::Key::account, account},
            {Keychain::Key::useDataProtectionKeychain, true}};
}

std::optional<CacheSealer::Key> CacheSealer::readKey(const account::KeychainAPI& keychain, std::string_view service) {
    if (!keychain.copy) return std::nullopt;
    auto query = baseQuery(service);
    query[Keychain::Key::returnData] = true;
    // Asking for one match makes the keychain answer with the item's data itself rather than a
    // list.
    query[Keychain::Key::matchLimit] = Keychain::Value::matchLimitOne;
    std::optional<PropertyValue> result;
    if (keychain.copy(query, &result) != Keychain::success || !result) return std::nullopt;
    const auto* data = result->dataValue();
    // The size must match before the copy below, because std::copy would write past the fixed-size
    // key if the item held more bytes.
    if (!data || data->size() != Key{}.size()) return std::nullopt;
    Key key{};
    std::copy(data->begin(), data->end(), key.begin());
    return key;
}

account::KeychainAPI::Status CacheSealer::storeKey(const account::KeychainAPI& keychain, std::string_view service, const Key& key) {
    if (!keychain.add) return Keychain::badParameter;
    auto attributes = baseQuery(service);
    attributes[Keychain::Key::valueData] = PropertyValue(PropertyValue::Data(key.begin(), key.end()));
    // Accessibility is set on the add and kept out of baseQuery, so lookups and deletes do not
    // filter on it.
    attributes[Keychain::Key::accessible] = Keychain::Value::accessibleWhenUnlockedThisDeviceOnly;
    return keychain.add(attributes, nullptr);
}

std::optional<CacheSealer::Key> CacheSealer::loadOrCreateKey(const account::KeychainAPI& keychain, std::string_view service,
                                                             const platform::Crypto::RandomSource& random) {
    if (auto key = readKey(keychain, service)) return key;
    Key fresh{};
    // This is the status logged when the random source is unset or fails, since storeKey is not
    // reached then.
    account::KeychainAPI::Status status = Keychain::ioError;
    if (random && random(fresh)) {
        status = storeKey(keychain, service, fresh);
        if (status == Keychain::success) return fresh;
        // Another process created the item first: its key is the one to use.
        if (status == Keychain::duplicateItem) {
            // An item that exists but has the wrong size also ends here: the add reports a
            // duplicate, this second read fails too, and the stored item is left as it is.
            if (auto key = readKey(keychain, service)) return key;
        }
    }
    cacheLog().error("keychain cache-key create failed (OSStatus %{public}d)", status);
    return std::nullopt;
}

std::optional<CacheSealer> CacheSealer::make(const account::KeychainAPI& keychain, std::string_view service,
                                             const platform::Crypto::RandomSource& random) {
    auto key = loadOrCreateKey(keychain, service, random);
    if (!key) {
        cacheLog().error("disk suggestion cache disabled — no Keychain key available");
        return std::nullopt;
    }
    return CacheSealer(*key);
}

const std::string& CacheSealer::service() {
    static const std::string scope = InstallSupport::scopeID();
    return scope;
}

const std::optional<CacheSealer>& CacheSealer::shared() {
    static const std::optional<CacheSealer> sealer = make(account::KeychainAPI::system(), service());
    return sealer;
}

std::optional<CacheSealer::Bytes> CacheSealer::seal(std::span<const std::uint8_t> plaintext) const {
    return seal(plaintext, platform::Crypto::systemRandom());
}

// GCM needs a different nonce for each block under the same key, so a random source that repeats
// its output would break the sealing.
std::optional<CacheSealer::Bytes> CacheSealer::seal(std::span<const std::uint8_t> plaintext,
                                                    const platform::Crypto::RandomSource& random) const {
    auto block = platform::Crypto::sealAESGCM(key_, plaintext, random);
    if (!block) {
        cacheLog().error("cache seal failed: %{public}s", block.error());
        return std::nullopt;
    }
    return std::move(*block);
}

std::optional<CacheSealer::Bytes> CacheSealer::open(std::span<const std::uint8_t> block) const {
    return platform::Crypto::openAESGCM(key_, block);
}

void CacheSealer::deleteKey() { deleteKey(account::KeychainAPI::system(), service()); }

// Removes the stored item but not keys in memory: a sealer that shared() has already built keeps
// working with its copy, while a later process will create a new key.
void CacheSealer::deleteKey(const account::KeychainAPI& keychain, std::string_view service) {
    if (!keychain.remove) return;
    const auto status = keychain.remove(baseQuery(service));
    if (status == Keychain::success || status == Keychain::itemNotFound) return;
    cacheLog().error("keychain cache-key delete failed (OSStatus %{public}d)", status);
}

}  // namespace marlow::engine
