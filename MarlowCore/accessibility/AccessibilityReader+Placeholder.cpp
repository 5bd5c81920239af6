/*
 * Decides whether the text a focused field reports is only its hint rather than something typed.
 * isShowingPlaceholder reads the field's value and labels, picks the rules from the profile, and
 * hands them to isPlaceholderValue, which reads no elements itself. The look at the field's last
 * child is passed as a callback, so its subtree is walked only if a rule needs it. In a browser, a
 * value that no rule matched gets one more check that also takes the page's host and window title.
 */
#include <algorithm>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

using readers::endsWithLineFeed;

namespace {

// The last child's own value and four levels beneath it are read; deeper text does not count
// towards it being non-blank.
constexpr int blankBlockDepth = 4;

bool hasRule(const profiles::PlaceholderRules& rules, profiles::PlaceholderRule rule) {
    return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// Whether the label is present and, trimmed, canonically equal to the trimmed value.
bool mirrors(std::string_view trimmedValue, std::optional<std::string_view> label) {
    if (!label || label->empty()) return false;
    return platform::Text::equals(trimmedValue, platform::Text::trimmed(*label));
}

// Removes the mark wherever it occurs, not just at the start, so a value made up only of marks
// becomes empty.
std::string withoutBOM(std::string_view text) { return platform::Text::replacingOccurrences(text, "\xEF\xBB\xBF", ""); }

// A parent's value that repeats its children's text appears twice here, which does not matter
// because the caller only asks whether the result is blank.
std::string subtreeText(const veilo::AXSourceElementPtr& element, int depth) {
    if (!element) return {};
    std::string out = withoutBOM(element->stringValue().value_or(std::string()));
    if (depth > 0) {
        for (const auto& child : element->children()) out += subtreeText(child, depth - 1);
    }
    return out;
}

}  // namespace

bool isPlaceholderValue(std::string_view value, std::optional<std::string_view> placeholder, std::optional<std::string_view> description,
                        const profiles::PlaceholderRules& rules, const std::function<bool()>& blankTrailingBlock) {
    using profiles::PlaceholderRule;
    const std::string_view trimmed = platform::Text::trimmed(value);
    // An empty or blank field is reported as not showing a placeholder.
    if (trimmed.empty()) return false;
    if (hasRule(rules, PlaceholderRule::valueMirrorsPlaceholder) && mirrors(trimmed, placeholder)) return true;
    if (hasRule(rules, PlaceholderRule::valueMirrorsDescription) && mirrors(trimmed, description)) return true;
    const bool chrome = hasRule(rules, PlaceholderRule::trailingNewlineChrome);
    const bool unlessBlank = hasRule(rules, PlaceholderRule::trailingNewlineChromeUnlessBlankBlock);
    if (!chrome && !unlessBlank) return false;
    if (!endsWithLineFeed(value)) return false;
    // "Hint\n\n" is cut to "Hint" and can still match, while "a\nb\n" leaves "a\nb", whose inner
    // break rules it out below.
    std::string_view rest = value;
    while (endsWithLineFeed(rest)) rest.remove_suffix(1);
    if (rest.empty()) return false;
    for (auto character : platform::Text::graphemes(rest)) {
        if (character == "\n") return false;
    }
    // With both newline rules present this one wins, and the trailing block is not consulted.
    if (chrome) return true;
    // A missing callback counts as no blank block, so the value is then a placeholder.
    return !(blankTrailingBlock && blankTrailingBlock());
}

bool hasBlankTrailingBlock(const veilo::AXSourceElementPtr& element) {
    if (!element) return false;
    const auto children = element->children();
    // An only child is not a trailing block, even when blank.
    if (children.size() < 2) return false;
    return platform::Text::trimmed(subtreeText(children.back(), blankBlockDepth)).empty();
}

bool isShowingPlaceholder(const veilo::AX::Element& focused) {
    namespace Attr = platform::AXAttribute;
    const std::string value = withoutBOM(veilo::AX::stringValue(focused).value_or(std::string()));
    const auto app = readers::frontmostApplication();
    const std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    const auto element = veilo::liveAXElement(focused);
    const auto rules = profile(bundleID, std::nullopt, element).placeholder.placeholderRules;
    const auto placeholder = veilo::AX::copyAttribute<std::string>(focused, Attr::placeholderValue);
    const auto description = veilo::AX::copyAttribute<std::string>(focused, Attr::description);
    if (isPlaceholderValue(value, placeholder, description, rules, [&] { return hasBlankTrailingBlock(element); })) return true;
    if (readers::isBrowser(bundleID)) {
        const auto host = browserHostForRouting(element);
        std::optional<std::string> title;
        if (auto window = element->window()) title = window->title();
        return ContextSeams::current().draftIsAutoMention(value, element, host, title);
    }
    return false;
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
