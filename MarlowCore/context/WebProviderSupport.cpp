/*
 * Searches an accessibility element tree upwards and downwards within depth limits given by the
 * caller, and reads frames and identity from its elements. The searches return at the first hit
 * and take a missing element as no result. isAvatarLink() combines the two downward searches to
 * tell a picture link from a named one.
 */
#include "MarlowCore/context/WebProviderSupport.hpp"

#include <cmath>

#include "platform/foundation/Text.hpp"

namespace marlow::context::WebProviderSupport {

std::optional<std::string> firstStaticText(const Element& element, int maxDepth, const TextPredicate& accepting) {
    if (!element) return std::nullopt;
    if (element->role() == "AXStaticText") {
        if (auto value = element->stringValue()) {
            const std::string_view trimmed = platform::Text::trimmed(*value);
            if (!trimmed.empty() && (!accepting || accepting(trimmed))) return std::string(trimmed);
        }
    }
    // A static text that is blank or rejected does not end the search; its own children are still
    // tried.
    if (maxDepth > 0)
        for (const auto& child : element->children())
            if (auto found = firstStaticText(child, maxDepth - 1, accepting)) return found;
    return std::nullopt;
}

Element nearestAncestor(const Element& element, int maxHops, const ElementPredicate& where) {
    if (!element || maxHops <= 0) return nullptr;
    // Starts at the parent, so the element itself is not tested.
    Element current = element->parent();
    for (int hop = 1; current && hop <= maxHops; ++hop) {
        if (where(*current)) return current;
        current = current->parent();
    }
    return nullptr;
}

bool containsDescendant(const Element& element, int maxDepth, const ElementPredicate& where) {
    if (!element) return false;
    if (where(*element)) return true;
    if (maxDepth <= 0) return false;
    for (const auto& child : element->children())
        if (containsDescendant(child, maxDepth - 1, where)) return true;
    return false;
}

bool isAvatarLink(const Element& element) {
    if (!element || element->role() != "AXLink") return false;
    auto isImage = [](const veilo::AXSourceElement& e) { return e.role() == "AXImage"; };
    // A picture within three levels decides at once, even beside text. One four to six levels down
    // counts only if the link holds no non-blank static text within six levels.
    if (containsDescendant(element, 3, isImage)) return true;
    if (firstStaticText(element, 6)) return false;
    return containsDescendant(element, 6, isImage);
}

std::optional<platform::Rect> finiteFrame(const Element& element) { return element ? finiteFrame(*element) : std::nullopt; }

// Identity is asked of the element, not taken from the pointers, so two separate objects can still
// be the same element.
bool isSame(const Element& a, const Element& b) { return a && b && a->isSameElement(*b); }

std::optional<platform::Rect> finiteFrame(const veilo::AXSourceElement& element) {
    auto frame = element.frame();
    if (!frame) return std::nullopt;
    // A NaN makes ordinary comparisons false and could slip through a caller's range checks, so
    // the whole frame is dropped.
    if (!std::isfinite(frame->origin.x) || !std::isfinite(frame->origin.y) || !std::isfinite(frame->size.width) ||
        !std::isfinite(frame->size.height))
        return std::nullopt;
    return frame;
}

}  // namespace marlow::context::WebProviderSupport
