/*
 * Works out which behaviour profile applies to the application in front and, in a browser, to the
 * page. activeProfile passes the frontmost application and the focused element to profile, which
 * adds a host and window title only for a browser. That host comes from climbing the parents of
 * the focused element to a web area. A separate test recognises a focused scroll area that exposes
 * no text.
 */
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::accessibility {

namespace AccessibilityReader {

namespace {

// The count includes the focused element, so at most 59 parents are fetched, and a parent chain
// that loops still ends.
constexpr int maxRoutingElements = 60;

bool isBrowser(std::optional<std::string_view> bundleID) {
    return bundleID && profiles::AppAllowlistConfig::matches(*bundleID, profiles::AppAllowlistConfig::defaultConfig().browserBundleIDs);
}

std::optional<platform::RunningApplication> frontmost() { return platform::Desktop::current()->workspace().frontmostApplication(); }

}  // namespace

std::optional<std::string> activeBundleID() {
    auto app = frontmost();
    if (!app) return std::nullopt;
    return app->bundleIdentifier;
}

std::optional<std::string> activeBundleURL() {
    auto app = frontmost();
    if (!app) return std::nullopt;
    return app->bundleURL;
}

// A browser without a focused element falls through to the profile for its bundle identifier
// alone.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                           const veilo::AXSourceElementPtr& focused) {
    // The bundle location does not change the composed profile.
    (void)bundleURL;
    if (isBrowser(bundleID) && focused) {
        const auto host = browserHostForRouting(focused);
        std::optional<std::string> windowTitle;
        if (auto window = focused->window()) windowTitle = window->title();
        return context::AppContextRegistry::profile(bundleID, host, windowTitle);
    }
    return context::AppContextRegistry::profile(bundleID);
}

profiles::AppBehaviorProfile activeProfile() {
    const auto app = frontmost();
    std::optional<std::string> bundleID = app ? app->bundleIdentifier : std::nullopt;
    std::optional<std::string> bundleURL = app ? app->bundleURL : std::nullopt;
    if (auto focused = veilo::AX::systemWideFocusedElement()) return profile(bundleID, bundleURL, veilo::liveAXElement(*focused));
    return context::AppContextRegistry::profile(bundleID);
}

std::optional<std::string> browserHostForRouting(const veilo::AXSourceElementPtr& focused) {
    if (!focused) return std::nullopt;
    veilo::AXSourceElementPtr current = focused;
    for (int seen = 1; current && seen <= maxRoutingElements; ++seen) {
        if (current->role() == "AXWebArea") {
            // A web area with a missing or empty host does not end the climb, so an outer web area
            // can still supply one.
            if (auto host = current->browserHost(); host && !host->empty()) return host;
        }
        // Stops before fetching a parent that the loop would not examine.
        if (seen == maxRoutingElements) break;
        current = current->parent();
    }
    // The last resort asks the focused element itself, and its answer is returned as it is, even
    // if empty.
    return focused->browserHost();
}

std::optional<std::string> browserHostForRouting(std::optional<std::string_view> bundleID, const veilo::AXSourceElementPtr& focused) {
    if (!isBrowser(bundleID)) return std::nullopt;
    return browserHostForRouting(focused);
}

// All three signs are needed: the scroll area role, no value or an empty one, and no selected text
// range. A field that reports even an empty selection is therefore not a canvas.
bool isCanvasDocument(const veilo::AX::Element& focused) {
    auto role = veilo::AX::copyAttribute<std::string>(focused, platform::AXAttribute::role);
    if (!role || *role != "AXScrollArea") return false;
    if (auto value = veilo::AX::stringValue(focused); value && !value->empty()) return false;
    return !veilo::AX::selectedTextRange(focused).has_value();
}

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
