#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/insertion/ClipboardBackup.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "Veilo/RunStyle.hpp"
#include "platform/desktop/AXValue.hpp"

namespace marlow::insertion::ParagraphPaste {

// The style of the text run a pasted paragraph takes over: the host field's font and, when it
// reports one, its text colour (read through the accessibility road).
using RunStyle = veilo::RunStyle;
// The rich flavour of a paste: its bytes and pasteboard type.
using Payload = RichPayload;

// The attributes of a run style: the font and, only when there is one, the colour.
std::map<std::string, platform::AXValue> attributes(const RunStyle& style);

// The text as an RTF document in the run's style; none for an empty text, without a style, for a
// format other than RTF, or when the text cannot be encoded.
std::optional<Payload> richPayload(std::string_view text, const std::optional<RunStyle>& style, profiles::ParagraphPasteFormat format);

}  // namespace marlow::insertion::ParagraphPaste
