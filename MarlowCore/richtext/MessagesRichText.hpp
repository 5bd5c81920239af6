#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Messages' copied selection: a keyed archive of an attributed string. The archive is rebuilt for
// the corrected text, every stretch carrying a whole attribute dictionary of the copied text
// (archived values are carried as they were, never interpreted).
namespace marlow::richtext::MessagesRichText {

inline constexpr std::string_view pasteboardType = "com.apple.uikit.attributedstring";

std::optional<std::vector<std::uint8_t>> reformattedArchive(const std::optional<std::span<const std::uint8_t>>& archive,
                                                            std::string_view corrected);

}  // namespace marlow::richtext::MessagesRichText
