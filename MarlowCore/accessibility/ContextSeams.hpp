#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace marlow::accessibility {

// What the focused-field readers ask of the context readers: the Coda caret tracker and its two
// offset repairs, and a page reader's auto-mention test. The context library answers these; the
// composition root installs its answers once at start, before any read. Until then each answer
// is the plain one: the reported caret clamped to the text, no read-back anchor, no auto-mention.
namespace ContextSeams {

struct Hooks {
    // The text-diff caret of a Coda-style field: text, caret reported by accessibility, whether the
    // result becomes the new baseline, whether a caret across a paragraph may follow accessibility.
    std::function<std::int64_t(std::string_view text, std::int64_t axFallback, bool updateBaseline, bool followsAXAcrossParagraphs)>
        codaCaret;
    // The UTF-16 index just after the caret-th counted unit (uncounted: invisible separators).
    std::function<std::int64_t(std::string_view text, std::int64_t caretOffset)> alignedCaretOffset;
    // The caret re-anchored by reading back the text before it, within a radius.
    std::function<std::optional<std::int64_t>(std::string_view text, std::int64_t caretOffset, std::int64_t searchRadius,
                                              const AccessibilityReader::RangeReader& readString)>
        anchoredCaretOffset;
    // Whether the page's reader (chosen by host and window title) sees only the mention it put
    // into a reply box by itself.
    std::function<bool(std::string_view value, const veilo::AXSourceElementPtr& focused, std::optional<std::string_view> host,
                       std::optional<std::string_view> windowTitle)>
        draftIsAutoMention;
};

// The plain answers described above.
Hooks plainHooks();
// Installs the answers (missing members keep the plain ones). Not for use while reads run.
void install(Hooks hooks);
const Hooks& current();

}  // namespace ContextSeams

}  // namespace marlow::accessibility
