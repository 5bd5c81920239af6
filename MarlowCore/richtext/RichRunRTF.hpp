#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AXValue.hpp"

// RTF restyling for native editors (Notes, Pages, the WebKit mail composer): the copied RTF read
// into an attributed string, runs grouped by their inline formatting, each character's group
// carried to the corrected text, and the groups' whole attribute dictionaries written back as RTF.
namespace marlow::richtext::RichRunRTF {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> reformattedRTF(const std::optional<std::span<const std::uint8_t>>& originalRTF,
                                    std::string_view corrected);

// The same on the attributed string: nothing for a single-style paragraph without hard inline
// formatting, an empty text or an empty corrected text.
std::optional<platform::AXAttributedString> reformatted(const platform::AXAttributedString& original,
                                                        std::string_view corrected);

namespace detail {
using Attributes = std::map<std::string, platform::AXValue>;
std::string inlineKey(const Attributes& attributes);
std::string colorKey(const platform::Color& color);
bool hasHardInlineFormatting(const Attributes& attributes);
bool isNonDefaultTextColor(const platform::Color& color);
}  // namespace detail

}  // namespace marlow::richtext::RichRunRTF

// Notes' paste payload: the RTF restyling under Notes' name.
namespace marlow::richtext::NotesRichText {

inline std::optional<RichRunRTF::Bytes> reformattedRTF(const std::optional<std::span<const std::uint8_t>>& originalRTF,
                                                       std::string_view corrected) {
    return RichRunRTF::reformattedRTF(originalRTF, corrected);
}

}  // namespace marlow::richtext::NotesRichText
