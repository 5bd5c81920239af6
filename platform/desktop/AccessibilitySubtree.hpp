#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop/Accessibility.hpp"

namespace platform {

// One element's answers in a read of a subtree: each asked attribute's answer in the order asked,
// whether its "AXValue" can be set, and its children as "AXChildren" lists them (none when it
// answers no list).
struct AXSubtreeElement {
    AXElement element;
    std::vector<AXResult<AXValue>> values;
    AXResult<bool> valueSettable = std::unexpected(AXError::noValue);
    std::vector<AXElement> children;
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
    virtual AXResult<std::vector<AXSubtreeElement>> copySubtreeAttributeValues(const AXElement& root,
                                                                               std::span<const std::string_view> attributes,
                                                                               std::size_t maxElements) = 0;
};

// The subtree read through `api`: in one call where the API offers it, else element by element
// and attribute by attribute with the same answers.
AXResult<std::vector<AXSubtreeElement>> copySubtreeAttributeValues(AccessibilityAPI& api, const AXElement& root,
                                                                   std::span<const std::string_view> attributes,
                                                                   std::size_t maxElements);

}  // namespace platform
