/*
 * Checks hashing, random bytes, URL-safe Base64 and AES-256-GCM against fixed outputs and by round
 * trips. A random source fills a span and returns whether it succeeded; handing one in makes a
 * nonce predictable or makes drawing it fail. A sealed block is the 12-byte nonce, the ciphertext
 * and the 16-byte tag in that order, and opening takes the same block with the same key.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Crypto.hpp"

namespace Crypto = platform::Crypto;

TEST(Crypto, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ(Crypto::hex(Crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Crypto::hex(Crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, RandomBytesComeFromTheSourceOrNotAtAll) {
    auto a = Crypto::randomBytes(32);
    auto b = Crypto::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two independent draws of 32 bytes agree with a chance of 1 in 2^256, so equal results would
    // mean a source that repeats itself.
    EXPECT_NE(*a, *b);

    // Writes a byte before it reports failure: the result has to follow the return value, not
    // whether the buffer was touched.
    Crypto::RandomSource failing = [](std::span<std::uint8_t> out) {
        out[0] = 7;
        return false;
    };
    EXPECT_FALSE(Crypto::randomBytes(16, failing));
}

TEST(Crypto, Base64URLWithoutPadding) {
    // A 32-byte digest gives 43 characters once the single "=" is left off, and the "-" in the
    // expected text belongs to the URL alphabet.
    auto digest = Crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(platform::Base64::encodeURL(digest.data(), digest.size()), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Reads two digits at a time, so "530f" becomes 0x53, 0x0f; an odd digit at the end is dropped.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

const Crypto::RandomSource zeroNonce = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    return true;
};

}  // namespace

TEST(CryptoAESGCM, MatchesThePublishedGCMVectorsForAZeroKeyAndNonce) {
    const Crypto::SymmetricKey key{};
    // AES-256 with an all-zero key and 96-bit nonce: empty message, then one zero block.
    auto empty = Crypto::sealAESGCM(key, {}, zeroNonce);
    ASSERT_TRUE(empty);
    EXPECT_EQ(Crypto::hex(*empty), "000000000000000000000000" "530f8afbc74536b9a963b4f1c4cb738b");

    const std::vector<std::uint8_t> zeros(16, 0);
    auto block = Crypto::sealAESGCM(key, zeros, zeroNonce);
    ASSERT_TRUE(block);
    EXPECT_EQ(Crypto::hex(*block), "000000000000000000000000"
                                   "cea7403d4d606b6e074ec5d3baf39d18"
                                   "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(Crypto::openAESGCM(key, *block), zeros);
    EXPECT_EQ(Crypto::openAESGCM(key, fromHex("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b")),
              std::vector<std::uint8_t>{});
}

TEST(CryptoAESGCM, SealsWithAFreshNonceAndOpensOnlyTheUntouchedBlockUnderItsKey) {
    Crypto::SymmetricKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto message = bytesOf("{\"ghost\":\"see you tomorrow\"}");

    auto a = Crypto::sealAESGCM(key, message);
    auto b = Crypto::sealAESGCM(key, message);
    ASSERT_TRUE(a && b);
    // 28 is the 12-byte nonce plus the 16-byte tag; GCM does not pad the message.
    EXPECT_EQ(a->size(), message.size() + 28);
    EXPECT_NE(*a, *b);  // different nonces
    EXPECT_EQ(Crypto::openAESGCM(key, *a), message);
    EXPECT_EQ(Crypto::openAESGCM(key, *b), message);

    // Flips one bit in each byte in turn, so that nonce, ciphertext and tag are all covered.
    for (std::size_t i = 0; i < a->size(); ++i) {
        auto altered = *a;
        altered[i] ^= 0x01;
        EXPECT_FALSE(Crypto::openAESGCM(key, altered)) << "byte " << i;
    }
    EXPECT_FALSE(Crypto::openAESGCM(key, std::span(*a).first(a->size() - 1)));
    // 27 bytes is one less than nonce and tag together, too short even for an empty message.
    EXPECT_FALSE(Crypto::openAESGCM(key, std::span(*a).first(27)));
    EXPECT_FALSE(Crypto::openAESGCM(key, {}));

    Crypto::SymmetricKey other = key;
    other[31] ^= 0x80;
    EXPECT_FALSE(Crypto::openAESGCM(other, *a));
}

TEST(CryptoAESGCM, AFailingRandomSourceSealsNothing) {
    const Crypto::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
    auto sealed = Crypto::sealAESGCM(Crypto::SymmetricKey{}, bytesOf("x"), failing);
    ASSERT_FALSE(sealed);
    EXPECT_FALSE(sealed.error().empty());
}
