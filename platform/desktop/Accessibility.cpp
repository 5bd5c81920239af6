/*
 * Turns accessibility error codes into short readable texts and hands out the accessibility
 * interface of the current desktop.
 */
#include "platform/desktop/Accessibility.hpp"

#include "platform/desktop/Desktop.hpp"

namespace platform {

// The views point to string literals, so they stay valid for the whole run of the program.
std::string_view describe(AXError error) {
    switch (error) {
        case AXError::success: return "success";
        case AXError::failure: return "failure";
        case AXError::illegalArgument: return "illegal argument";
        case AXError::invalidUIElement: return "invalid element";
        case AXError::invalidUIElementObserver: return "invalid observer";
        case AXError::cannotComplete: return "cannot complete";
        case AXError::attributeUnsupported: return "attribute unsupported";
        case AXError::actionUnsupported: return "action unsupported";
        case AXError::notificationUnsupported: return "notification unsupported";
        case AXError::notImplemented: return "not implemented";
        case AXError::notificationAlreadyRegistered: return "notification already registered";
        case AXError::notificationNotRegistered: return "notification not registered";
        case AXError::apiDisabled: return "accessibility disabled";
        case AXError::noValue: return "no value";
        case AXError::parameterizedAttributeUnsupported: return "parameterized attribute unsupported";
        case AXError::notEnoughPrecision: return "not enough precision";
    }
    // Reached by a code that matches no enumerator, such as a raw integer cast to the enum.
    return "unknown error";
}

namespace Accessibility {

std::shared_ptr<AccessibilityAPI> api() {
    auto desktop = Desktop::current();
    auto& api = desktop->accessibility();
    // The returned pointer addresses the interface but shares ownership of the desktop, so holding
    // it keeps the desktop alive. The reference has to be taken first, because the move empties
    // the local pointer.
    return std::shared_ptr<AccessibilityAPI>(std::move(desktop), &api);
}

}  // namespace Accessibility

}  // namespace platform
