/*
 * Answers the element interface by passing each query to the AX functions with the one handle this
 * object holds. Related elements come back as new wrappers around their own handles, so a walk
 * through the tree creates objects as it goes and two wrappers may stand for the same element.
 * isSameElement therefore compares handles, not addresses.
 */
#include "Veilo/LiveAXElement.hpp"

namespace veilo {

namespace Attr = platform::AXAttribute;

namespace {

std::optional<std::string> stringAttribute(const AX::Element& element, std::string_view attribute) {
    return AX::copyAttribute<std::string>(element, attribute);
}

// Reads the attribute untyped and wraps it only if it really holds an element; an absent attribute
// or a value of another type gives null.
AXSourceElementPtr elementAttribute(const AX::Element& element, std::string_view attribute) {
    auto raw = AX::detail::rawCopyAttribute(element, attribute);
    if (!raw || !raw->is<AX::Element>()) return nullptr;
    return liveAXElement(*raw->get<AX::Element>());
}

}  // namespace

// Makes a new object at every call, so pointer equality between results says nothing about whether
// they are the same element.
AXSourceElementPtr liveAXElement(const AX::Element& element) { return std::make_shared<const LiveAXElement>(element); }

std::optional<std::string> LiveAXElement::role() const { return stringAttribute(element_, Attr::role); }
std::optional<std::string> LiveAXElement::subrole() const { return stringAttribute(element_, Attr::subrole); }
std::optional<std::string> LiveAXElement::stringValue() const { return AX::stringValue(element_); }
std::optional<std::string> LiveAXElement::axDescription() const { return stringAttribute(element_, Attr::description); }
std::optional<std::string> LiveAXElement::placeholderValue() const { return stringAttribute(element_, Attr::placeholderValue); }
std::optional<platform::Range> LiveAXElement::selectedTextRange() const { return AX::selectedTextRange(element_); }
std::optional<std::string> LiveAXElement::title() const { return stringAttribute(element_, Attr::title); }

// Reads the attribute once and then tests its type, because hosts differ in what they publish. The
// URL form is tried first, and once it matches, the text form is not consulted.
std::optional<std::string> LiveAXElement::linkURL() const {
    auto raw = AX::detail::rawCopyAttribute(element_, Attr::url);
    if (!raw) return std::nullopt;
    // A URL object without an absolute form answers nothing; the string form is for hosts that
    // publish the address as text.
    if (auto url = raw->get<platform::AXURL>()) return url->absoluteString;
    if (auto text = raw->get<std::string>()) return *text;
    return std::nullopt;
}

std::optional<std::string> LiveAXElement::identifier() const { return stringAttribute(element_, Attr::identifier); }
std::optional<std::string> LiveAXElement::domIdentifier() const { return stringAttribute(element_, Attr::domIdentifier); }

// Position and size are two separate reads, and both must succeed: a lone origin or a lone size
// gives no rectangle. The size is not asked for when the position is already missing.
std::optional<platform::Rect> LiveAXElement::frame() const {
    auto origin = AX::position(element_);
    if (!origin) return std::nullopt;
    auto extent = AX::size(element_);
    if (!extent) return std::nullopt;
    return platform::Rect{*origin, *extent};
}

// Needs no position, so it can still answer for an element whose frame() is absent.
std::optional<platform::Size> LiveAXElement::size() const { return AX::size(element_); }

// Keeps the order in which the handles arrive; when there are none the result is an empty vector.
std::vector<AXSourceElementPtr> LiveAXElement::children() const {
    std::vector<AXSourceElementPtr> out;
    for (const auto& handle : AX::copyElements(element_, Attr::children)) out.push_back(liveAXElement(handle));
    return out;
}

AXSourceElementPtr LiveAXElement::parent() const { return elementAttribute(element_, Attr::parent); }
AXSourceElementPtr LiveAXElement::window() const { return elementAttribute(element_, Attr::window); }
std::optional<std::string> LiveAXElement::browserHost() const { return AX::browserHost(element_); }
bool LiveAXElement::isValueSettable() const { return AX::isValueSettable(element_); }
std::optional<std::string> LiveAXElement::string(platform::Range range) const { return AX::stringForRange(range, element_); }
std::optional<platform::Rect> LiveAXElement::boundsForRange(platform::Range range) const { return AX::boundsForRange(range, element_); }

// Only the font's name and point size are carried over into the descriptor.
std::optional<AXFontDescriptor> LiveAXElement::font(platform::Range range) const {
    auto font = AX::fontForRange(range, element_);
    if (!font) return std::nullopt;
    return AXFontDescriptor{font->fontName, font->pointSize};
}

// An element of another kind fails the cast and is simply not the same; no exception is thrown,
// because the cast is on a pointer.
bool LiveAXElement::isSameElement(const AXSourceElement& other) const {
    auto live = dynamic_cast<const LiveAXElement*>(&other);
    return live && live->element_ == element_;
}

}  // namespace veilo
