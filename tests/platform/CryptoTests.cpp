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
    EXPECT_NE(*a, *b);

    Crypto::RandomSource failing = [](std::span<std::uint8_t> out) {
        out[0] = 7;
        return false;
    };
    EXPECT_FALSE(Crypto::randomBytes(16, failing));
}

TEST(Crypto, Base64URLWithoutPadding) {
    auto digest = Crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(platform::Base64::encodeURL(digest.data(), digest.size()), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}
