#include <algorithm>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {
constexpr std::size_t maxAfterCharacters = 600;
}  // namespace

// The plain split of the value at the reported caret. The per-application caret quirks are not
// built yet.
CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr&, std::string_view,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host) {
    CaretRead read;
    if (bundleID) read.bundleID = std::string(*bundleID);
    if (host) read.host = std::string(*host);
    if (!focused) return read;
    auto value = focused->stringValue();
    auto selection = focused->selectedTextRange();
    if (!value || !selection) return read;
    platform::Text::UTF16Index index(*value);
    const auto caret = static_cast<std::size_t>(std::clamp<std::int64_t>(selection->location, 0,
                                                                           static_cast<std::int64_t>(index.utf16Length())));
    read.before = std::string(index.slice16(0, caret));
    read.after = std::string(platform::Text::prefixGraphemes(index.slice16(caret, index.utf16Length()), maxAfterCharacters));
    return read;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
