#pragma once
#include <optional>
#include <string>
#include <string_view>

// Replaces the signed-in user's own name, in the forms people write it, by a fixed token. Pure
// functions; nothing is cached, and any failure leaves the text as it was.
namespace Hushmark::UserNameMask {

inline constexpr std::string_view defaultToken = "[USER]";

enum class Scope {
    fullNameOnly,  // with a family name: only forms holding the given name (or initial) and the family name
    givenNameToo,  // the given name standing alone as well
};

// Every match of the name expression replaced by `token`, taken literally.
std::string mask(std::string_view text, std::string_view firstName, std::string_view lastName, Scope scope,
                 std::string_view token = defaultToken);

// `mask` with scope givenNameToo; when the text begins with `senderHeader`, the sender column
// (each line up to its first "|") is left untouched.
std::string maskContext(std::string_view text, std::string_view firstName, std::string_view lastName,
                        const std::optional<std::string>& senderHeader, std::string_view token = defaultToken);

// The expression `mask` uses, or none when no form can be built (exposed for tests).
std::optional<std::string> pattern(std::string_view firstName, std::string_view lastName, Scope scope);

}  // namespace Hushmark::UserNameMask
