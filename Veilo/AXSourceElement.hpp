#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Veilo/AXFontDescriptor.hpp"
#include "platform/desktop/Geometry.hpp"

namespace veilo {

class AXSourceElement;
// Elements are handed around as shared values of the interface type: a live element is a copy of
// its handle, a recorded element is shared by reference.
using AXSourceElementPtr = std::shared_ptr<const AXSourceElement>;

// The element interface every reader walks, so that the same code runs on the live accessibility
// tree and on a recorded one. Ranges are UTF-16 ranges of the element's value; geometry is in the
// accessibility screen space. Every failure is an absent (or empty, or false) answer.
class AXSourceElement {
public:
    virtual ~AXSourceElement() = default;

    virtual std::optional<std::string> role() const = 0;
    virtual std::optional<std::string> subrole() const = 0;
    virtual std::optional<std::string> stringValue() const = 0;
    virtual std::optional<std::string> axDescription() const = 0;
    virtual std::optional<std::string> placeholderValue() const = 0;
    virtual std::optional<platform::Range> selectedTextRange() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual std::optional<std::string> linkURL() const { return std::nullopt; }
    virtual std::optional<std::string> identifier() const { return std::nullopt; }
    virtual std::optional<std::string> domIdentifier() const { return std::nullopt; }
    virtual std::optional<platform::Rect> frame() const = 0;
    virtual std::optional<platform::Size> size() const = 0;
    virtual std::vector<AXSourceElementPtr> children() const = 0;
    virtual AXSourceElementPtr parent() const = 0;
    virtual AXSourceElementPtr window() const = 0;
    virtual std::optional<std::string> browserHost() const { return std::nullopt; }
    virtual bool isValueSettable() const = 0;
    virtual std::optional<std::string> string(platform::Range range) const = 0;
    virtual std::optional<platform::Rect> boundsForRange(platform::Range range) const { return std::nullopt; }
    virtual std::optional<AXFontDescriptor> font(platform::Range range) const { return std::nullopt; }
    virtual bool isSameElement(const AXSourceElement& other) const = 0;
    // Whether reads of this element go through the accessibility guard (a live element), so that a
    // walk over it gains by running in one batch of the guard.
    virtual bool readsThroughGuard() const { return false; }
    // Where a reader keeps what it derived from this element for the other calls of the same read,
    // under a key of its own (the address of something it owns): only an element whose answers
    // cannot change meanwhile (one of a snapshot) has such a place. A kept value must not own
    // elements (it would keep the read's elements alive in a cycle): it refers to them weakly.
    virtual std::shared_ptr<void>* derived(const void* key) const {
        (void)key;
        return nullptr;
    }
};

}  // namespace veilo
