#include "MarlowCore/controller/ControllerSeams.hpp"

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/gating/FeatureGate+Store.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "Veilo/AX.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace {

namespace AX = veilo::AX;
namespace Text = platform::Text;

class NeutralCompletionPipeline final : public CompletionPipelineSeam {
public:
    bool inFlight() const override { return false; }
    void setGhostActive(bool active) override { ghost_ = active; }
    bool ghostActive() const override { return ghost_; }
    void fire(bool, bool, std::string, bool, bool) override {}
    void fireManualProactive(const Element&, std::string) override {}
    void fullReset() override { ghost_ = false; }
    void stop() override {}

private:
    bool ghost_ = false;
};

class NeutralCorrectionPipeline final : public CorrectionPipelineSeam {
public:
    bool inFlight() const override { return false; }
    void scheduleAnalyze(const Element&, std::string, std::string, bool) override {}
    void cancel() override {}
};

class NeutralRenderer final : public GhostRendererSeam {
public:
    bool isLoadingMode() const override { return loading_; }
    void setLoadingMode(bool loading) override { loading_ = loading; }
    void setStopped(bool) override {}
    void stop() override {}
    platform::Rect render(const RenderRequest&) override { return {}; }
    void renderFast(const CompletionResult&, const std::vector<WritingIssue>&, const std::string&, const std::string&) override {}
    void scheduleRefresh(std::function<void()>) override {}
    void cancelScheduledRefresh() override {}
    void forgetCachedGeometry() override {}
    bool isPopupVisible() const override { return false; }
    void hidePopup() override {}
    bool popupOwnsKeyboard() const override { return false; }
    bool popupInCustomRephraseMode() const override { return false; }
    std::uint32_t popupWindowID() const override { return 0; }
    void hideCoachmark() override {}

private:
    bool loading_ = false;
};

class NeutralAcceptDispatch final : public AcceptDispatchSeam {
public:
    bool applyPendingSuggestion(std::function<void(ApplyOutcome)>) override { return false; }
};

class NeutralVisibilityTracker final : public VisibilityTrackerSeam {
public:
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    ContentCheck contentCheck(const Element&) override { return {}; }
    void noteMotion(platform::MonoTime, bool) override {}

private:
    bool running_ = false;
};

class NeutralEngineEvents final : public EngineEventsSeam {
public:
    void recordEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
    void recordAccepted(const std::string&, std::int64_t, const std::optional<std::string>&) override {}
    void clearIntendedText() override {}
};

class NeutralProactiveDetector final : public ProactiveDetectorSeam {
public:
    void start() override {}
    void stop() override {}
    void suspendForAppSwitch() override {}
    void startContextChangeRetry() override {}
    void resetContext() override {}
    void rememberOwnText(const std::string&, const std::optional<std::string>&) override {}
};

// The text before and after the selection of a field's value.
std::pair<std::string, std::string> splitAtCaret(const Element& element, bool stripBOM) {
    std::string value = AX::stringValue(element).value_or("");
    if (stripBOM) value = Text::replacingOccurrences(value, "\xEF\xBB\xBF", "");
    const auto selection = AX::selectedTextRange(element);
    const std::size_t length = Text::utf16Length(value);
    const std::size_t caret = selection ? std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(selection->location, 0)), length)
                                        : length;
    const std::size_t byte = Text::byteOffset(value, caret);
    return {value.substr(0, byte), value.substr(byte)};
}

std::string paragraphBefore(std::string_view before) {
    const auto nl = before.rfind('\n');
    return std::string(nl == std::string_view::npos ? before : before.substr(nl + 1));
}

class LiveFieldReader final : public FieldReaderSeam {
public:
    std::string activeInputText() override {
        auto focused = AX::systemWideFocusedElement();
        return focused ? AX::stringValue(*focused).value_or("") : "";
    }
    std::string visibleWindowText() override { return {}; }
    bool isShowingPlaceholder(const Element& element) override {
        return AX::stringValue(element).value_or("").empty() &&
               !AX::copyAttribute<std::string>(element, "AXPlaceholderValue").value_or("").empty();
    }
    bool isCanvasDocument(const Element& element) override { return accessibility::AccessibilityReader::isCanvasDocument(element); }
    ParagraphDraft paragraphDraft(const Element& element, bool stripBOM) override {
        auto [before, after] = splitAtCaret(element, stripBOM);
        ParagraphDraft draft;
        draft.fullText = before + after;
        const std::string head = paragraphBefore(before);
        const auto nl = after.find('\n');
        draft.paragraphText = head + after.substr(0, nl);
        draft.caretInParagraph = static_cast<std::int64_t>(Text::utf16Length(head));
        draft.beforeCaret = std::move(before);
        draft.afterCaret = std::move(after);
        return draft;
    }
    std::pair<std::string, std::string> caretSplit(const Element& element) override { return splitAtCaret(element, false); }
    std::optional<std::string> browserHostForRouting(const Element& element) override { return AX::browserHost(element); }
    std::optional<std::string> diffTrackedBeforeCaret(const Element& element) override { return splitAtCaret(element, false).first; }
    std::optional<platform::Rect> googleDocsCaretRect(const Element&) override { return std::nullopt; }
    std::string completionParagraph(const std::string& beforeCaret, const std::string&, const std::optional<std::string>&) override {
        return paragraphBefore(beforeCaret);
    }
    bool isDocumentCompositionApp(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override {
        return engine::SuggestionEngine::isDocumentCompositionApp(view(bundleID), view(host));
    }
    std::optional<std::string> emptyDraftConfirmationText(const Element&, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        return std::nullopt;
    }
    profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID, const Element&) override {
        return context::AppContextRegistry::profile(view(bundleID));
    }
};

class LiveFieldClassifier final : public FieldClassifierSeam {
public:
    FieldSignals signals(const Element& element) override {
        FieldSignals s;
        s.role = AX::copyAttribute<std::string>(element, "AXRole");
        s.subrole = AX::copyAttribute<std::string>(element, "AXSubrole");
        s.placeholder = AX::copyAttribute<std::string>(element, "AXPlaceholderValue");
        s.title = AX::copyAttribute<std::string>(element, "AXTitle");
        s.axDescription = AX::copyAttribute<std::string>(element, "AXDescription");
        return s;
    }
    bool isSuggestible(const FieldSignals& s) override {
        if (s.inCredentialForm || s.inSearchLandmark || s.subrole == "AXSecureTextField" || s.subrole == "AXSearchField") return false;
        return s.role == "AXTextField" || s.role == "AXTextArea" || s.role == "AXWebArea" || s.role == "AXComboBox";
    }
    bool permitsWebsiteAssessment(const FieldSignals& s) override { return !s.inCredentialForm && s.subrole != "AXSecureTextField"; }
};

class SharedFeatureGate final : public FeatureGateSeam {
public:
    bool isEnabled(AssistFeature feature, const std::string& app, const std::optional<std::string>& bundleID,
                   const std::optional<std::string>& host, bool legacyBrowserAllowed) override {
        return gating::FeatureGate::isEnabled(feature, app, view(bundleID), view(host), legacyBrowserAllowed);
    }
    bool windowContextNeeded(const std::string& app, const std::optional<std::string>& bundleID,
                             const std::optional<std::string>& host, bool legacyBrowserAllowed) override {
        return gating::FeatureGate::windowContextNeeded(app, view(bundleID), view(host), legacyBrowserAllowed);
    }
    profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID) override {
        return context::AppContextRegistry::profile(view(bundleID));
    }
    bool isBrowser(const std::optional<std::string>& bundleID) override {
        return profiles::AppAllowlistConfig::defaultConfig().isBrowser(view(bundleID));
    }
    bool isAllowedInBrowser(const std::optional<std::string>& bundleID, const std::string& windowTitle,
                            const std::optional<std::string>& host) override {
        return profiles::AppAllowlistConfig::defaultConfig().isAllowedInBrowser(view(bundleID), windowTitle, view(host),
                                                                               &context::AppContextRegistry::hasProviderForHost);
    }
    void registerBundle(const std::string&, const std::string&) override {}
    gating::GatingPolicy gatingPolicy() override { return gating::GatingStore::shared().policy(); }

    bool isDenied(const std::optional<std::string>& bundleID) override { return gating::FeatureGate::isDenied(view(bundleID)); }
    bool isSignInSurface(const std::optional<std::string>& host) override { return gating::FeatureGate::isSignInSurface(view(host)); }
    bool isPaused(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override {
        const auto& store = gating::GatingStore::shared();
        return store.policy().pause.isPaused(view(bundleID), view(host), store.clock().now());
    }
    profiles::AppBehaviorProfile profileForHost(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override {
        return context::AppContextRegistry::profile(view(bundleID), view(host));
    }
};

class SharedAccountIdentity final : public AccountIdentitySeam {
public:
    std::optional<std::string> userId() override { return account::AuthSession::shared().userId(); }
    context::UserResolver userResolver() override { return account::AuthSession::shared().userResolver(); }
    std::optional<std::string> signedInHandle(const std::optional<std::string>& scope) override {
        return context::SignedInIdentityStore::shared().handle(view(scope));
    }
};

}  // namespace

std::shared_ptr<CompletionPipelineSeam> makeNeutralCompletionPipeline() { return std::make_shared<NeutralCompletionPipeline>(); }
std::shared_ptr<CorrectionPipelineSeam> makeNeutralCorrectionPipeline() { return std::make_shared<NeutralCorrectionPipeline>(); }
std::shared_ptr<GhostRendererSeam> makeNeutralRenderer() { return std::make_shared<NeutralRenderer>(); }
std::shared_ptr<AcceptDispatchSeam> makeNeutralAcceptDispatch() { return std::make_shared<NeutralAcceptDispatch>(); }
std::shared_ptr<VisibilityTrackerSeam> makeNeutralVisibilityTracker() { return std::make_shared<NeutralVisibilityTracker>(); }
std::shared_ptr<EngineEventsSeam> makeNeutralEngineEvents() { return std::make_shared<NeutralEngineEvents>(); }
std::shared_ptr<ProactiveDetectorSeam> makeNeutralProactiveDetector() { return std::make_shared<NeutralProactiveDetector>(); }
std::shared_ptr<FieldReaderSeam> makeLiveFieldReader() { return std::make_shared<LiveFieldReader>(); }
std::shared_ptr<FieldClassifierSeam> makeLiveFieldClassifier() { return std::make_shared<LiveFieldClassifier>(); }
std::shared_ptr<FeatureGateSeam> makeSharedFeatureGate() { return std::make_shared<SharedFeatureGate>(); }
std::shared_ptr<AccountIdentitySeam> makeSharedAccountIdentity() { return std::make_shared<SharedAccountIdentity>(); }

bool FieldClassifierSeam::isSuggestibleForManualRequest(const FieldSignals& s) {
    namespace IFC = accessibility::InputFieldClassifier;
    IFC::FieldSignals signals;
    signals.role = s.role;
    signals.subrole = s.subrole;
    signals.placeholder = s.placeholder;
    signals.title = s.title;
    signals.axDescription = s.axDescription;
    signals.inCredentialForm = s.inCredentialForm;
    signals.inSearchLandmark = s.inSearchLandmark;
    static const IFC::Rules manual =
        IFC::Rules::make(IFC::Rules::standard().searchSubroles, {}, {}, {"AXSecureTextField"}, {"AXComboBox"}, {"AXLandmarkSearch"});
    return IFC::isSuggestible(signals, manual);
}

}  // namespace marlow::controller
