#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace marlow::richtext::MarkdownFormatting {

// The corrected plain text with the markdown markup of the user's source paragraph carried over
// onto it; nothing when there is no markup to carry (the caller then keeps the corrected text).
std::optional<std::string> reapplied(std::string_view source, std::string_view corrected);

}  // namespace marlow::richtext::MarkdownFormatting
