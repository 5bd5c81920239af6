/*
 * Fills a set of functions that forward to the context library and installs it in ContextSeams,
 * through which the caret readers ask for Coda's caret logic. The functions capture nothing and
 * keep no state of their own. Coda's tracker is fetched through its shared accessor at each call,
 * not when the hooks are installed.
 */
#include "MarlowCore/accessibility/AccessibilityHooks.hpp"

#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/CodaContextProvider.hpp"

namespace marlow::accessibility {

void installContextHooks() {
    ContextSeams::Hooks hooks;
    hooks.codaCaret = [](std::string_view text, std::int64_t axFallback, bool updateBaseline, bool followsAX) {
        return context::CodaCaretTracker::shared().caret(text, axFallback, updateBaseline, followsAX);
    };
    hooks.alignedCaretOffset = [](std::string_view text, std::int64_t caretOffset) {
        return context::CodaContextProvider::alignedCaretOffset(text, caretOffset);
    };
    hooks.anchoredCaretOffset = [](std::string_view text, std::int64_t caretOffset, std::int64_t radius,
                                   const AccessibilityReader::RangeReader& readString) {
        return context::CodaContextProvider::anchoredCaretOffset(text, caretOffset, radius, readString);
    };
    // The page's reader is chosen by host and title; the field's bundle is not part of the question.
    hooks.draftIsAutoMention = [](std::string_view value, const veilo::AXSourceElementPtr& focused,
                                  std::optional<std::string_view> host, std::optional<std::string_view> windowTitle) {
        // The argument order changes here: the focused element moves from second place to last,
        // and the empty second argument is the bundle.
        return context::AppContextRegistry::draftIsAutoMention(value, std::nullopt, host, windowTitle, focused);
    };
    ContextSeams::install(std::move(hooks));
}

}  // namespace marlow::accessibility
