/*
 * Keeps one process-wide set of hooks that current() hands out by reference and install() replaces
 * in a single assignment. The set starts as plainHooks(), and install() fills members left empty
 * from the same source, so a caller of current() can invoke any member without a null test.
 * Nothing here locks.
 */
#include "MarlowCore/accessibility/ContextSeams.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace ContextSeams {

namespace {

// The caret counts UTF-16 units: for a five-unit text, -3 gives 0 and 9 gives 5.
std::int64_t clampedTo(std::string_view text, std::int64_t caret) {
    return std::clamp<std::int64_t>(caret, 0, static_cast<std::int64_t>(platform::Text::utf16Length(text)));
}

// Built on the first call, so it is ready even when another file's static initialiser asks for it.
Hooks& installed() {
    static Hooks hooks = plainHooks();
    return hooks;
}

}  // namespace

Hooks plainHooks() {
    Hooks h;
    h.codaCaret = [](std::string_view text, std::int64_t fallback, bool, bool) { return clampedTo(text, fallback); };
    h.alignedCaretOffset = [](std::string_view text, std::int64_t caret) { return clampedTo(text, caret); };
    h.anchoredCaretOffset = [](std::string_view, std::int64_t, std::int64_t, const AccessibilityReader::RangeReader&) {
        return std::optional<std::int64_t>();
    };
    h.draftIsAutoMention = [](std::string_view, const veilo::AXSourceElementPtr&, std::optional<std::string_view>,
                              std::optional<std::string_view>) { return false; };
    return h;
}

void install(Hooks hooks) {
    const Hooks plain = plainHooks();
    if (!hooks.codaCaret) hooks.codaCaret = plain.codaCaret;
    if (!hooks.alignedCaretOffset) hooks.alignedCaretOffset = plain.alignedCaretOffset;
    if (!hooks.anchoredCaretOffset) hooks.anchoredCaretOffset = plain.anchoredCaretOffset;
    if (!hooks.draftIsAutoMention) hooks.draftIsAutoMention = plain.draftIsAutoMention;
    installed() = std::move(hooks);
}

const Hooks& current() { return installed(); }

}  // namespace ContextSeams

}  // namespace marlow::accessibility
