// The controller's readers, classifier, feature gate and account over the real components: the
// accessibility layer's readers and classifier, the engine's paragraph snapshot and policies, the
// gating store's policy and the context registry.
#include "MarlowCore/controller/ComponentAdapters.hpp"

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/context/AppContextProvider.hpp"
#include "MarlowCore/context/AppContextRegistry+Readers.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "MarlowCore/gating/FeatureGate+Store.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace {

namespace AX = veilo::AX;
namespace IFC = accessibility::InputFieldClassifier;
namespace Reader = accessibility::AccessibilityReader;

// Copies the classifier's signals into the seam's own type, so the controller need not know the
// accessibility layer. The values go in by position: a change of order on either side must be
// matched here, since neighbouring text fields could swap unnoticed.
FieldSignals seamSignals(const IFC::FieldSignals& s) {
    return FieldSignals{s.role, s.subrole, s.placeholder, s.title, s.axDescription, s.inCredentialForm, s.inSearchLandmark};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field reader

AccessibilityFieldReader::AccessibilityFieldReader(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<engine::FieldReader> engineReader)
    : desktop_(std::move(desktop)), engineReader_(std::move(engineReader)) {
    // The members are checked, not the parameters, which have been moved from by now. Later
    // methods dereference both without asking again.
    requireDependency(desktop_, "AccessibilityFieldReader", "desktop");
    requireDependency(engineReader_, "AccessibilityFieldReader", "engine field reader");
}

std::optional<platform::RunningApplication> AccessibilityFieldReader::frontmost() const {
    return desktop_->workspace().frontmostApplication();
}

std::string AccessibilityFieldReader::activeInputText() { return Reader::getActiveInputText(); }

std::string AccessibilityFieldReader::visibleWindowText() { return Reader::getVisibleWindowText(); }

bool AccessibilityFieldReader::isShowingPlaceholder(const Element& element) { return Reader::isShowingPlaceholder(element); }

bool AccessibilityFieldReader::isCanvasDocument(const Element& element) { return Reader::isCanvasDocument(element); }

// Takes one snapshot through the engine's field reader and copies it field by field, so the text,
// the paragraph and the caret all come from the same reading. Asking for them separately could mix
// two states of a field that is being typed in.
ParagraphDraft AccessibilityFieldReader::paragraphDraft(const Element& element, bool stripBOM) {
    const auto snapshot = engine::ParagraphDraftSnapshot::focused(sourceElement(element), stripBOM, false, *engineReader_);
    ParagraphDraft draft;
    draft.fullText = snapshot.fullText;
    draft.paragraphText = snapshot.paragraphText;
    draft.caretInParagraph = snapshot.caretInParagraph;
    draft.beforeCaret = snapshot.beforeCaret;
    draft.afterCaret = snapshot.afterCaret;
    draft.placeholderShown = snapshot.showingPlaceholder;
    return draft;
}

// Splits the text at the caret by one of two routes. If the element is the one the system reports
// as focused, the reader finds everything itself; otherwise the application, page host and window
// are gathered here and handed over. No focused element at all also takes the second route.
std::pair<std::string, std::string> AccessibilityFieldReader::caretSplit(const Element& element) {
    const auto focused = AX::systemWideFocusedElement();
    accessibility::CaretRead read;
    if (focused && *focused == element) {
        // The frontmost field: the whole ladder, web-area markers and canvas fallback included.
        read = Reader::caretSplit();
    } else {
        // The element's own application is not looked up: the frontmost one stands for it. With no
        // frontmost application the name is empty and the bundle identifier absent, and the read
        // still goes ahead.
        const auto app = frontmost();
        const auto bundleID = app ? app->bundleIdentifier : std::nullopt;
        // One wrapper serves the host lookup, the window lookup and the read itself, so all three
        // work on the same element.
        const auto live = sourceElement(element);
        const auto host = Reader::browserHostForRouting(view(bundleID), live);
        read = Reader::caretSplit(live, live->window(), app ? app->localizedName.value_or("") : "", view(bundleID), view(host));
    }
    // Moves the two halves out of the local result, which is not used again.
    return {std::move(read.before), std::move(read.after)};
}

// The host is worked out from the frontmost application's identifier and the given element.
// Without a frontmost application the reader is still asked, with no identifier.
std::optional<std::string> AccessibilityFieldReader::browserHostForRouting(const Element& element) {
    const auto app = frontmost();
    return Reader::browserHostForRouting(app ? view(app->bundleIdentifier) : std::nullopt, sourceElement(element));
}

// Builds the whole paragraph draft, with BOM stripping on, and keeps only the part before the
// caret. It therefore costs as much as a full paragraphDraft call.
std::optional<std::string> AccessibilityFieldReader::diffTrackedBeforeCaret(const Element& element) {
    // The snapshot finds the caret by the tracker's text differences where the profile says so.
    return paragraphDraft(element, true).beforeCaret;
}

std::optional<platform::Rect> AccessibilityFieldReader::googleDocsCaretRect(const Element& element) {
    return Reader::googleDocsCaretRect(sourceElement(element));
}

std::string AccessibilityFieldReader::completionParagraph(const std::string& beforeCaret, const std::string& afterCaret,
                                                          const std::optional<std::string>& bundleID) {
    return engine::ParagraphSuggestionPolicy::completionParagraphForElectronOvershoot(beforeCaret, afterCaret, view(bundleID));
}

// Asks the engine's own rule, so the controller and the engine cannot disagree about which
// applications and hosts count.
bool AccessibilityFieldReader::isDocumentCompositionApp(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) {
    return engine::SuggestionEngine::isDocumentCompositionApp(view(bundleID), view(host));
}

std::optional<std::string> AccessibilityFieldReader::emptyDraftConfirmationText(const Element& element, const std::optional<std::string>& bundleID,
                                                                                const std::optional<std::string>& host) {
    // The field's reader: by the page host when there is one, else by the application.
    const auto* reader = context::AppContextRegistry::provider(view(bundleID), view(host), std::nullopt);
    // Nothing is returned both when no reader is known for the field and when its reader asks for
    // no confirmation. A caller cannot tell these two cases apart, and in both the element is left
    // unread.
    if (!reader || !reader->requiresConfirmedEmptyDraft()) return std::nullopt;
    return ProactiveDetector::confirmationText(sourceElement(element), 0);
}

// Finds the profile for an identifier that the caller chose, which need not belong to the
// application now in front.
profiles::AppBehaviorProfile AccessibilityFieldReader::profile(const std::optional<std::string>& bundleID, const Element& focused) {
    const auto app = frontmost();
    // The frontmost application's URL is passed on only if its identifier equals the one asked
    // about. If the caller asks about application A while B is in front, the URL is left out,
    // since B's location would otherwise be matched with A's identifier. Two absent identifiers
    // compare equal, so the URL is then used.
    const std::optional<std::string> bundleURL = app && app->bundleIdentifier == bundleID ? app->bundleURL : std::nullopt;
    return Reader::profile(view(bundleID), view(bundleURL), sourceElement(focused));
}

// ---------------------------------------------------------------------------------------------
// Field classifier

FieldSignals InputFieldClassifierAdapter::signals(const Element& element) { return seamSignals(IFC::FieldSignals::read(sourceElement(element))); }

// Turns the seam's signals back into the classifier's type and judges them by the standard rules.
// The element is not read again, so the answer is only as fresh as the signals() call that
// produced them.
bool InputFieldClassifierAdapter::isSuggestible(const FieldSignals& signals) {
    return IFC::isSuggestible(classifierSignals(signals), IFC::Rules::standard());
}

// Like isSuggestible, works on signals already read, but with no rule set passed in.
bool InputFieldClassifierAdapter::permitsWebsiteAssessment(const FieldSignals& signals) {
    return IFC::permitsWebsiteAssessment(classifierSignals(signals));
}

// ---------------------------------------------------------------------------------------------
// Feature gate

FeatureGateAdapter::FeatureGateAdapter(std::shared_ptr<gating::GatingStore> store) : store_(std::move(store)) {
    // gate() and the policy readers dereference the store unchecked, so a missing one has to be
    // caught here.
    requireDependency(store_, "FeatureGateAdapter", "gating store");
}

// Makes a new gate over the store for each question, so no gate is kept from an earlier answer
// while the store changes.
gating::FeatureGate::Gate FeatureGateAdapter::gate() const { return gating::FeatureGate::Gate(*store_, gating::FeatureGate::soloApp()); }

bool FeatureGateAdapter::isEnabled(AssistFeature feature, const std::string& app, const std::optional<std::string>& bundleID,
                                   const std::optional<std::string>& host, bool legacyBrowserAllowed) {
    return gate().isEnabled(feature, app, view(bundleID), view(host), legacyBrowserAllowed);
}

bool FeatureGateAdapter::windowContextNeeded(const std::string& app, const std::optional<std::string>& bundleID,
                                             const std::optional<std::string>& host, bool legacyBrowserAllowed) {
    return gate().windowContextNeeded(app, view(bundleID), view(host), legacyBrowserAllowed);
}

// Looks the profile up by application alone. Where the page matters too, profileForHost passes the
// host to the same registry.
profiles::AppBehaviorProfile FeatureGateAdapter::profile(const std::optional<std::string>& bundleID) {
    return context::AppContextRegistry::profile(view(bundleID));
}

// Browsers are known by the built-in list, whatever the delivered policy holds.
bool FeatureGateAdapter::isBrowser(const std::optional<std::string>& bundleID) {
    return profiles::AppAllowlistConfig::defaultConfig().isBrowser(view(bundleID));
}

// Uses the built-in list, as isBrowser does, and lends it the registry's host lookup, so the
// decision can also take into account whether a reader exists for the page's host.
bool FeatureGateAdapter::isAllowedInBrowser(const std::optional<std::string>& bundleID, const std::string& windowTitle,
                                            const std::optional<std::string>& host) {
    return profiles::AppAllowlistConfig::defaultConfig().isAllowedInBrowser(view(bundleID), windowTitle, view(host),
                                                                           &context::AppContextRegistry::hasProviderForHost);
}

// Callers give an empty string for a part they do not know. It becomes an absent value here, so
// that the registry is not handed an empty text as if it were a real URL or identifier.
void FeatureGateAdapter::registerBundle(const std::string& bundleURL, const std::string& bundleID) {
    context::AppContextRegistry::registerBundle(bundleURL.empty() ? std::nullopt : std::optional<std::string_view>(bundleURL),
                                                bundleID.empty() ? std::nullopt : std::optional<std::string_view>(bundleID));
}

gating::GatingPolicy FeatureGateAdapter::gatingPolicy() { return store_->policy(); }

bool FeatureGateAdapter::isDenied(const std::optional<std::string>& bundleID) {
    return gate().isDenied(view(bundleID));
}

bool FeatureGateAdapter::isSignInSurface(const std::optional<std::string>& host) {
    return gate().isSignInSurface(view(host));
}

// Goes to the policy directly rather than through a gate. The time comes from the store's own
// clock, so a test or caller that replaces that clock also moves the moment at which a pause ends.
bool FeatureGateAdapter::isPaused(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) {
    return store_->policy().pause.isPaused(view(bundleID), view(host), store_->clock().now());
}

profiles::AppBehaviorProfile FeatureGateAdapter::profileForHost(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) {
    return context::AppContextRegistry::profile(view(bundleID), view(host));
}

// ---------------------------------------------------------------------------------------------
// Account

SessionAccountIdentity::SessionAccountIdentity(std::function<account::AuthSession&()> session,
                                               std::shared_ptr<context::SignedInIdentityStore> identities)
    : session_(std::move(session)), identities_(std::move(identities)) {
    // Both are used unchecked below: calling an empty session function would throw, and the
    // identity store is dereferenced directly.
    requireDependency(session_, "SessionAccountIdentity", "session");
    requireDependency(identities_, "SessionAccountIdentity", "identity store");
}

// The session function is called on every request and its result is not kept, so a session
// replaced in the meantime is seen at the next call.
std::optional<std::string> SessionAccountIdentity::userId() { return session_().userId(); }
context::UserResolver SessionAccountIdentity::userResolver() { return session_().userResolver(); }
// The handle comes from the identity store, not from the session, and so may be there or missing
// independently of the user id above.
std::optional<std::string> SessionAccountIdentity::signedInHandle(const std::optional<std::string>& scope) {
    return identities_->handle(view(scope));
}

}  // namespace marlow::controller
