#pragma once
#include "Veilo/RephraseMode.hpp"
// The narrow interfaces through which the writing assistant controller reaches the components it
// owns but does not build itself: the completion and correction pipelines, the ghost renderer with
// its candidate popup, the accept dispatch of text insertion, the visibility poll, the field
// classifier and readers of the accessibility layer, the engine's event reports, the feature gate
// and the proactive detector. The app's assembly wires the real components (ComponentAdapters);
// tests hand fakes. Every seam is required.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/FeatureToggles.hpp"
#include "MarlowCore/context/UserResolver.hpp"
#include "MarlowCore/engine/CompletionResult.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "platform/desktop/AXValue.hpp"
#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/foundation/Clock.hpp"

namespace marlow::overlay {
class RephraseCoachmark;
}

namespace marlow::accessibility::InputFieldClassifier {
struct FieldSignals;
}

namespace marlow::controller {

using Element = platform::AXElement;
using engine::CompletionResult;
using engine::WritingIssue;

// ---------------------------------------------------------------------------------------------
// Suggestion engine pipelines

class CompletionPipelineSeam {
public:
    virtual ~CompletionPipelineSeam() = default;

    // A completion or proactive request runs.
    virtual bool inFlight() const = 0;
    // A ghost text is shown (kept by keystroke handling).
    virtual void setGhostActive(bool active) = 0;
    virtual bool ghostActive() const = 0;
    // Cancels the in-flight task, marks the pipeline in flight and starts a request for the focused
    // field; reports through onResult.
    virtual void fire(bool isSuppressed, bool isTypingFast, std::string lastWindowContext, bool freshContext,
                      bool contextIsFresh) = 0;
    virtual void fireManualProactive(const Element& focused, std::string context) = 0;
    // Cancels and drops the in-flight task; clears inFlight and ghostActive.
    virtual void fullReset() = 0;
    // Cancels and forgets the running task and clears inFlight.
    virtual void stop() = 0;

    // (focused element, draft text, result, proactive, request context, manual)
    std::function<void(const Element&, const std::string&, const CompletionResult&, bool, const std::string&, bool)> onResult;
    // Answers the window context through the given continuation (on the main queue).
    std::function<void(std::function<void(std::string)>)> fetchFreshContext;
    std::function<bool(const std::string&)> shouldSkipProactive;
    std::function<bool(const Element&)> shouldSuppressField;
};

class CorrectionPipelineSeam {
public:
    virtual ~CorrectionPipelineSeam() = default;
    virtual bool inFlight() const = 0;
    virtual void scheduleAnalyze(const Element& focused, std::string text, std::string context, bool markdownSurface) = 0;
    virtual void cancel() = 0;

    std::function<void(const Element&, const std::string&, const CompletionResult&)> onResult;
    std::function<void()> onNoResult;
};

// ---------------------------------------------------------------------------------------------
// Overlay

// The rephrase modes of the candidate popup, bound to Shift+1 to Shift+5.
using RephraseMode = veilo::RephraseMode;

// The ghost renderer and its candidate popup and rephrase coachmark window.
class GhostRendererSeam {
public:
    virtual ~GhostRendererSeam() = default;

    virtual bool isLoadingMode() const = 0;
    virtual void setLoadingMode(bool loading) = 0;
    virtual void setStopped(bool stopped) = 0;
    virtual void stop() = 0;

    struct RenderRequest {
        Element focused;
        CompletionResult completion;
        std::vector<WritingIssue> issues;
        std::string originalText;
        std::string finalText;
        std::optional<platform::Rect> caretOverride;
        bool caretOverrideHasNoFieldFrame = false;
        std::function<void()> onCalibrationDeferred;
        std::function<void(std::vector<WritingIssue>)> onIssuesFiltered;
    };
    // Draws the suggestion; answers the field frame it drew against.
    virtual platform::Rect render(const RenderRequest& request) = 0;
    virtual void renderFast(const CompletionResult& completion, const std::vector<WritingIssue>& issues,
                            const std::string& originalText, const std::string& finalText) = 0;
    // Runs the action 0.02 s later on the main queue; a new schedule replaces the old one.
    virtual void scheduleRefresh(std::function<void()> action) = 0;
    virtual void cancelScheduledRefresh() = 0;
    // Forgets the cached caret rectangle and input frame.
    virtual void forgetCachedGeometry() = 0;

    // The candidate popup.
    virtual bool isPopupVisible() const = 0;
    virtual void hidePopup() = 0;
    virtual bool popupOwnsKeyboard() const = 0;
    virtual bool popupInCustomRephraseMode() const = 0;
    virtual std::uint32_t popupWindowID() const = 0;
    // The rephrase coachmark window.
    virtual void hideCoachmark() = 0;

    // The candidate popup's reports, set by the controller.
    std::function<void(RephraseMode)> onRephraseMode;
    std::function<void(const std::string&)> onCustomRephrase;
    std::function<void()> onAcceptRephrase;
    std::function<void(bool)> onEditorFocusChanged;
    std::function<void()> onClose;
};

// ---------------------------------------------------------------------------------------------
// Text insertion

enum class ApplyOutcome { written, notWritten };

// The accept dispatch: writes the controller's pending suggestion into the field.
class AcceptDispatchSeam {
public:
    virtual ~AcceptDispatchSeam() = default;
    // True when a write was started (the Tab is used); false when nothing will change. `finished`
    // is told, once and on the main queue (possibly before this returns), whether text was really
    // written; it is not called when this answers false.
    virtual bool applyPendingSuggestion(std::function<void(ApplyOutcome)> finished) = 0;
};

// ---------------------------------------------------------------------------------------------
// Accessibility layer

// The signals the field classifier judges a field by.
struct FieldSignals {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> placeholder;
    std::optional<std::string> title;
    std::optional<std::string> axDescription;
    bool inCredentialForm = false;
    bool inSearchLandmark = false;
    bool operator==(const FieldSignals&) const = default;
};

// The accessibility layer's classifier's own form of the signals.
accessibility::InputFieldClassifier::FieldSignals classifierSignals(const FieldSignals& signals);

class FieldClassifierSeam {
public:
    virtual ~FieldClassifierSeam() = default;
    virtual FieldSignals signals(const Element& element) = 0;
    // Under the standard rules.
    virtual bool isSuggestible(const FieldSignals& signals) = 0;
    virtual bool permitsWebsiteAssessment(const FieldSignals& signals) = 0;

    // --- Manual proactive request ---
    // Under the manual rule set: only the role and subroles judge (combo boxes, search and secure
    // fields, search regions and sign-in forms are refused; labels never are).
    virtual bool isSuggestibleForManualRequest(const FieldSignals& signals);
};

// The snapshot of the focused field around the caret.
struct ParagraphDraft {
    std::string fullText;
    std::string paragraphText;
    std::int64_t caretInParagraph = 0;
    std::string beforeCaret;
    std::string afterCaret;
    bool placeholderShown = false;
};

// Readers of the focused field and the window around it.
class FieldReaderSeam {
public:
    virtual ~FieldReaderSeam() = default;
    virtual std::string activeInputText() = 0;
    // May run off the main queue.
    virtual std::string visibleWindowText() = 0;
    virtual bool isShowingPlaceholder(const Element& element) = 0;
    virtual bool isCanvasDocument(const Element& element) = 0;
    virtual ParagraphDraft paragraphDraft(const Element& element, bool stripBOM) = 0;
    // The text before and after the caret by the application's caret rules.
    virtual std::pair<std::string, std::string> caretSplit(const Element& element) = 0;
    virtual std::optional<std::string> browserHostForRouting(const Element& element) = 0;
    // The live text before the caret for the anchor check, where the profile finds the caret by
    // capture differences (the diff tracker's road).
    virtual std::optional<std::string> diffTrackedBeforeCaret(const Element& element) = 0;
    virtual std::optional<platform::Rect> googleDocsCaretRect(const Element& element) = 0;
    // The paragraph a completion continues (the Electron overshoot repair).
    virtual std::string completionParagraph(const std::string& beforeCaret, const std::string& afterCaret,
                                            const std::optional<std::string>& bundleID) = 0;
    virtual bool isDocumentCompositionApp(const std::optional<std::string>& bundleID,
                                          const std::optional<std::string>& host) = 0;
    // For a field whose context reader must confirm an empty read: the text the composer's subtree
    // still shows (absent when the reader needs no confirmation or cannot tell).
    virtual std::optional<std::string> emptyDraftConfirmationText(const Element& element, const std::optional<std::string>& bundleID,
                                                                   const std::optional<std::string>& host) = 0;
    // The profile for the application and the focused element.
    virtual profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID, const Element& focused) = 0;
};

// The visibility poll of the pending suggestion's field (overlay::VisibilityTracker behind a
// thin adapter: the inputs and reports below map one to one onto the tracker's own). Its times
// are monotonic, read from the main runner's clock.
class VisibilityTrackerSeam {
public:
    virtual ~VisibilityTrackerSeam() = default;
    virtual void start() = 0;
    // Stops the poll and forgets its restore bookkeeping (a restore tried, a hide by motion).
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    enum class Verdict { matches, diverged, draftCleared };
    struct ContentCheck {
        Verdict verdict = Verdict::matches;
        std::string origKey;
    };
    virtual ContentCheck contentCheck(const Element& focused) = 0;

    // Motion the controller saw itself (a scroll in the field's window), booked as the poll books
    // its own: the settle clock starts again at `at`, a restore may be tried again, and when the
    // controller hid a visible popup for it, the popup counts as hidden by motion.
    virtual void noteMotion(platform::MonoTime at, bool hidVisiblePopup) = 0;

    // Value providers.
    std::function<std::optional<Element>()> pendingFocused;
    std::function<std::string()> pendingOriginalText;
    std::function<bool()> hasPendingCompletion;
    std::function<bool()> pendingAnchorIsBeforeCaret;
    std::function<bool()> hasPendingIssues;
    std::function<bool()> pendingIsRephrase;
    std::function<std::string()> pendingWindowTitle;
    std::function<platform::Rect()> lastRenderedInputFrame;
    std::function<platform::MonoTime()> lastKeystrokeAt;
    std::function<platform::MonoTime()> lastScrollAt;
    std::function<platform::MonoTime()> lastPopupShownAt;
    std::function<bool()> isPopupVisible;
    std::function<bool()> isScrolledAwayFromLatest;
    std::function<bool()> isPendingProactive;
    std::function<bool()> pendingIsLoadingIndicator;
    std::function<bool()> pendingSuppressesContentCheck;
    std::function<double()> typingQuietSeconds;
    std::function<std::optional<std::string>()> browserHost;
    // Reports.
    std::function<void()> onHide;
    std::function<void()> onHideAndClear;
    std::function<void()> onRestore;
    std::function<void()> onProactiveStale;
    std::function<void(Element)> onUpdatePendingFocused;
    std::function<void(platform::Rect)> onUpdateLastRenderedInputFrame;
};

// ---------------------------------------------------------------------------------------------
// Engine reports, feature gate, proactive detector

// The fire-and-forget reports of the suggestion engine and its executor-side resets.
class EngineEventsSeam {
public:
    virtual ~EngineEventsSeam() = default;
    virtual void recordEvent(const std::string& id, const std::string& event, const std::optional<std::string>& reason) = 0;
    virtual void recordAccepted(const std::string& type, std::int64_t savedCharacters,
                                const std::optional<std::string>& suggestionId) = 0;
    virtual void clearIntendedText() = 0;

    // --- Wiring: the user's names after a session change (handed over on the engine's executor) ---
    virtual void updateUserResolver(const context::UserResolver& /*resolver*/) {}
};

// The feature gate and the gating store's policy as the controller asks them.
class FeatureGateSeam {
public:
    virtual ~FeatureGateSeam() = default;
    virtual bool isEnabled(AssistFeature feature, const std::string& app, const std::optional<std::string>& bundleID,
                           const std::optional<std::string>& host, bool legacyBrowserAllowed) = 0;
    virtual bool windowContextNeeded(const std::string& app, const std::optional<std::string>& bundleID,
                                     const std::optional<std::string>& host, bool legacyBrowserAllowed) = 0;
    // The composed behaviour profile of an application (no location, host or title).
    virtual profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID) = 0;
    // Whether the bundle identifier is on the built-in allowlist's browser list.
    virtual bool isBrowser(const std::optional<std::string>& bundleID) = 0;
    // Whether the browser tab may be assisted.
    virtual bool isAllowedInBrowser(const std::optional<std::string>& bundleID, const std::string& windowTitle,
                                    const std::optional<std::string>& host) = 0;
    // Notes once per application whether it is built on Electron.
    virtual void registerBundle(const std::string& bundleURL, const std::string& bundleID) = 0;

    // --- Keystrokes and rephrase: the policy in force (allowlist, pauses), read directly by the
    // Tab hold, the rephrase gesture and the live-read probe. The built-in policy by default.
    virtual gating::GatingPolicy gatingPolicy() { return gating::GatingPolicy::defaultPolicy(); }

    // --- Manual proactive request (neutral answers by default) ---
    // The gating policy's deny list, sign-in pages and pauses, asked one by one.
    virtual bool isDenied(const std::optional<std::string>& /*bundleID*/) { return false; }
    virtual bool isSignInSurface(const std::optional<std::string>& /*host*/) { return false; }
    virtual bool isPaused(const std::optional<std::string>& /*bundleID*/, const std::optional<std::string>& /*host*/) { return false; }
    // The composed profile of an application on a web host (no location or title).
    virtual profiles::AppBehaviorProfile profileForHost(const std::optional<std::string>& bundleID, const std::optional<std::string>& /*host*/) {
        return profile(bundleID);
    }
};

class ProactiveDetectorSeam {
public:
    virtual ~ProactiveDetectorSeam() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void suspendForAppSwitch() = 0;
    virtual void startContextChangeRetry() = 0;
    virtual void resetContext() = 0;
    virtual void rememberOwnText(const std::string& text, const std::optional<std::string>& host) = 0;

    // --- The proactive road's questions (neutral answers by default) ---
    // The conversation context as the detector's tick would read it now.
    virtual std::string currentContext() { return {}; }
    // The surface the detector is on ("bundle|host|conversation"; empty when none).
    virtual std::string activeSurfaceKey() const { return {}; }
    // The outcome of a proactive request (empty, and failed on the device in a retryable way).
    virtual void markRetryResult(bool /*isEmpty*/, bool /*retryableLocalFailure*/) {}

    // --- Wiring: what the detector reports and asks ---
    // The detector's element source's answer; none when it cannot tell.
    virtual std::optional<bool> isScrolledAwayFromLatest() { return std::nullopt; }
    std::function<void(const std::string&)> onFireCompletion;
    std::function<void(const std::string&)> onAssessWebsite;
    std::function<void(const std::string&)> onHandledConversationReturn;
    std::function<void()> onConversationAdvanced;
    std::function<void(const std::string&)> updateBrowserTabAllowed;
    std::function<bool()> isCompletionInFlight;
    std::function<platform::WallTime()> lastScrollAt;
    std::function<platform::WallTime()> lastKeystrokeAt;
    std::function<bool()> isGhostVisible;
};

// ---------------------------------------------------------------------------------------------
// The signed-in account, as the proactive road asks it

class AccountIdentitySeam {
public:
    virtual ~AccountIdentitySeam() = default;
    // The signed-in user's identifier; absent when nobody is signed in.
    virtual std::optional<std::string> userId() = 0;
    // The account's names and handles.
    virtual context::UserResolver userResolver() = 0;
    // The handle the user was seen with in an identity scope, if any.
    virtual std::optional<std::string> signedInHandle(const std::optional<std::string>& scope) = 0;
};

// ---------------------------------------------------------------------------------------------
// Keystrokes, correction, rephrase and the rephrase coachmark

// One rephrase request of the suggestion engine.
struct RephraseRequest {
    std::string text;
    std::string visibleText;
    std::string context;
    bool markdownSurface = false;
    RephraseMode mode = RephraseMode::improve;
    std::optional<std::string> customInstructions;
    bool applyUnchangedVisibleText = false;
};

class RephraseEngineSeam {
public:
    virtual ~RephraseEngineSeam() = default;
    // Answers once, on the main queue; a failure is an answer too (an empty result).
    virtual void rephrase(RephraseRequest request, std::function<void(CompletionResult)> done) = 0;
};

// The caret finder's selection search: captures of a screen rectangle (accessibility coordinates)
// without the listed windows, and the region that changed between a capture taken before and one
// taken after a keyboard selection.
class SelectionLocatorSeam {
public:
    virtual ~SelectionLocatorSeam() = default;
    struct Region {
        platform::Rect bounds;
        platform::Rect caret;
        bool operator==(const Region&) const = default;
    };
    // Absent when the capture fails (for example without the screen-recording permission).
    virtual std::optional<platform::Image> captureFrame(platform::Rect rect, const std::vector<std::uint32_t>& excludingWindows) = 0;
    virtual std::optional<Region> changedSelectionRegion(const platform::Image& before, const platform::Image& after, platform::Rect rect,
                                                         int changeThreshold, int minChangedPixels, double maxChangedFraction,
                                                         int sampleStride) = 0;
};

// The candidate popup's rephrase controls and the rephrase coachmark window.
class RephraseOverlaySeam {
public:
    virtual ~RephraseOverlaySeam() = default;
    // The popup's rephrase mode (none: not in rephrase mode) and its two flags.
    virtual void setRephraseMode(std::optional<RephraseMode> mode) = 0;
    virtual void setRephraseUnchanged(bool unchanged) = 0;
    virtual void setCanApply(bool canApply) = 0;
    // The custom-instructions editor gives the keyboard back, or takes it.
    virtual void releaseKeyboard() = 0;
    virtual void focusInstructions() = 0;

    // Where the coachmark goes for the focused field (the renderer's coachmark anchor); none when
    // the renderer has been stopped or finds no caret.
    virtual std::optional<platform::Rect> coachmarkAnchor(const Element& focused) = 0;
    // Shows the coachmark at the anchor, in the host's appearance judged around the input frame
    // and the anchor; false when it does not fit.
    virtual bool showCoachmark(platform::Rect anchorRectAX, std::optional<platform::Rect> inputFrameAX) = 0;
    virtual bool isCoachmarkVisible() const = 0;
    virtual std::uint32_t coachmarkWindowID() const = 0;
};

// The show policy of the rephrase coachmark, with its counters.
class RephraseCoachmarkPolicySeam {
public:
    virtual ~RephraseCoachmarkPolicySeam() = default;
    struct Config {
        std::int64_t acceptThreshold = 5;
        double minInterval = 300;
        std::int64_t maxImpressions = 10;
        double visibleDuration = 4;
        double idleDelay = 1;
    };
    virtual Config config() const = 0;
    virtual std::int64_t acceptedCount() const = 0;
    virtual std::int64_t impressions() const = 0;
    virtual bool shouldShow(platform::WallTime now) const = 0;
    virtual void recordShown(platform::WallTime now) = 0;
    virtual void recordAccepted() = 0;
};

// Over the overlay's policy (`RephraseCoachmark::shared()` in the app).
std::shared_ptr<RephraseCoachmarkPolicySeam> makeCoachmarkPolicy(std::shared_ptr<overlay::RephraseCoachmark> policy);

}  // namespace marlow::controller
