#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/account/KeychainStore.hpp"
#include "platform/foundation/Crypto.hpp"

namespace marlow::engine {

// Seals the disk suggestion cache's entries with AES-256-GCM under one key kept in the keychain
// (a generic password of the install scope, readable only while the session is unlocked and never
// leaving this device). Without a key there is no sealer, and with it no disk cache: nothing is
// ever written unsealed. The key is never logged. A value: copies share the key; seal and open
// may run on any thread.
class CacheSealer {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Key = platform::Crypto::SymmetricKey;

    static constexpr const char* account = "completionCacheKey";

    explicit CacheSealer(const Key& key) : key_(key) {}

    // Reads the key, creating it on first use; nothing (and an error line) when none can be had.
    static std::optional<CacheSealer> make(const account::KeychainAPI& keychain, std::string_view service,
                                           const platform::Crypto::RandomSource& random = platform::Crypto::systemRandom());
    // The process's sealer over the system keychain and the install scope, decided once (other
    // threads wait for the first decision); absent for the rest of the process when no key could
    // be had then.
    static const std::optional<CacheSealer>& shared();
    // The keychain service of the key: the install scope, read once per process.
    static const std::string& service();

    // Nonce (12) ‖ ciphertext ‖ tag (16); nothing (and an error line) when the cipher fails.
    std::optional<Bytes> seal(std::span<const std::uint8_t> plaintext) const;
    // Nothing for a block that is too short, altered, or sealed under another key; logs nothing.
    std::optional<Bytes> open(std::span<const std::uint8_t> block) const;

    // Removes the key (the uninstaller's step). A missing item is success; any other failure is
    // only logged. Returns at once either way.
    static void deleteKey();
    static void deleteKey(const account::KeychainAPI& keychain, std::string_view service);

    // The steps, exposed for tests.
    static account::KeychainAPI::Query baseQuery(std::string_view service);
    static std::optional<Key> readKey(const account::KeychainAPI& keychain, std::string_view service);
    static account::KeychainAPI::Status storeKey(const account::KeychainAPI& keychain, std::string_view service, const Key& key);
    static std::optional<Key> loadOrCreateKey(const account::KeychainAPI& keychain, std::string_view service,
                                              const platform::Crypto::RandomSource& random);

    // For sealing with a chosen nonce source (tests).
    std::optional<Bytes> seal(std::span<const std::uint8_t> plaintext, const platform::Crypto::RandomSource& random) const;

private:
    Key key_;
};

}  // namespace marlow::engine
