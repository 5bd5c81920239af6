#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::Crypto {

using Digest = std::array<std::uint8_t, 32>;

// Fills `out` from the system's secure random generator; false when the generator failed (the
// buffer must then not be used).
using RandomSource = std::function<bool(std::span<std::uint8_t> out)>;
const RandomSource& systemRandom();

// `count` secure random bytes, or nothing when the generator failed.
std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count, const RandomSource& source = systemRandom());

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);
// Of a file's contents, read in chunks (model archives are large).
std::expected<Digest, std::error_code> sha256OfFile(const std::filesystem::path& file);
// Lower-case hex.
std::string hex(std::span<const std::uint8_t> bytes);

// A new random (version 4) UUID in its canonical upper-case 36-character form.
std::string randomUUID();

// AES-256-GCM in its combined form: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte
// tag; no associated data.
using SymmetricKey = std::array<std::uint8_t, 32>;
inline constexpr std::size_t aesGCMNonceSize = 12;
inline constexpr std::size_t aesGCMTagSize = 16;
inline constexpr std::size_t aesGCMOverhead = aesGCMNonceSize + aesGCMTagSize;

// Seals with a fresh random nonce from `source`; on failure the error says what went wrong (it
// never carries key or plaintext bytes).
std::expected<std::vector<std::uint8_t>, std::string> sealAESGCM(const SymmetricKey& key,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 const RandomSource& source = systemRandom());
// The plaintext of a combined block, or nothing when the block is too short, altered in any byte or
// sealed under another key.
std::optional<std::vector<std::uint8_t>> openAESGCM(const SymmetricKey& key, std::span<const std::uint8_t> block);

}  // namespace platform::Crypto
