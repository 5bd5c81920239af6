#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Veilo/AX.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "MarlowCore/accessibility/CaretRead.hpp"
#include "Veilo/AXSourceElement.hpp"

namespace marlow::accessibility {

// Stateless readers of the focused field and the window around it. They run on the caller's
// thread (the main thread in the app) and ask the system afresh on every call.
namespace AccessibilityReader {

// --- Which application and page the user is in ---

// The frontmost application's bundle identifier; absent without one or without an identifier.
std::optional<std::string> activeBundleID();
// The frontmost application's bundle location (a file URL).
std::optional<std::string> activeBundleURL();
// The profile of the frontmost application and of the page that holds the focused field.
profiles::AppBehaviorProfile activeProfile();
// The profile for an application and its focused element (live or recorded). Outside browsers the
// element is not read.
profiles::AppBehaviorProfile profile(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                           const veilo::AXSourceElementPtr& focused);
// The web host of the page that holds the element: the nearest web area's host, else the element's own.
std::optional<std::string> browserHostForRouting(const veilo::AXSourceElementPtr& focused);
// The same, only in a browser.
std::optional<std::string> browserHostForRouting(std::optional<std::string_view> bundleID, const veilo::AXSourceElementPtr& focused);
// A canvas-drawn document: a scroll area with no value and no readable selection.
bool isCanvasDocument(const veilo::AX::Element& focused);

// Asks the frontmost application for its full accessibility tree when its profile wants that.
void enableEnhancedAXIfNeeded();

// --- Readers over any element of the interface (live or recorded) ---

// A text-recognition step: the text recognised in a screen rectangle ("" for none).
using TextRecognitionStep = std::function<std::string(platform::Rect)>;
// Receives an identity a reader learned: the user's handle, then the identity scope.
using IdentityRecorder = std::function<void(std::optional<std::string>, std::optional<std::string>)>;

// The text visible around the focused field of a window.
std::string visibleWindowText(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused, std::string_view appName,
                              std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                              const TextRecognitionStep& ocr, const std::optional<TextRecognitionStep>& genericWebsiteOCR,
                              const IdentityRecorder& learnIdentity);
// Whether the conversation is scrolled away from its latest message; absent when unknown.
std::optional<bool> isScrolledAwayFromLatest(const veilo::AXSourceElementPtr& window, const veilo::AXSourceElementPtr& focused,
                                             std::optional<std::string_view> bundleID);
// The text before and after the caret of a focused element.
CaretRead caretSplit(const veilo::AXSourceElementPtr& focused, const veilo::AXSourceElementPtr& window, std::string_view appName,
                     std::optional<std::string_view> bundleID, std::optional<std::string_view> host);

}  // namespace AccessibilityReader

}  // namespace marlow::accessibility
