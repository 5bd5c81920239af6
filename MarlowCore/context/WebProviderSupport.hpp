#pragma once
#include <functional>
#include <optional>
#include <string>

#include "MarlowCore/context/ChatTranscript.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Geometry.hpp"

// Element-tree helpers shared by the web-site readers. Every read goes through the element
// interface; a missing attribute ends that branch, never the search.
namespace marlow::context::WebProviderSupport {

using Element = veilo::AXSourceElementPtr;
using TextPredicate = std::function<bool(std::string_view)>;
using ElementPredicate = std::function<bool(const veilo::AXSourceElement&)>;

// Depth-first, pre-order from the element itself: the first static text whose value, trimmed of
// white space and newlines, is not empty and accepted; that trimmed value. `maxDepth` 0 tests the
// element alone.
std::optional<std::string> firstStaticText(const Element& element, int maxDepth, const TextPredicate& accepting = nullptr);

// The first of up to `maxHops` ancestors (the parent is hop 1) for which the predicate holds.
Element nearestAncestor(const Element& element, int maxHops, const ElementPredicate& where);

// Whether the element or some element within `maxDepth` levels below it satisfies the predicate.
bool containsDescendant(const Element& element, int maxDepth, const ElementPredicate& where);

// A link that shows a picture rather than a name.
bool isAvatarLink(const Element& element);

// The element's frame when it has one whose coordinates and size are all finite numbers; a frame
// with a NaN or infinite member counts as absent, and so does a missing element.
std::optional<platform::Rect> finiteFrame(const veilo::AXSourceElement& element);
std::optional<platform::Rect> finiteFrame(const Element& element);

// Whether both are the same underlying element (false when either is missing).
bool isSame(const Element& a, const Element& b);

}  // namespace marlow::context::WebProviderSupport
