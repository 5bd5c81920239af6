/*
 * Cuts a page-proposed completion off the end of a browser field's value.
 * withoutInlineHostSuggestion first settles whether the application and its profile want this,
 * then finds the caret and asks trailingLength how many UTF-16 units to drop. That function
 * compares the text after the caret with the texts of the field's last children, then checks their
 * position on screen. Any doubt yields 0, which leaves the value whole.
 */
#include "MarlowCore/accessibility/InlineHostSuggestion.hpp"

#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace InlineHostSuggestion {

namespace {

constexpr int maxTextDepth = 7;

// The element's value followed by its descendants' texts (eight levels at most).
std::string textOf(const veilo::AXSourceElementPtr& element, int depth) {
    if (depth > maxTextDepth || !element) return {};
    std::string out = element->stringValue().value_or(std::string());
    for (const auto& child : element->children()) out += textOf(child, depth + 1);
    return out;
}

// The text without white space, and its length in characters.
struct Squeezed {
    std::string text;
    std::size_t characters = 0;
};

// White space is dropped from both sides of the comparison, so spaces or line breaks that the
// value and the children's texts render differently cannot spoil a match.
Squeezed squeeze(std::string_view text) {
    Squeezed out;
    platform::Text::forEachGrapheme(text, [&](std::string_view character, std::size_t) {
        if (!platform::Text::isWhitespace(character)) {
            out.text.append(character);
            ++out.characters;
        }
        return true;
    });
    return out;
}

}  // namespace

std::int64_t trailingLength(std::string_view text, std::int64_t caret, const veilo::AXSourceElementPtr& focused) {
    const platform::Text::UTF16Index index(text);
    const auto length = static_cast<std::int64_t>(index.utf16Length());
    // With the caret at the end there is no text after it that could be a suggestion.
    if (caret < 0 || caret >= length || !focused) return 0;
    const Squeezed tail = squeeze(index.slice16(static_cast<std::size_t>(caret), index.utf16Length()));
    if (tail.text.empty()) return 0;
    const auto children = focused->children();
    if (children.size() < 2) return 0;
    std::size_t first = children.size();
    std::string runText;
    Squeezed run;
    // Gathers children from the last backwards until they hold as many characters as the tail. For
    // "Hello world" with the caret at 5 and children "Hello", " wor", "ld", the run grows from
    // "ld" to "world" and stops with first at 1; the result is 11 - 5 = 6. The joined text is
    // squeezed anew each time because a combining mark can merge with the end of the previous
    // child.
    while (first > 0) {
        --first;
        runText = textOf(children[first], 0) + runText;
        run = squeeze(runText);
        if (run.characters >= tail.characters) break;
    }
    if (run.text != tail.text) return 0;
    if (first == 0) return 0;  // the run holds every child: no anchor before it
    const auto anchorFrame = children[first - 1]->frame();
    const auto firstFrame = children[first]->frame();
    if (!anchorFrame || !firstFrame) return 0;
    // Overlapping vertical extents count as one line, so differing heights or baselines still
    // match; frames that merely touch do not.
    const bool sameLine = firstFrame->minY() < anchorFrame->maxY() && firstFrame->maxY() > anchorFrame->minY();
    if (sameLine && firstFrame->minX() >= anchorFrame->minX()) return length - caret;
    return 0;
}

}  // namespace InlineHostSuggestion

namespace AccessibilityReader {

std::string withoutInlineHostSuggestion(std::string value, const veilo::AX::Element& focused) {
    const auto app = readers::frontmostApplication();
    if (!app || !app->bundleIdentifier) return value;
    if (!readers::isBrowser(app->bundleIdentifier)) return value;
    const auto element = veilo::liveAXElement(focused);
    if (!profile(app->bundleIdentifier, app->bundleURL, element).textExtraction.stripsInlineHostSuggestion) return value;
    const auto units = platform::Text::toUTF16(value);
    const auto length = readers::length16(units);
    // Without a readable selection the caret stays at the end, so trailingLength returns 0 and
    // nothing is cut.
    std::int64_t caret = length;
    if (auto range = veilo::AX::selectedTextRange(focused)) caret = range->location;
    caret = std::clamp<std::int64_t>(caret, 0, length);
    const std::int64_t n = InlineHostSuggestion::trailingLength(value, caret, element);
    if (n < 1) return value;
    return readers::slice16(units, 0, length - n);
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
