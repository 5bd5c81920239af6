#include "platform/foundation/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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
        if (out.size() > static_cast<std::size_t>(INT_MAX)) return false;
        return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
    };
    return source;
}

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count, const RandomSource& source) {
    std::vector<std::uint8_t> bytes(count, 0);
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
    if (!f) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), n);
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
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace platform::Crypto
