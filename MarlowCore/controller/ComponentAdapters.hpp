#pragma once
// The adapters that join the real components (the engine's pipelines, text insertion's accept
// dispatch, the suggestion engine) to the controller's seams, and the one assembly of them all
// that the app and the end-to-end tests share.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/controller/ControllerSeams.hpp"
#include "MarlowCore/controller/ProactiveDetector.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/FieldReader.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "Veilo/AXSourceElement.hpp"
#include "platform/desktop/Workspace.hpp"

namespace platform {
class Desktop;
class HttpSession;
class TaskRunner;
}  // namespace platform

namespace marlow::engine {
class CompletionPipeline;
class CorrectionPipeline;
}  // namespace marlow::engine

namespace marlow::context {
class CodaCaretTracker;
class SignedInIdentityStore;
}  // namespace marlow::context

namespace marlow::account {
class AuthSession;
}  // namespace marlow::account

namespace marlow::gating {
class GatingStore;
namespace FeatureGate {
class Gate;
}
}  // namespace marlow::gating

namespace marlow::overlay {
class GhostRenderer;
}  // namespace marlow::overlay

namespace marlow::accessibility {
class AXSource;
}  // namespace marlow::accessibility
namespace marlow::overlay {
class VisibilityTracker;
}  // namespace marlow::overlay

namespace marlow::insertion {
class ApplyDispatch;
class KeySynthesizer;
}  // namespace marlow::insertion

namespace marlow::controller {

// The controller speaks of element handles, the engine of the element interface: a handle becomes
// a live element, and a live element its handle again. An element that is no live one (a recorded
// fixture) has no handle: the default handle, which names no element.
veilo::AXSourceElementPtr sourceElement(const Element& element);
Element elementHandle(const veilo::AXSourceElementPtr& element);

// The engine's completion pipeline behind the controller's seam.
class CompletionPipelineAdapter final : public CompletionPipelineSeam {
public:
    explicit CompletionPipelineAdapter(std::shared_ptr<engine::CompletionPipeline> pipeline);
    ~CompletionPipelineAdapter() override;
    bool inFlight() const override;
    void setGhostActive(bool active) override;
    bool ghostActive() const override;
    void fire(bool isSuppressed, bool isTypingFast, std::string lastWindowContext, bool freshContext, bool contextIsFresh) override;
    void fireManualProactive(const Element& focused, std::string context) override;
    void fullReset() override;
    void stop() override;
    const std::shared_ptr<engine::CompletionPipeline>& pipeline() const { return pipeline_; }

private:
    std::shared_ptr<engine::CompletionPipeline> pipeline_;
};

// The engine's correction pipeline behind the controller's seam.
class CorrectionPipelineAdapter final : public CorrectionPipelineSeam {
public:
    explicit CorrectionPipelineAdapter(std::shared_ptr<engine::CorrectionPipeline> pipeline);
    ~CorrectionPipelineAdapter() override;
    bool inFlight() const override;
    void scheduleAnalyze(const Element& focused, std::string text, std::string context, bool markdownSurface) override;
    void cancel() override;
    const std::shared_ptr<engine::CorrectionPipeline>& pipeline() const { return pipeline_; }

private:
    std::shared_ptr<engine::CorrectionPipeline> pipeline_;
};

// The suggestion engine's reports and resets. The reports go to the proxy from the engine's
// executor over the given HTTP session, which is theirs alone (`engine::makeReportSession`) and
// ends with the adapter; without a proxy they are dropped.
class EngineEventsAdapter final : public EngineEventsSeam {
public:
    EngineEventsAdapter(std::shared_ptr<engine::SuggestionEngine> engine, std::optional<engine::LLMProxy> proxy,
                        std::shared_ptr<platform::HttpSession> session);
    void recordEvent(const std::string& id, const std::string& event, const std::optional<std::string>& reason) override;
    void recordAccepted(const std::string& type, std::int64_t savedCharacters, const std::optional<std::string>& suggestionId) override;
    void clearIntendedText() override;
    void updateUserResolver(const context::UserResolver& resolver) override;

private:
    engine::ReportEnvironment reportEnvironment() const;

    std::shared_ptr<engine::SuggestionEngine> engine_;
    std::optional<engine::LLMProxy> proxy_;
    std::shared_ptr<platform::HttpSession> session_;
};

// The names a field shows for a paragraph's inline images, as the rephrase presentation reads them
// from the field's runs (text insertion's image texts); empty when the paragraph matches no single
// block of the runs.
std::vector<std::string> paragraphImageTexts(std::string_view paragraph, const std::vector<richtext::InlineEmojiRepair::Run>& runs);

// Text insertion's accept dispatch behind the controller's seam. The dispatch works on the
// controller's pending suggestion and tells it what to clear through an apply host made here; the
// controller is attached once it exists.
class AcceptDispatchAdapter final : public AcceptDispatchSeam {
public:
    AcceptDispatchAdapter(std::shared_ptr<insertion::ApplyDispatch> dispatch, std::shared_ptr<GhostRendererSeam> renderer);
    ~AcceptDispatchAdapter() override;
    void attach(const std::shared_ptr<WritingAssistantController>& controller);
    bool applyPendingSuggestion(std::function<void(ApplyOutcome)> finished) override;
    const std::shared_ptr<insertion::ApplyDispatch>& dispatch() const { return dispatch_; }

private:
    class Host;
    std::shared_ptr<insertion::ApplyDispatch> dispatch_;
    std::shared_ptr<Host> host_;
};

// The overlay's ghost renderer, with its candidate popup and coachmark window, behind the
// controller's seam.
class GhostRendererAdapter final : public GhostRendererSeam {
public:
    explicit GhostRendererAdapter(std::shared_ptr<overlay::GhostRenderer> renderer);
    ~GhostRendererAdapter() override;
    bool isLoadingMode() const override;
    void setLoadingMode(bool loading) override;
    void setStopped(bool stopped) override;
    void stop() override;
    platform::Rect render(const RenderRequest& request) override;
    void renderFast(const CompletionResult& completion, const std::vector<WritingIssue>& issues, const std::string& originalText,
                    const std::string& finalText) override;
    void scheduleRefresh(std::function<void()> action) override;
    void cancelScheduledRefresh() override;
    void forgetCachedGeometry() override;
    bool isPopupVisible() const override;
    void hidePopup() override;
    bool popupOwnsKeyboard() const override;
    bool popupInCustomRephraseMode() const override;
    std::uint32_t popupWindowID() const override;
    void hideCoachmark() override;
    const std::shared_ptr<overlay::GhostRenderer>& renderer() const { return renderer_; }

private:
    std::shared_ptr<overlay::GhostRenderer> renderer_;
};

// The accessibility layer's visibility poll behind the controller's seam: inputs and reports map
// one to one.
class VisibilityTrackerAdapter final : public VisibilityTrackerSeam {
public:
    explicit VisibilityTrackerAdapter(std::shared_ptr<platform::TaskRunner> mainRunner);
    ~VisibilityTrackerAdapter() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    ContentCheck contentCheck(const Element& focused) override;
    void noteMotion(platform::MonoTime at, bool hidVisiblePopup) override;
    overlay::VisibilityTracker& tracker() { return *tracker_; }

private:
    std::unique_ptr<overlay::VisibilityTracker> tracker_;
};

// The proactive detector behind the controller's seam.
class ProactiveDetectorAdapter final : public ProactiveDetectorSeam {
public:
    explicit ProactiveDetectorAdapter(std::shared_ptr<ProactiveDetector> detector);
    ~ProactiveDetectorAdapter() override;
    void start() override;
    void stop() override;
    void suspendForAppSwitch() override;
    void startContextChangeRetry() override;
    void resetContext() override;
    void rememberOwnText(const std::string& text, const std::optional<std::string>& host) override;
    std::string activeSurfaceKey() const override;
    std::string currentContext() override;
    void markRetryResult(bool isEmpty, bool retryableLocalFailure) override;
    std::optional<bool> isScrolledAwayFromLatest() override;
    const std::shared_ptr<ProactiveDetector>& detector() const { return detector_; }

private:
    std::shared_ptr<ProactiveDetector> detector_;
};

// The accessibility layer's readers of the focused field and its window behind the controller's
// seam: the window-text and focused-text ladders, placeholder test, routing host, caret split with
// the profile's repairs, Docs caret, and the engine's paragraph snapshot and overshoot rule.
class AccessibilityFieldReader final : public FieldReaderSeam {
public:
    AccessibilityFieldReader(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<engine::FieldReader> engineReader);
    std::string activeInputText() override;
    std::string visibleWindowText() override;
    bool isShowingPlaceholder(const Element& element) override;
    bool isCanvasDocument(const Element& element) override;
    ParagraphDraft paragraphDraft(const Element& element, bool stripBOM) override;
    std::pair<std::string, std::string> caretSplit(const Element& element) override;
    std::optional<std::string> browserHostForRouting(const Element& element) override;
    std::optional<std::string> diffTrackedBeforeCaret(const Element& element) override;
    std::optional<platform::Rect> googleDocsCaretRect(const Element& element) override;
    std::string completionParagraph(const std::string& beforeCaret, const std::string& afterCaret,
                                    const std::optional<std::string>& bundleID) override;
    bool isDocumentCompositionApp(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override;
    std::optional<std::string> emptyDraftConfirmationText(const Element& element, const std::optional<std::string>& bundleID,
                                                           const std::optional<std::string>& host) override;
    profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID, const Element& focused) override;

private:
    std::optional<platform::RunningApplication> frontmost() const;
    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<engine::FieldReader> engineReader_;
};

// The accessibility layer's field classifier (labels, roles, credential forms, search regions)
// behind the controller's seam, under the standard rules.
class InputFieldClassifierAdapter final : public FieldClassifierSeam {
public:
    FieldSignals signals(const Element& element) override;
    bool isSuggestible(const FieldSignals& signals) override;
    bool permitsWebsiteAssessment(const FieldSignals& signals) override;
};

// The feature gate over the gating store it is handed (its policy and pauses at each call) and
// the context registry's profiles, with the registry's Electron detection by bundle.
class FeatureGateAdapter final : public FeatureGateSeam {
public:
    explicit FeatureGateAdapter(std::shared_ptr<gating::GatingStore> store);
    bool isEnabled(AssistFeature feature, const std::string& app, const std::optional<std::string>& bundleID,
                   const std::optional<std::string>& host, bool legacyBrowserAllowed) override;
    bool windowContextNeeded(const std::string& app, const std::optional<std::string>& bundleID, const std::optional<std::string>& host,
                             bool legacyBrowserAllowed) override;
    profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID) override;
    bool isBrowser(const std::optional<std::string>& bundleID) override;
    bool isAllowedInBrowser(const std::optional<std::string>& bundleID, const std::string& windowTitle,
                            const std::optional<std::string>& host) override;
    void registerBundle(const std::string& bundleURL, const std::string& bundleID) override;
    gating::GatingPolicy gatingPolicy() override;
    bool isDenied(const std::optional<std::string>& bundleID) override;
    bool isSignInSurface(const std::optional<std::string>& host) override;
    bool isPaused(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override;
    profiles::AppBehaviorProfile profileForHost(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override;

private:
    // The gate over the store's policy in force now and the process's solo value.
    gating::FeatureGate::Gate gate() const;
    std::shared_ptr<gating::GatingStore> store_;
};

// The signed-in session (asked afresh at each call) and the identity store, as the proactive road
// asks them.
class SessionAccountIdentity final : public AccountIdentitySeam {
public:
    SessionAccountIdentity(std::function<account::AuthSession&()> session, std::shared_ptr<context::SignedInIdentityStore> identities);
    std::optional<std::string> userId() override;
    context::UserResolver userResolver() override;
    std::optional<std::string> signedInHandle(const std::optional<std::string>& scope) override;

private:
    std::function<account::AuthSession&()> session_;
    std::shared_ptr<context::SignedInIdentityStore> identities_;
};

// The engine's hooks of user resolution: the handle the user is known by on a surface (the
// signed-in identity store; none without one) and the transcript with the user's turns marked (the
// user resolver).
void wireUserResolution(engine::SuggestionEngine::Dependencies& dependencies,
                        std::shared_ptr<context::SignedInIdentityStore> identities);

// Everything the assistant is made of, built and wired once.
struct AssistantParts {
    // Required: the desktop, the main runner and the engine's clock (monotonic and wall time).
    std::shared_ptr<platform::Desktop> desktop;
    std::shared_ptr<platform::TaskRunner> mainRunner;
    std::shared_ptr<const platform::Clock> clock;
    // Where window-text reads (capture and recognition among them) run; the main runner when absent.
    std::shared_ptr<platform::TaskRunner> backgroundRunner;
    // The engine's executor; one of its own when absent.
    std::shared_ptr<platform::TaskRunner> engineExecutor;
    // The engine's HTTP session for suggestions; the engine's own when absent. Its reports always
    // run on a session of their own.
    std::shared_ptr<platform::HttpSession> http;
    std::optional<engine::LLMProxy> proxy;
    // Completes the engine's dependencies (masker, spell checker, ...) before it is made.
    std::function<void(engine::SuggestionEngine::Dependencies&)> configureEngine;
    // Required: the caret tracker of applications whose caret is found by text differences (the
    // snapshot reads it, every paste marks its baseline stale).
    std::shared_ptr<context::CodaCaretTracker> caretTracker;
    // The handles the user is known by per application or site.
    std::shared_ptr<context::SignedInIdentityStore> identities;
    // The overlay, the visibility poll and the proactive detector; the real ones when absent.
    std::shared_ptr<GhostRendererSeam> renderer;
    std::shared_ptr<VisibilityTrackerSeam> visibilityTracker;
    std::shared_ptr<ProactiveDetectorSeam> proactiveDetector;
    // The proactive detector's element source when the detector is made here; without one its
    // polls find no focused field.
    std::shared_ptr<accessibility::AXSource> axSource;
    // Required: the rephrase coachmark's show policy with its counters.
    std::shared_ptr<overlay::RephraseCoachmark> coachmark;
    // The popup's rephrase controls and the coachmark window; the renderer's own when the renderer
    // is made here, required when one is handed in.
    std::shared_ptr<RephraseOverlaySeam> rephraseOverlay;
    // The readers, classifier and engine reader; the accessibility layer's when absent.
    std::shared_ptr<FieldReaderSeam> reader;
    std::shared_ptr<FieldClassifierSeam> classifier;
    std::shared_ptr<engine::FieldReader> engineReader;
    // The feature gate; when absent, the gate over the gating store (then required).
    std::shared_ptr<FeatureGateSeam> gate;
    std::shared_ptr<gating::GatingStore> gatingStore;
    // Required: the signed-in account for the proactive road (see ControllerDependencies).
    std::shared_ptr<AccountIdentitySeam> account;
    // Session changes (see ControllerDependencies).
    platform::NotificationCenter* sessionNotifications = nullptr;
    std::function<context::UserResolver()> sessionUserResolver;
};

struct Assistant {
    std::shared_ptr<engine::SuggestionEngine> engine;
    std::shared_ptr<engine::CompletionPipeline> completionPipeline;
    std::shared_ptr<engine::CorrectionPipeline> correctionPipeline;
    std::shared_ptr<insertion::KeySynthesizer> keys;
    std::shared_ptr<insertion::ApplyDispatch> dispatch;
    std::shared_ptr<GhostRendererSeam> renderer;
    std::shared_ptr<WritingAssistantController> controller;
};

// Builds the engine, both pipelines, text insertion and the controller (not started).
Assistant assembleAssistant(AssistantParts parts);

}  // namespace marlow::controller
