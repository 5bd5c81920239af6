#pragma once
#include <cstddef>
#include <functional>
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

// Which lines of a transcript our own transcript writer wrote: only their sender column is a
// speaker decision.
using WrittenLine = std::function<bool(std::string_view line)>;

// Whether a name written over line[begin, end) (byte offsets within the line) would stand as the
// line's speaker, as the caller's reader of lines judges it.
using SpeakerAt = std::function<bool(std::string_view line, std::size_t begin, std::size_t end)>;

// `maskContext` for a text whose speakers were decided before it got here. The sender column is
// left untouched only on the lines `writtenByUs` vouches for, in a text that begins with
// `senderHeader`. Everywhere else a match that stands in a sender column (a line's text before its
// first "|"), and everywhere a match that `speaksAt` says stands as a speaker (in the text of a line
// we wrote too), is replaced by `senderToken`, a form that reads as no speaker, so that the mask
// never makes a line read as the user's own; other matches get `token`.
std::string maskContext(std::string_view text, std::string_view firstName, std::string_view lastName,
                        const std::optional<std::string>& senderHeader, std::string_view token,
                        const WrittenLine& writtenByUs, std::string_view senderToken, const SpeakerAt& speaksAt = {});

// `mask`, with a match that stands in a sender column, or that `speaksAt` says stands as a speaker,
// replaced by `senderToken`.
std::string maskKeepingSpeakers(std::string_view text, std::string_view firstName, std::string_view lastName,
                                Scope scope, std::string_view token, std::string_view senderToken,
                                const SpeakerAt& speaksAt = {});

// The expression `mask` uses, or none when no form can be built (exposed for tests).
std::optional<std::string> pattern(std::string_view firstName, std::string_view lastName, Scope scope);

}  // namespace Hushmark::UserNameMask
