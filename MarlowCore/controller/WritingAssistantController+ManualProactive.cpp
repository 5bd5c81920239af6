// A reply draft asked for by hand: a double Tab in an empty composer. The same permission test
// decides the double Tab, the Tab hold and whether a manual request's result may still be shown.
#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace AX = veilo::AX;

namespace {

constexpr double roleReadTimeout = 0.3;
constexpr double settableReadTimeout = 1.5;

}  // namespace

bool ManualProactivePolicy::hasEmptyDraft(std::string_view draft, bool unreadUserText) {
    if (unreadUserText) return false;
    return platform::Text::trimmed(draft).empty();
}

bool WritingAssistantController::canRequestManualProactive(const std::optional<Element>& focused) {
    sequence_.check();
    if (!focused) return false;
    // 1. Still the focused element.
    const auto systemFocused = AX::systemWideFocusedElement();
    if (!systemFocused || !(*systemFocused == *focused)) return false;

    // 2. Owned by the frontmost application (two unknown processes count as equal).
    const auto front = frontmost();
    std::optional<std::int32_t> fieldPid;
    if (auto pid = deps_.desktop->accessibility().processIdentifier(*focused)) fieldPid = *pid;
    const std::optional<std::int32_t> frontPid = front ? std::optional<std::int32_t>(front->processIdentifier) : std::nullopt;
    if (fieldPid != frontPid) return false;

    // 3. Application and page.
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    const std::optional<std::string> host = deps_.gate->isBrowser(bundleID) ? deps_.reader->browserHostForRouting(*focused) : std::nullopt;

    // The request sends the visible conversation, so the surface must allow proactive drafts and
    // the window context at all: never on a denied application, nor where the user turned
    // proactive drafts or the context off.
    const std::string appName = front ? front->localizedName.value_or("") : std::string();
    if (deps_.gate->isDenied(bundleID)) return false;
    if (!deps_.gate->isEnabled(AssistFeature::proactive, appName, bundleID, host, true)) return false;
    if (!deps_.gate->windowContextNeeded(appName, bundleID, host, true)) return false;

    // 4. Sign-in pages, pauses and the role.
    const FieldSignals signals = deps_.classifier->signals(*focused);
    if (deps_.gate->isSignInSurface(host)) return false;
    if (deps_.gate->isPaused(bundleID, host)) return false;
    if (!isTextRole(signals.role)) return false;

    // 5. Only the role and subroles judge the field.
    if (!deps_.classifier->isSuggestibleForManualRequest(signals)) return false;

    // 6. A web area must be editable.
    const Element element = *focused;
    const auto role = AX::guarded<std::optional<std::string>>(std::nullopt, roleReadTimeout, true, [element] {
        return AX::copyAttribute<std::string>(element, "AXRole");
    });
    if (role == "AXWebArea" &&
        !AX::guarded<bool>(false, settableReadTimeout, true, [element] { return AX::isValueSettable(element); })) {
        return false;
    }

    // 7. No document surfaces.
    if (deps_.gate->profileForHost(bundleID, host).apply.docsParagraphHTMLPaste) return false;
    if (deps_.reader->isCanvasDocument(*focused)) return false;

    // 8-9. The draft; text read from the field the user typed into proves its value live.
    const std::string draft = deps_.reader->isShowingPlaceholder(*focused) ? std::string()
                                                                           : deps_.reader->paragraphDraft(*focused, true).fullText;
    if (!platform::Text::trimmed(draft).empty() && userEntryOwner && *userEntryOwner == *focused) axReadProvenLive = true;

    // 10. A field that reads empty while the user is known to have typed into it is not empty.
    bool unreadUserText = false;
    if (interceptor_->userEnteredText && !axReadProvenLive && userEntryOwner) {
        if (*userEntryOwner == *focused) {
            unreadUserText = true;
        } else {
            interceptor_->userEnteredText = false;
            userEntryOwner.reset();
        }
    }
    return ManualProactivePolicy::hasEmptyDraft(draft, unreadUserText);
}

bool WritingAssistantController::triggerManualProactive(const Element& focused) {
    sequence_.check();
    if (!canRequestManualProactive(focused)) return false;
    if (monitor_) monitor_->updateBrowserTabAllowed();
    hideAndClear();
    const std::string context = deps_.proactiveDetector->currentContext();
    // Hiding may have changed the field.
    if (canRequestManualProactive(focused)) {
        pendingProactiveContext = context;
        controllerLog().log("manual proactive: double-Tab request");
        fireCompletion(true, false, context);
    }
    // The double Tab is used either way.
    return true;
}

}  // namespace marlow::controller
