/*
 * Wraps OpenSSL for random bytes, SHA-256 and AES-256-GCM, and adds hex text and random UUIDs.
 * Random, file and cipher failures come back as an empty optional or an unexpected value, and
 * owning pointers release the OpenSSL contexts and the file handle on early returns. Sealing draws
 * its nonce from a source the caller can replace and lays nonce, ciphertext and tag out in one
 * block. Opening splits a block at the same offsets and hands out plaintext once the tag has
 * passed.
 */
#include "platform/foundation/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace platform::Crypto {

const RandomSource& systemRandom() {
    static const RandomSource source = [](std::span<std::uint8_t> out) {
        if (out.empty()) return true;
        // RAND_bytes takes its length as an int, so a larger request is refused here rather than
        // narrowed by the cast below.
        if (out.size() > static_cast<std::size_t>(INT_MAX)) return false;
        return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
    };
    return source;
}

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count, const RandomSource& source) {
    std::vector<std::uint8_t> bytes(count, 0);
    // Calling an empty std::function would throw, so a missing source counts as a failed one. The
    // partly filled buffer is dropped on failure.
    if (!source || !source(bytes)) return std::nullopt;
    return bytes;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Digest sha256(std::string_view bytes) {
    return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Digest, std::error_code> sha256OfFile(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    // fopen leaves its reason in errno, which is read before another call can replace it.
    if (!f) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), n);
        // A short read means the end of the file or an error, and ferror tells which. A file of
        // exactly 1 MiB fills the first chunk, so a second read returning 0 ends the loop.
        if (n < chunk.size()) {
            if (std::ferror(f.get())) return std::unexpected(std::make_error_code(std::errc::io_error));
            break;
        }
    }
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return digest;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High half first: 0xAF gives 'a', then 'f'.
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string randomUUID() {
    std::array<std::uint8_t, 16> bytes{};
    // The system generator does not fail in practice; a failure still yields a well-formed UUID.
    if (!systemRandom()(bytes)) {
        static thread_local std::mt19937_64 fallback{std::random_device{}()};
        for (auto& b : bytes) b = static_cast<std::uint8_t>(fallback());
    }
    // Version 4 goes in the high half of byte 6, the variant in the top two bits of byte 8. With
    // both bytes 0xFF they become 0x4F and 0xBF; the other 122 bits stay random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens make the 36 reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;
CipherContext newCipherContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }
}  // namespace

// Builds the result in place: for 100 bytes of plaintext the block has 128, with the nonce at 0 to
// 11, the ciphertext at 12 to 111 and the tag at 112 to 127.
std::expected<std::vector<std::uint8_t>, std::string> sealAESGCM(const SymmetricKey& key,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 const RandomSource& source) {
    // Keeps the whole block within an int, the length type of OpenSSL's calls and the upper limit
    // openAESGCM accepts. Subtracting on the constant side cannot overflow.
    if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - aesGCMOverhead)
        return std::unexpected("the message is too large");
    std::vector<std::uint8_t> block(aesGCMOverhead + plaintext.size(), 0);
    const std::span<std::uint8_t> nonce(block.data(), aesGCMNonceSize);
    // The nonce is written straight into the head of the block. GCM breaks down when a nonce
    // repeats under one key, so a failed source must stop the sealing.
    if (!source || !source(nonce)) return std::unexpected("the random generator failed");
    auto ctx = newCipherContext();
    if (!ctx) return std::unexpected("out of memory");
    int length = 0;
    std::uint8_t* out = block.data() + aesGCMNonceSize;
    // The cipher is chosen first, then the nonce length, and key and nonce come last, because the
    // length has to be set before the nonce is loaded.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(aesGCMNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return std::unexpected("the cipher could not be set up");
    // Empty plaintext skips the update and leaves length at 0; the result is then a 28-byte block
    // of nonce and tag.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return std::unexpected("encryption failed");
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out + length, &tail) != 1) return std::unexpected("encryption failed");
    if (static_cast<std::size_t>(length + tail) != plaintext.size()) return std::unexpected("encryption failed");
    // The tag exists once the final step has run, so it is fetched last, into the 16 bytes after
    // the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGCMTagSize),
                            block.data() + aesGCMNonceSize + plaintext.size()) != 1)
        return std::unexpected("the tag could not be read");
    return block;
}

std::optional<std::vector<std::uint8_t>> openAESGCM(const SymmetricKey& key, std::span<const std::uint8_t> block) {
    // A block of 28 bytes is the shortest valid one and holds an empty message. Refusing less
    // keeps the subtraction below from wrapping around.
    if (block.size() < aesGCMOverhead || block.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const std::size_t textSize = block.size() - aesGCMOverhead;
    const std::uint8_t* nonce = block.data();
    const std::uint8_t* ciphertext = block.data() + aesGCMNonceSize;
    // OpenSSL takes the tag through a non-const pointer, so it gets a copy and the caller's block
    // stays const.
    std::array<std::uint8_t, aesGCMTagSize> tag{};
    std::copy_n(block.data() + aesGCMNonceSize + textSize, aesGCMTagSize, tag.begin());
    auto ctx = newCipherContext();
    if (!ctx) return std::nullopt;
    std::vector<std::uint8_t> plaintext(textSize, 0);
    int length = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(aesGCMNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return std::nullopt;
    if (textSize > 0 &&
        EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, ciphertext, static_cast<int>(textSize)) != 1)
        return std::nullopt;
    // The expected tag must be in the context before the final step, which compares against it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGCMTagSize), tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    // The tag is checked here: an altered block or another key fails.
    if (EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + length, &tail) != 1) return std::nullopt;
    // Bytes decrypted before the tag check are unverified, which is why the earlier failures
    // return nothing instead of a partial text.
    return plaintext;
}

}  // namespace platform::Crypto
