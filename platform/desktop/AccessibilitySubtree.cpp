#include "platform/desktop/AccessibilitySubtree.hpp"

#include <set>

namespace platform {

AXResult<std::vector<AXSubtreeElement>> copySubtreeAttributeValues(AccessibilityAPI& api, const AXElement& root,
                                                                   std::span<const std::string_view> attributes,
                                                                   std::size_t maxElements) {
    if (auto* const bulk = dynamic_cast<AccessibilitySubtreeReads*>(&api)) return bulk->copySubtreeAttributeValues(root, attributes, maxElements);
    std::vector<AXSubtreeElement> out;
    std::vector<AXElement> pending{root};
    // A host may list an ancestor among the children: each element is read once.
    std::set<AXElement> listed;
    while (!pending.empty() && out.size() < maxElements) {
        AXSubtreeElement node;
        node.element = pending.back();
        pending.pop_back();
        if (!listed.insert(node.element).second) continue;
        node.values.reserve(attributes.size());
        for (const auto attribute : attributes) {
            auto answer = api.copyAttributeValue(node.element, attribute);
            if (!answer && answer.error() == AXError::cannotComplete) return std::unexpected(AXError::cannotComplete);
            node.values.push_back(std::move(answer));
        }
        node.valueSettable = api.isAttributeSettable(node.element, AXAttribute::value);
        if (!node.valueSettable && node.valueSettable.error() == AXError::cannotComplete) return std::unexpected(AXError::cannotComplete);
        if (auto children = api.copyAttributeValue(node.element, AXAttribute::children)) {
            node.children = children->elementList().value_or(std::vector<AXElement>{});
        } else if (children.error() == AXError::cannotComplete) {
            return std::unexpected(AXError::cannotComplete);
        }
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) pending.push_back(*it);
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace platform
