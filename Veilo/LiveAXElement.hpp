#pragma once
#include <memory>

#include "Veilo/AX.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace veilo {

// The element interface over a live accessibility element. Nothing is cached: every answer reads
// the live tree again through the guarded wrappers, and every failure is an absent answer.
class LiveAXElement : public AXSourceElement {
public:
    explicit LiveAXElement(AX::Element element) : element_(element) {}

    const AX::Element& element() const { return element_; }

    std::optional<std::string> role() const override;
    std::optional<std::string> subrole() const override;
    std::optional<std::string> stringValue() const override;
    std::optional<std::string> axDescription() const override;
    std::optional<std::string> placeholderValue() const override;
    std::optional<platform::Range> selectedTextRange() const override;
    std::optional<std::string> title() const override;
    std::optional<std::string> linkURL() const override;
    std::optional<std::string> identifier() const override;
    std::optional<std::string> domIdentifier() const override;
    std::optional<platform::Rect> frame() const override;
    std::optional<platform::Size> size() const override;
    std::vector<AXSourceElementPtr> children() const override;
    AXSourceElementPtr parent() const override;
    AXSourceElementPtr window() const override;
    std::optional<std::string> browserHost() const override;
    bool isValueSettable() const override;
    std::optional<std::string> string(platform::Range range) const override;
    std::optional<platform::Rect> boundsForRange(platform::Range range) const override;
    std::optional<AXFontDescriptor> font(platform::Range range) const override;
    bool isSameElement(const AXSourceElement& other) const override;
    bool readsThroughGuard() const override { return true; }

private:
    AX::Element element_;
};

// A live element handle as an element of the interface.
AXSourceElementPtr liveAXElement(const AX::Element& element);

}  // namespace veilo
