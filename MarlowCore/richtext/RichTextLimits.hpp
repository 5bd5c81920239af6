#pragma once
#include <cstddef>
#include <cstdint>

// Bounds for payloads that other applications put on the clipboard (and for model replies run
// through the same patterns): past them a converter gives nothing and its caller pastes plain text.
namespace marlow::richtext {

// The one size cap for a copied payload (HTML, RTF, archive, web-custom-data container).
inline constexpr std::size_t maxCopiedPayloadBytes = 8 * 1024 * 1024;
// JSON nested deeper than this gives nothing.
inline constexpr int maxJSONDepth = 64;
// The time limit of every regular expression run over copied or replied text, in the engine's
// steps (see platform::Regex::withTimeLimit); a search that reaches it gives nothing.
inline constexpr std::int32_t regexTimeLimit = 300;

}  // namespace marlow::richtext
