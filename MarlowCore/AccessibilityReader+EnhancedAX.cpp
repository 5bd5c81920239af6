/*
 * Switches on the enhancedUserInterface accessibility attribute of the frontmost app when the
 * profile AppContextRegistry returns for its bundle identifier asks for it.
 */
#include "MarlowCore/AccessibilityReader.hpp"
#include "MarlowCore/AppContextRegistry.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace AccessibilityReader {

void enableEnhancedAXIfNeeded() {
    auto desktop = platform::Desktop::current();
    auto& api = desktop->accessibility();
    auto app = desktop->workspace().frontmostApplication();
    const std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    // With no frontmost app, or one without a bundle identifier, the lookup gets an empty optional
    // and the profile returned for that decides.
    if (!AppContextRegistry::profile(bundleID).textExtraction.enableEnhancedAX) return;
    app = desktop->workspace().frontmostApplication();
    if (!app || app->processIdentifier == AX::selfPid()) return;
    auto element = api.applicationElement(app->processIdentifier);
    if (!element) return;
    // Unguarded and unchecked: the switch is asked for again on every read.
    (void)api.setAttributeValue(*element, platform::AXAttribute::enhancedUserInterface, platform::AXValue(true));
}

}  // namespace AccessibilityReader
