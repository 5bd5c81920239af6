#include "MarlowCore/context/AccessibilityHooks.hpp"

#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"

namespace marlow::context {

void installAccessibilityHooks() {
    accessibility::ContextSeams::Hooks hooks;
    hooks.codaCaret = [](std::string_view text, std::int64_t axFallback, bool updateBaseline, bool followsAX) {
        return CodaCaretTracker::shared().caret(text, axFallback, updateBaseline, followsAX);
    };
    hooks.alignedCaretOffset = [](std::string_view text, std::int64_t caretOffset) {
        return CodaContextProvider::alignedCaretOffset(text, caretOffset);
    };
    hooks.anchoredCaretOffset = [](std::string_view text, std::int64_t caretOffset, std::int64_t radius,
                                   const accessibility::AccessibilityReader::RangeReader& readString) {
        return CodaContextProvider::anchoredCaretOffset(text, caretOffset, radius, readString);
    };
    // The page's reader is chosen by host and title; the field's bundle is not part of the question.
    hooks.draftIsAutoMention = [](std::string_view value, const veilo::AXSourceElementPtr& focused,
                                  std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
        return AppContextRegistry::draftIsAutoMention(value, std::nullopt, host, windowTitle, focused);
    };
    accessibility::ContextSeams::install(std::move(hooks));
}

}  // namespace marlow::context
