/*
 * Finds the caret's frame and the font name of a document drawn on a canvas by walking the
 * accessibility tree down from the window. The caret is an element with a known DOM identifier;
 * the font is the value of a pop-up button that names a font. Both walks go depth first and stop
 * at the first hit, one bounded by elements examined, the other by depth.
 */
#include <vector>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

constexpr int maxCaretElements = 6'000;
constexpr int maxFontDepth = 120;
constexpr double fontProbeSize = 12.0;

std::optional<std::string> fontNameBelow(const veilo::AX::Element& element, int depth, platform::FontSystem& fonts) {
    // The root has depth 0, so level 120 is still examined and level 121 is not.
    if (depth > maxFontDepth) return std::nullopt;
    const auto role = veilo::AX::copyAttribute<std::string>(element, platform::AXAttribute::role);
    if (role && *role == "AXPopUpButton") {
        // Resolving the value as a font tells the font menu from other pop-ups, such as one
        // showing "100%".
        if (auto value = veilo::AX::stringValue(element); value && !value->empty() && fonts.font(*value, fontProbeSize)) return value;
    }
    for (const auto& child : veilo::AX::copyElements(element, platform::AXAttribute::children)) {
        if (auto hit = fontNameBelow(child, depth + 1, fonts)) return hit;
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::Rect> googleDocsCaretRect(const veilo::AXSourceElementPtr& focused) {
    if (!focused) return std::nullopt;
    auto window = focused->window();
    if (!window) return std::nullopt;
    // Last pushed, first examined.
    std::vector<veilo::AXSourceElementPtr> stack{window};
    int examined = 0;
    while (!stack.empty()) {
        // Gives up after 6,000 elements even when some are still waiting on the stack.
        if (examined >= maxCaretElements) return std::nullopt;
        auto element = std::move(stack.back());
        stack.pop_back();
        ++examined;
        if (element->domIdentifier() == googleDocsCaretDOMIdentifier) {
            // A match of height 1 or less is not taken as the caret; the search goes on through
            // its children and the rest.
            if (auto frame = element->frame(); frame && frame->size.height > 1.0) return frame;
        }
        for (auto& child : element->children()) stack.push_back(std::move(child));
    }
    return std::nullopt;
}

std::optional<platform::Rect> googleDocsCaretRectLive() {
    const auto focused = veilo::AX::systemWideFocusedElement();
    if (!focused) return std::nullopt;
    return googleDocsCaretRect(veilo::liveAXElement(*focused));
}

std::optional<std::string> canvasDocFontName() {
    const auto window = readers::focusedWindowOfFrontmost();
    if (!window) return std::nullopt;
    auto desktop = platform::Desktop::current();
    return fontNameBelow(*window, 0, desktop->fonts());
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
