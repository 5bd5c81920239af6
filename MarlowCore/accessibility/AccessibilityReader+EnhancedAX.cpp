/*
 * Switches on the enhanced user interface attribute of the frontmost application when that
 * application's profile asks for it. The result of the write is dropped, so a caller reads on in
 * the same way whether it worked or not.
 */
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

void enableEnhancedAXIfNeeded() {
    auto desktop = platform::Desktop::current();
    auto& api = desktop->accessibility();
    auto app = desktop->workspace().frontmostApplication();
    const std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    if (!context::AppContextRegistry::profile(bundleID).textExtraction.enableEnhancedAX) return;
    app = desktop->workspace().frontmostApplication();
    // The attribute is never set on this process itself, only on another application.
    if (!app || app->processIdentifier == veilo::AX::selfPid()) return;
    auto element = api.applicationElement(app->processIdentifier);
    if (!element) return;
    // Unguarded and unchecked: the switch is asked for again on every read.
    (void)api.setAttributeValue(*element, platform::AXAttribute::enhancedUserInterface, platform::AXValue(true));
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
