/*
 * Completes the dependencies a controller is built from, so that a test supplies just the parts it
 * watches. `fillNeutralSeams` checks one shared pointer after another and gives an empty one a
 * default, leaving alone what the test has set. Most defaults drop their calls and return fixed
 * values; a few keep one flag so that a setter and its getter agree. The field reader, classifier,
 * caret tracker and key synthesizer run real code instead. The fill leaves the desktop, the main
 * runner and the gate as they are, so the test sets these itself, the first two before the fill.
 */
#pragma once
// Neutral stand-ins of the controller's seams for tests whose roads do not reach a component: each
// does nothing and answers the neutral value. The app never uses them (its assembly builds the
// real components); `fillNeutralSeams` completes a test's dependencies with them.
#include <algorithm>
#include <memory>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/insertion/KeySynthesizer.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/controller/ControllerSeams.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "Veilo/AX.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller::testing {

namespace neutral_detail {
namespace AX = veilo::AX;
namespace Text = platform::Text;

// Takes requests and forgets them: neither way of firing calls anything back, so no result reaches
// the controller from here and `inFlight` stays false. A test that waits for a completion needs a
// pipeline of its own.
class NeutralCompletionPipeline final : public CompletionPipelineSeam {
public:
    bool inFlight() const override { return false; }
    // The flag is kept so that `ghostActive` answers what was last set.
    void setGhostActive(bool active) override { ghost_ = active; }
    bool ghostActive() const override { return ghost_; }
    void fire(bool, bool, std::string, bool, bool) override {}
    void fireManualProactive(const Element&, std::string) override {}
    // A full reset clears the ghost flag, while `stop` leaves it: after `setGhostActive(true)` and
    // `stop()`, `ghostActive()` is still true.
    void fullReset() override { ghost_ = false; }
    void stop() override {}

private:
    bool ghost_ = false;
};

// Analysis is dropped on arrival and never counts as running, so `cancel` has nothing to undo.
class NeutralCorrectionPipeline final : public CorrectionPipelineSeam {
public:
    bool inFlight() const override { return false; }
    void scheduleAnalyze(const Element&, std::string, std::string, bool) override {}
    void cancel() override {}
};

// Draws nothing. The popup questions agree with each other on a popup that is not there: not
// visible, not holding the keyboard, window number 0. Only the loading mode is remembered.
class NeutralRenderer final : public GhostRendererSeam {
public:
    bool isLoadingMode() const override { return loading_; }
    void setLoadingMode(bool loading) override { loading_ = loading; }
    void setStopped(bool) override {}
    void stop() override {}
    // The answer is a default rectangle whatever was asked for, so a test cannot judge placement
    // by it.
    platform::Rect render(const RenderRequest&) override { return {}; }
    void renderFast(const CompletionResult&, const std::vector<WritingIssue>&, const std::string&, const std::string&) override {}
    // The callback is discarded, not put off: work handed over here does not run later either.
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

// Refuses each apply. The outcome callback is not called, so false is the only sign the caller
// gets.
class NeutralAcceptDispatch final : public AcceptDispatchSeam {
public:
    bool applyPendingSuggestion(std::function<void(ApplyOutcome)>) override { return false; }
};

// Remembers whether it was started, so `isRunning` follows `start` and `stop`, but watches nothing
// in between: motion is ignored and each content check is a default one.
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

// Discards the events without keeping a count, so a test that asserts on recorded events must pass
// its own engine.
class NeutralEngineEvents final : public EngineEventsSeam {
public:
    void recordEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
    void recordAccepted(const std::string&, std::int64_t, const std::optional<std::string>&) override {}
    void clearIntendedText() override {}
};

// Overrides the commands only. Questions such as the current context and the surface key keep the
// answers of the base class; a test about proactive replies overrides those too.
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
inline std::pair<std::string, std::string> splitAtCaret(const Element& element, bool stripBOM) {
    // A value that cannot be read counts as empty text, which makes both halves empty.
    std::string value = AX::stringValue(element).value_or("");
    // These three bytes are U+FEFF in UTF-8. They go before the length is measured, so the two
    // halves always add up to the stripped value.
    if (stripBOM) value = Text::replacingOccurrences(value, "\xEF\xBB\xBF", "");
    const auto selection = AX::selectedTextRange(element);
    const std::size_t length = Text::utf16Length(value);
    // The location counts UTF-16 units and is clamped into the text: for "abc", a location of 9
    // becomes 3 and -1 becomes 0. Without a selection the caret is taken to be at the end. Only
    // the start of the selection counts, so selected text falls into the second half.
    const std::size_t caret = selection ? std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(selection->location, 0)), length)
                                        : length;
    // `substr` cuts at bytes, so the UTF-16 caret has to be converted first: after "é" the caret
    // is 1 but the byte offset is 2.
    const std::size_t byte = Text::byteOffset(value, caret);
    return {value.substr(0, byte), value.substr(byte)};
}

// Returns what follows the last line break: "a\nbc" gives "bc", "a\n" gives an empty string, and
// text without a break comes back whole.
inline std::string paragraphBefore(std::string_view before) {
    const auto nl = before.rfind('\n');
    return std::string(nl == std::string_view::npos ? before : before.substr(nl + 1));
}

// A plain reader of the live field: its value split at the selection, no window context, no
// profile repairs. For controller tests whose roads do not depend on the readers.
class SimpleLiveFieldReader final : public FieldReaderSeam {
public:
    std::string activeInputText() override {
        // Focus is looked up anew on each call, and no focused element reads as empty text.
        auto focused = AX::systemWideFocusedElement();
        return focused ? AX::stringValue(*focused).value_or("") : "";
    }
    std::string visibleWindowText() override { return {}; }
    // Both conditions must hold: no text in the value, and a placeholder that is not empty. A
    // field that reports its placeholder as its value is therefore not recognised here.
    bool isShowingPlaceholder(const Element& element) override {
        return AX::stringValue(element).value_or("").empty() &&
               !AX::copyAttribute<std::string>(element, "AXPlaceholderValue").value_or("").empty();
    }
    bool isCanvasDocument(const Element& element) override { return accessibility::AccessibilityReader::isCanvasDocument(element); }
    // Splits at the caret, then widens to the line breaks on both sides. With "one\ntwo
    // three\nfour" and the caret after "two", the halves are "one\ntwo" and " three\nfour", the
    // paragraph is "two three" and the caret in it is 3.
    ParagraphDraft paragraphDraft(const Element& element, bool stripBOM) override {
        auto [before, after] = splitAtCaret(element, stripBOM);
        ParagraphDraft draft;
        draft.fullText = before + after;
        const std::string head = paragraphBefore(before);
        const auto nl = after.find('\n');
        // Without a break after the caret `nl` is `npos`, and `substr` then takes all the rest.
        draft.paragraphText = head + after.substr(0, nl);
        draft.caretInParagraph = static_cast<std::int64_t>(Text::utf16Length(head));
        // The halves are moved out last, because the full text, the paragraph and its caret are
        // all computed from them.
        draft.beforeCaret = std::move(before);
        draft.afterCaret = std::move(after);
        return draft;
    }
    // Byte order marks stay in the text here, whereas `paragraphDraft` lets its caller decide.
    std::pair<std::string, std::string> caretSplit(const Element& element) override { return splitAtCaret(element, false); }
    std::optional<std::string> browserHostForRouting(const Element& element) override { return AX::browserHost(element); }
    // Nothing is tracked between calls: the field is read afresh, and the answer always holds a
    // string, if only an empty one.
    std::optional<std::string> diffTrackedBeforeCaret(const Element& element) override { return splitAtCaret(element, false).first; }
    std::optional<platform::Rect> googleDocsCaretRect(const Element&) override { return std::nullopt; }
    // Only the text before the caret is used; the other two arguments have no effect.
    std::string completionParagraph(const std::string& beforeCaret, const std::string&, const std::optional<std::string>&) override {
        return paragraphBefore(beforeCaret);
    }
    // Asks the engine's own rule, so a test gets the same verdict as code that calls the engine
    // directly.
    bool isDocumentCompositionApp(const std::optional<std::string>& bundleID, const std::optional<std::string>& host) override {
        return engine::SuggestionEngine::isDocumentCompositionApp(view(bundleID), view(host));
    }
    std::optional<std::string> emptyDraftConfirmationText(const Element&, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        return std::nullopt;
    }
    // The bundle ID alone picks the profile. The element is ignored, so the page shown in a
    // browser makes no difference.
    profiles::AppBehaviorProfile profile(const std::optional<std::string>& bundleID, const Element&) override {
        return context::AppContextRegistry::profile(view(bundleID));
    }
};

// The completion callback is dropped, so a rephrase asked for here stays unanswered.
class NeutralRephraseEngine final : public RephraseEngineSeam {
public:
    void rephrase(RephraseRequest, std::function<void(CompletionResult)>) override {}
};

// Gives no image and no region, so a road that needs a captured frame ends at its first step.
class NeutralSelectionLocator final : public SelectionLocatorSeam {
public:
    std::optional<platform::Image> captureFrame(platform::Rect, const std::vector<std::uint32_t>&) override { return std::nullopt; }
    std::optional<Region> changedSelectionRegion(const platform::Image&, const platform::Image&, platform::Rect, int, int, double,
                                                 int) override {
        return std::nullopt;
    }
};

// Mode, apply state and focus changes are dropped. `showCoachmark` reports failure, which matches
// the answers that none is visible and its window is 0.
class NeutralRephraseOverlay final : public RephraseOverlaySeam {
public:
    void setRephraseMode(std::optional<RephraseMode>) override {}
    void setRephraseUnchanged(bool) override {}
    void setCanApply(bool) override {}
    void releaseKeyboard() override {}
    void focusInstructions() override {}
    std::optional<platform::Rect> coachmarkAnchor(const Element&) override { return std::nullopt; }
    bool showCoachmark(platform::Rect, std::optional<platform::Rect>) override { return false; }
    bool isCoachmarkVisible() const override { return false; }
    std::uint32_t coachmarkWindowID() const override { return 0; }
};

class RetiredCoachmarkPolicy final : public RephraseCoachmarkPolicySeam {
public:
    Config config() const override { return {}; }
    std::int64_t acceptedCount() const override { return 0; }
    // Equals the limit in the default configuration that `config` also returns, so a caller that
    // compares the two finds the quota used up, in line with `shouldShow`.
    std::int64_t impressions() const override { return Config{}.maxImpressions; }
    bool shouldShow(platform::WallTime) const override { return false; }
    void recordShown(platform::WallTime) override {}
    // Recording changes no count: `acceptedCount` stays 0 however often this is called.
    void recordAccepted() override {}
};


// Nobody is signed in.
class NobodyAccount final : public AccountIdentitySeam {
public:
    std::optional<std::string> userId() override { return std::nullopt; }
    // The resolver is built from empty names, so it has no name to know the user by.
    context::UserResolver userResolver() override { return context::UserResolver("", "", {}); }
    std::optional<std::string> signedInHandle(const std::optional<std::string>&) override { return std::nullopt; }
};

}  // namespace neutral_detail

// The makers return the interface type, which keeps tests independent of the classes above. Each
// call builds a new object, so remembered flags are not shared between two controllers.
inline std::shared_ptr<CompletionPipelineSeam> makeNeutralCompletionPipeline() { return std::make_shared<neutral_detail::NeutralCompletionPipeline>(); }
inline std::shared_ptr<CorrectionPipelineSeam> makeNeutralCorrectionPipeline() { return std::make_shared<neutral_detail::NeutralCorrectionPipeline>(); }
inline std::shared_ptr<GhostRendererSeam> makeNeutralRenderer() { return std::make_shared<neutral_detail::NeutralRenderer>(); }
inline std::shared_ptr<AcceptDispatchSeam> makeNeutralAcceptDispatch() { return std::make_shared<neutral_detail::NeutralAcceptDispatch>(); }
inline std::shared_ptr<VisibilityTrackerSeam> makeNeutralVisibilityTracker() { return std::make_shared<neutral_detail::NeutralVisibilityTracker>(); }
inline std::shared_ptr<EngineEventsSeam> makeNeutralEngineEvents() { return std::make_shared<neutral_detail::NeutralEngineEvents>(); }
inline std::shared_ptr<ProactiveDetectorSeam> makeNeutralProactiveDetector() { return std::make_shared<neutral_detail::NeutralProactiveDetector>(); }
// Unlike its neighbours this one reads the focused element, so its answers change with the field.
inline std::shared_ptr<FieldReaderSeam> makeSimpleLiveFieldReader() { return std::make_shared<neutral_detail::SimpleLiveFieldReader>(); }
inline std::shared_ptr<RephraseEngineSeam> makeNeutralRephraseEngine() { return std::make_shared<neutral_detail::NeutralRephraseEngine>(); }
inline std::shared_ptr<SelectionLocatorSeam> makeNeutralSelectionLocator() { return std::make_shared<neutral_detail::NeutralSelectionLocator>(); }
inline std::shared_ptr<RephraseOverlaySeam> makeNeutralRephraseOverlay() { return std::make_shared<neutral_detail::NeutralRephraseOverlay>(); }
// Retired from the start: never asks for an idle wait.
inline std::shared_ptr<RephraseCoachmarkPolicySeam> makeNeutralCoachmarkPolicy() { return std::make_shared<neutral_detail::RetiredCoachmarkPolicy>(); }
inline std::shared_ptr<AccountIdentitySeam> makeNobodyAccount() { return std::make_shared<neutral_detail::NobodyAccount>(); }

// Fills every seam a test left empty: neutral stand-ins, the real classifier, nobody signed in.
inline void fillNeutralSeams(ControllerDependencies& deps) {
    // A second call changes nothing, since the pointers tested here are all set after the first.
    if (!deps.completionPipeline) deps.completionPipeline = makeNeutralCompletionPipeline();
    if (!deps.correctionPipeline) deps.correctionPipeline = makeNeutralCorrectionPipeline();
    if (!deps.renderer) deps.renderer = makeNeutralRenderer();
    if (!deps.acceptDispatch) deps.acceptDispatch = makeNeutralAcceptDispatch();
    if (!deps.visibilityTracker) deps.visibilityTracker = makeNeutralVisibilityTracker();
    if (!deps.classifier) deps.classifier = std::make_shared<InputFieldClassifierAdapter>();
    if (!deps.reader) deps.reader = makeSimpleLiveFieldReader();
    if (!deps.engine) deps.engine = makeNeutralEngineEvents();
    if (!deps.proactiveDetector) deps.proactiveDetector = makeNeutralProactiveDetector();
    if (!deps.rephraseEngine) deps.rephraseEngine = makeNeutralRephraseEngine();
    if (!deps.selectionLocator) deps.selectionLocator = makeNeutralSelectionLocator();
    if (!deps.rephraseOverlay) deps.rephraseOverlay = makeNeutralRephraseOverlay();
    if (!deps.coachmarkPolicy) deps.coachmarkPolicy = makeNeutralCoachmarkPolicy();
    if (!deps.account) deps.account = makeNobodyAccount();
    // Must come before the next line, which hands this tracker to the key synthesizer. The
    // controller and the synthesizer then share one tracker; in the other order the synthesizer
    // would be given an empty pointer.
    if (!deps.caretTracker) deps.caretTracker = std::make_shared<context::CodaCaretTracker>();
    // The desktop and main runner are passed on as they stand at this moment; setting them after
    // the fill would not reach this object.
    if (!deps.keySynthesizer) deps.keySynthesizer = std::make_shared<insertion::KeySynthesizer>(deps.desktop, deps.mainRunner, deps.caretTracker);
}

}  // namespace marlow::controller::testing
