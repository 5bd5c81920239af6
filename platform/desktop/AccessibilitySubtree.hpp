#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.hpp"

namespace platform {

// The answers of a read of many elements. Each element's answers (each asked attribute's answer
// in the order asked) and its children are runs of two arrays shared by the whole read, so a read
// of a large window costs a few allocations rather than two per element.
struct AXSubtreeRead {
    struct Element {
        AXElement element;
        // Whether its "AXValue" can be set.
        AXResult<bool> valueSettable = std::unexpected(AXError::noValue);
        // Its children as "AXChildren" lists them (none when it answers no list): `children` from
        // `firstChild`, `childCount` of them.
        std::uint32_t firstChild = 0;
        std::uint32_t childCount = 0;
    };

    std::size_t attributeCount = 0;
    std::vector<Element> elements;
    // `attributeCount` answers per element, the elements' runs in the order of `elements`.
    std::vector<AXResult<AXValue>> answers;
    std::vector<AXElement> children;

    std::size_t size() const { return elements.size(); }
    bool empty() const { return elements.empty(); }
    std::span<const AXResult<AXValue>> answersOf(std::size_t index) const {
        return {answers.data() + index * attributeCount, attributeCount};
    }
    std::span<const AXElement> childrenOf(std::size_t index) const {
        return {children.data() + elements[index].firstChild, elements[index].childCount};
    }
};

// An accessibility API that answers many elements' attributes in one call, as a host answers a
// request for several attributes at once: far cheaper than a call per attribute when a reader
// walks a whole window.
class AccessibilitySubtreeReads {
public:
    virtual ~AccessibilitySubtreeReads() = default;
    // `root` and elements below it in pre-order (children in their order), each at most once and
    // at most `maxElements` of them; an element listed as a child but not read (past the limit, or
    // named by a link that may lead back up) is read by a later call. Fails as a whole only when
    // the host does not answer (a hung application).
    virtual AXResult<AXSubtreeRead> copySubtreeAttributeValues(const AXElement& root, std::span<const std::string_view> attributes,
                                                               std::size_t maxElements) = 0;
};

// The subtree read through `api`: in one call where the API offers it, else element by element
// and attribute by attribute with the same answers.
AXResult<AXSubtreeRead> copySubtreeAttributeValues(AccessibilityAPI& api, const AXElement& root, std::span<const std::string_view> attributes,
                                                   std::size_t maxElements);
// The same read made element by element and attribute by attribute, whatever the API offers.
AXResult<AXSubtreeRead> copySubtreeAttributeValuesByCalls(AccessibilityAPI& api, const AXElement& root,
                                                          std::span<const std::string_view> attributes, std::size_t maxElements);

}  // namespace platform
