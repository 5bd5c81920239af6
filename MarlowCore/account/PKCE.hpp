#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Crypto.hpp"

namespace marlow::account {

// Proof keys for the browser sign-in (S256 challenges).
namespace PKCE {

struct Pair {
    std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
    std::string challenge;  // SHA-256 of the verifier, base64url without padding (43 characters)
    std::string state;      // 16 random bytes, base64url without padding (22 characters)
    bool operator==(const Pair&) const = default;
};

// A fresh pair; nothing when the random generator failed (never a predictable verifier or state).
std::optional<Pair> make(const platform::Crypto::RandomSource& random = platform::Crypto::systemRandom());
// The S256 challenge of a verifier.
std::string challenge(std::string_view verifier);

}  // namespace PKCE

}  // namespace marlow::account
