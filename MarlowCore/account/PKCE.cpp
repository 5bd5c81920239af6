/*
 * Makes the random verifier and state for one browser sign-in and derives the challenge from the
 * verifier.
 */
#include "MarlowCore/account/PKCE.hpp"

#include "platform/foundation/Base64.hpp"

namespace marlow::account {

namespace PKCE {

std::string challenge(std::string_view verifier) {
    // Hashes the encoded verifier text, not the 32 raw bytes, because the server repeats the hash
    // on the text it receives.
    auto digest = platform::Crypto::sha256(verifier);
    return platform::Base64::encodeURL(digest.data(), digest.size());
}

std::optional<Pair> make(const platform::Crypto::RandomSource& random) {
    auto verifierBytes = platform::Crypto::randomBytes(32, random);
    if (!verifierBytes) return std::nullopt;
    auto stateBytes = platform::Crypto::randomBytes(16, random);
    if (!stateBytes) return std::nullopt;
    Pair pair;
    pair.verifier = platform::Base64::encodeURL(*verifierBytes);
    pair.challenge = challenge(pair.verifier);
    pair.state = platform::Base64::encodeURL(*stateBytes);
    return pair;
}

}  // namespace PKCE

}  // namespace marlow::account
