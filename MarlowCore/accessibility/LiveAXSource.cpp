/*
 * Answers the questions of the element source from the live system by passing them to the
 * accessibility reader, the platform's focused element or the frontmost application, and turns a
 * missing answer into an empty one. It holds no state of its own. The page observation is handed
 * the recognition step as a function, so that step looks up the focused window again whenever it
 * runs.
 */
#include "MarlowCore/accessibility/LiveAXSource.hpp"

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ReaderSupport.hpp"
#include "Veilo/LiveAXElement.hpp"

namespace marlow::accessibility {

std::string LiveAXSource::activeAppName() {
    const auto app = readers::frontmostApplication();
    return app ? app->localizedName.value_or("") : std::string();
}

std::optional<std::string> LiveAXSource::activeBundleID() { return AccessibilityReader::activeBundleID(); }

veilo::AXSourceElementPtr LiveAXSource::systemWideFocusedElement() {
    auto focused = veilo::AX::systemWideFocusedElement();
    // Null stands for no focus; otherwise the platform element is wrapped in the interface that
    // recorded elements share.
    return focused ? veilo::liveAXElement(*focused) : nullptr;
}

std::string LiveAXSource::getVisibleWindowText() { return AccessibilityReader::getVisibleWindowText(); }

std::string LiveAXSource::recognizeInFocusedWindow(platform::Rect rect) {
    const auto window = readers::focusedWindowOfFrontmost();
    if (!window) return {};
    const auto number = veilo::AX::windowID(*window);
    // Window number 0 names no window: capturing with it would read the whole screen.
    if (!number || *number == 0) return {};
    return AccessibilityReader::ocrScreenRegion(rect, false, 0, *number);
}

std::string LiveAXSource::getWebsiteObservation(const veilo::AXSourceElementPtr& focused, const std::vector<std::string>& ownTexts) {
    return context::GenericWebsiteObservation::read(focused, ownTexts, &LiveAXSource::recognizeInFocusedWindow);
}

std::optional<bool> LiveAXSource::isScrolledAwayFromLatest() { return AccessibilityReader::isScrolledAwayFromLatest(); }

}  // namespace marlow::accessibility
