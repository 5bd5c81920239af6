#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AXValue.hpp"

namespace platform {

// Errors of the accessibility API, with the platform's codes.
enum class AXError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};
std::string_view describe(AXError error);

template <class T>
using AXResult = std::expected<T, AXError>;

// Names of the attributes and parameterized attributes the system uses.
namespace AXAttribute {
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view placeholderValue = "AXPlaceholderValue";
inline constexpr std::string_view identifier = "AXIdentifier";
inline constexpr std::string_view domIdentifier = "AXDOMIdentifier";
inline constexpr std::string_view url = "AXURL";
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view parent = "AXParent";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";
inline constexpr std::string_view mainWindow = "AXMainWindow";
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view focusedApplication = "AXFocusedApplication";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view selectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view selectedText = "AXSelectedText";
inline constexpr std::string_view numberOfCharacters = "AXNumberOfCharacters";
inline constexpr std::string_view startTextMarker = "AXStartTextMarker";
inline constexpr std::string_view endTextMarker = "AXEndTextMarker";
inline constexpr std::string_view selectedTextMarkerRange = "AXSelectedTextMarkerRange";
inline constexpr std::string_view manualAccessibility = "AXManualAccessibility";
inline constexpr std::string_view enhancedUserInterface = "AXEnhancedUserInterface";
inline constexpr std::string_view help = "AXHelp";
inline constexpr std::string_view selected = "AXSelected";
inline constexpr std::string_view enabled = "AXEnabled";
inline constexpr std::string_view topLevelUIElement = "AXTopLevelUIElement";
inline constexpr std::string_view extrasMenuBar = "AXExtrasMenuBar";
}  // namespace AXAttribute

// Roles of elements.
namespace AXRole {
inline constexpr std::string_view application = "AXApplication";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view group = "AXGroup";
inline constexpr std::string_view button = "AXButton";
inline constexpr std::string_view checkBox = "AXCheckBox";
inline constexpr std::string_view staticText = "AXStaticText";
inline constexpr std::string_view textField = "AXTextField";
inline constexpr std::string_view image = "AXImage";
inline constexpr std::string_view link = "AXLink";
inline constexpr std::string_view menuBar = "AXMenuBar";
inline constexpr std::string_view menuBarItem = "AXMenuBarItem";
}  // namespace AXRole

namespace AXParameterizedAttribute {
inline constexpr std::string_view stringForRange = "AXStringForRange";
inline constexpr std::string_view boundsForRange = "AXBoundsForRange";
inline constexpr std::string_view attributedStringForRange = "AXAttributedStringForRange";
inline constexpr std::string_view textMarkerRangeForUnorderedTextMarkers = "AXTextMarkerRangeForUnorderedTextMarkers";
inline constexpr std::string_view stringForTextMarkerRange = "AXStringForTextMarkerRange";
inline constexpr std::string_view attributedStringForTextMarkerRange = "AXAttributedStringForTextMarkerRange";
inline constexpr std::string_view lengthForTextMarkerRange = "AXLengthForTextMarkerRange";
inline constexpr std::string_view textMarkerForIndex = "AXTextMarkerForIndex";
}  // namespace AXParameterizedAttribute

// The platform's accessibility API: what another application's accessibility tree answers. Every
// call may block until the application answers; callers that must not block run them through a
// guard. Implementations are safe to call from several threads at once.
//
// Secure fields: an element whose "AXSubrole" is "AXSecureTextField" never gives its text. Its
// "AXValue", "AXSelectedText" and "AXNumberOfCharacters" answer no value, and its parameterized
// text reads ("AXStringForRange", "AXAttributedStringForRange") fail; only geometry is answered.
// Readers rely on this so that no password reaches a read, a log or a recording.
class AccessibilityAPI {
public:
    virtual ~AccessibilityAPI() = default;

    // Whether this process is trusted for accessibility; with `prompt` the user is asked once.
    virtual bool isProcessTrusted(bool prompt) = 0;

    virtual AXElement systemWideElement() = 0;
    // The application element of a process; absent when it cannot be made.
    virtual std::optional<AXElement> applicationElement(std::int32_t processIdentifier) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute) = 0;
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                              const AXValue& parameter) = 0;
    virtual AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element) = 0;
    virtual AXResult<std::vector<std::string>> copyParameterizedAttributeNames(const AXElement& element) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& element, std::string_view attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) = 0;

    virtual AXResult<std::int32_t> processIdentifier(const AXElement& element) = 0;
    // The number of the window that holds the element (the platform's private element-to-window call).
    virtual AXResult<std::uint32_t> windowNumber(const AXElement& element) = 0;

    // Notifications of an application's elements ("AXFocusedUIElementChanged" on the application
    // element, "AXValueChanged" and "AXSelectedTextChanged" on a text element). The handler is called
    // with the element the notification is about, on the thread that caused it; the observation
    // ends when the returned object is destroyed. Absent when the application cannot be observed.
    using NotificationHandler = std::function<void(const AXElement& element, std::string_view notification)>;
    class Observation {
    public:
        virtual ~Observation() = default;
    };
    virtual std::unique_ptr<Observation> observe(std::int32_t processIdentifier, std::string_view notification,
                                                 NotificationHandler handler) = 0;
};

namespace AXNotification {
inline constexpr std::string_view focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr std::string_view valueChanged = "AXValueChanged";
inline constexpr std::string_view selectedTextChanged = "AXSelectedTextChanged";
}  // namespace AXNotification

// The accessibility API of the installed desktop (Desktop::current()). The pointer keeps that
// desktop alive, so a call in flight is not cut off when another desktop is installed.
namespace Accessibility {
std::shared_ptr<AccessibilityAPI> api();
}  // namespace Accessibility

}  // namespace platform
