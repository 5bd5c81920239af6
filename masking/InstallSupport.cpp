/*
 * Decides whether a name may stand as a single path component, and turns a file's SHA-256 digest
 * into hex text. Neither keeps state, and a digest that cannot be computed comes back as its error
 * code.
 */
#include "masking/InstallSupport.hpp"

#include "platform/foundation/Crypto.hpp"

namespace Hushmark::InstallSupport {

bool isSafePathComponent(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    // A slash is outside the set, so "a/b" is refused.
    for (char c : component) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::string, std::error_code> sha256(const std::filesystem::path& file) {
    auto digest = platform::Crypto::sha256OfFile(file);
    if (!digest) return std::unexpected(digest.error());
    return platform::Crypto::hex(*digest);
}

}  // namespace Hushmark::InstallSupport
