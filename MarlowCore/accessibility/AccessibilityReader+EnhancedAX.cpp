#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

void enableEnhancedAXIfNeeded() {
    auto api = platform::Accessibility::api();
    auto app = api->frontmostApplication();
    const std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    if (!context::AppContextRegistry::profile(bundleID).textExtraction.enableEnhancedAX) return;
    app = api->frontmostApplication();
    if (!app || app->processIdentifier == veilo::AX::selfPid()) return;
    auto element = api->applicationElement(app->processIdentifier);
    if (!element) return;
    // Unguarded and unchecked: the switch is asked for again on every read.
    (void)api->setAttributeValue(*element, platform::AXAttribute::enhancedUserInterface, platform::AXValue(true));
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
