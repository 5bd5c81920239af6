/*
 * Wraps a paragraph in a single attributed run carrying the style of the field it goes into, and
 * writes that as RTF bytes tagged with the pasteboard type. Anything that rules out a rich flavour
 * yields no payload.
 */
#include "MarlowCore/insertion/ParagraphPaste.hpp"

#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/desktop/RTF.hpp"

namespace marlow::insertion::ParagraphPaste {

std::map<std::string, platform::AXValue> attributes(const RunStyle& style) {
    std::map<std::string, platform::AXValue> out;
    out.emplace(std::string(platform::AXTextAttribute::font), platform::AXValue(style.font));
    if (style.foregroundColor) out.emplace(std::string(platform::AXTextAttribute::foregroundColor), platform::AXValue(*style.foregroundColor));
    return out;
}

std::optional<Payload> richPayload(std::string_view text, const std::optional<RunStyle>& style, profiles::ParagraphPasteFormat format) {
    if (text.empty() || !style || format != profiles::ParagraphPasteFormat::rtf) return std::nullopt;
    platform::AXAttributedString attributed;
    attributed.string = std::string(text);
    // The range counts UTF-16 units, not bytes: "é" is two bytes in UTF-8 but one unit, so using
    // text.size() would make the run overrun the string.
    attributed.runs.push_back({platform::Range{0, static_cast<std::int64_t>(platform::Text::utf16Length(text))}, attributes(*style)});
    const std::string rtf = platform::rtf::write(attributed);
    if (rtf.empty()) return std::nullopt;
    return Payload{platform::pasteboardBytes(rtf), std::string(platform::PasteboardType::rtf)};
}

}  // namespace marlow::insertion::ParagraphPaste
