/*
 * Collects an element and what lies below it into one flat AXSubtreeRead, by the API's own bulk
 * call or by single calls. The single-call walk keeps its own stack and appends to the shared
 * arrays as it goes. A cannotComplete from any of those calls ends the read and drops what was
 * gathered; other errors stay as answers or count as no children.
 */
#include "platform/desktop/AccessibilitySubtree.hpp"

#include <set>

namespace platform {

AXResult<AXSubtreeRead> copySubtreeAttributeValues(AccessibilityAPI& api, const AXElement& root, std::span<const std::string_view> attributes,
                                                   std::size_t maxElements) {
    if (auto* const bulk = dynamic_cast<AccessibilitySubtreeReads*>(&api)) return bulk->copySubtreeAttributeValues(root, attributes, maxElements);
    return copySubtreeAttributeValuesByCalls(api, root, attributes, maxElements);
}

AXResult<AXSubtreeRead> copySubtreeAttributeValuesByCalls(AccessibilityAPI& api, const AXElement& root,
                                                          std::span<const std::string_view> attributes, std::size_t maxElements) {
    AXSubtreeRead out;
    out.attributeCount = attributes.size();
    std::vector<AXElement> pending{root};
    // A host may list an ancestor among the children: each element is read once.
    std::set<AXElement> listed;
    while (!pending.empty() && out.size() < maxElements) {
        AXSubtreeRead::Element node;
        node.element = pending.back();
        pending.pop_back();
        // Children are pushed unchecked, so an element can wait on the stack twice; the later pop
        // is skipped and does not count towards maxElements.
        if (!listed.insert(node.element).second) continue;
        for (const auto attribute : attributes) {
            auto answer = api.copyAttributeValue(node.element, attribute);
            if (!answer && answer.error() == AXError::cannotComplete) return std::unexpected(AXError::cannotComplete);
            out.answers.push_back(std::move(answer));
        }
        node.valueSettable = api.isAttributeSettable(node.element, AXAttribute::value);
        if (!node.valueSettable && node.valueSettable.error() == AXError::cannotComplete) return std::unexpected(AXError::cannotComplete);
        std::vector<AXElement> children;
        if (auto list = api.copyAttributeValue(node.element, AXAttribute::children)) {
            children = list->elementList().value_or(std::vector<AXElement>{});
        } else if (list.error() == AXError::cannotComplete) {
            return std::unexpected(AXError::cannotComplete);
        }
        // Taken before the append: with 5 children stored and 3 new ones, firstChild is 5 and
        // childCount 3.
        node.firstChild = static_cast<std::uint32_t>(out.children.size());
        node.childCount = static_cast<std::uint32_t>(children.size());
        out.children.insert(out.children.end(), children.begin(), children.end());
        // Pushed in reverse because the stack pops from the back: of A, B, C, A comes off first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        out.elements.push_back(node);
    }
    return out;
}

}  // namespace platform
