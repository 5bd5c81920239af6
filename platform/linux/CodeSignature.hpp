#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// This machine has no code signing of its own. A bundle is signed here by a manifest of every item
// below it ("Contents/_CodeSignature/manifest.json": identifier, key id, each item's relative path,
// kind, permission bits, SHA-256 and link target) and an Ed25519 signature of that file's bytes
// ("manifest.sig"). A bundle is valid when the signature verifies under a trusted public key and
// the bundle holds exactly the items listed, unchanged, with no link leaving it.
namespace platform::CodeSignature {

inline constexpr const char* manifestPath = "Contents/_CodeSignature/manifest.json";
inline constexpr const char* signaturePath = "Contents/_CodeSignature/manifest.sig";

struct PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    // The first 16 hex digits of the SHA-256 of the raw key: the signing "team".
    std::string id() const;
    std::string hex() const;
    bool operator==(const PublicKey&) const = default;
};

// 64 hex digits of a raw Ed25519 public key.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

// The key this build trusts (the MARLOW_CODESIGN_PUBLIC_KEY build setting); empty when the build
// names none, in which case no bundle is valid.
const std::vector<PublicKey>& pinnedKeys();

// Who signed a valid bundle: its identifier and the signing key's id.
struct Identity {
    std::string identifier;
    std::string keyID;
    bool operator==(const Identity&) const = default;
};

// The identity of a validly signed bundle, or why it is not valid.
std::expected<Identity, std::string> check(const std::filesystem::path& bundle, std::span<const PublicKey> trusted);
inline std::expected<Identity, std::string> check(const std::filesystem::path& bundle) {
    return check(bundle, pinnedKeys());
}

struct KeyPair {
    std::string privateKeyPEM;  // PKCS#8
    PublicKey publicKey;
};
std::expected<KeyPair, std::string> generateKey();
// The public half of a private key in PEM form.
std::expected<PublicKey, std::string> publicKeyOf(std::string_view privateKeyPEM);

// Writes the manifest of the bundle as it is now and its signature; the identifier is the bundle's
// "CFBundleIdentifier".
std::expected<void, std::string> sign(const std::filesystem::path& bundle, std::string_view privateKeyPEM);

}  // namespace platform::CodeSignature
