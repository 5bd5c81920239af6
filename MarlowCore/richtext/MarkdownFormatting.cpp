#include "MarlowCore/richtext/MarkdownFormatting.hpp"

namespace marlow::richtext::MarkdownFormatting {

// Carrying markup over arrives with the rich-text converters; until then no text gains any.
std::optional<std::string> reapplied(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace marlow::richtext::MarkdownFormatting
