/*
 * Stands in for the controller's collaborators, so that a test can script their answers and read
 * back what the controller asked of them. The fixture and the controller share the same objects
 * through shared pointers, so a flag changed after the controller is built counts from the next
 * call that reads it. Some doubles only record, one holds callbacks until the test answers them,
 * and others forward to a shared fake or to the real policy. The controller has to be built before
 * a ghost can be put on screen, since that writes straight into its pending state.
 */
#pragma once
// Fakes of the keystroke, correction, rephrase and coachmark seams, and a fixture that builds the
// controller over them on the simulated desktop (the editor "Notes" with a focused text area).
#include <map>

#include "ControllerTestSupport.hpp"
#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace controller_test {

// The fake gate with a gating policy (allowlist and pauses) of the test's choosing.
struct PolicyGate final : FeatureGateSeam {
    FakeGate base;
    // Copied out at each gatingPolicy() call, so a test can replace it at any time. The other gate
    // answers come from base and do not consult it: a pause set here leaves isEnabled unchanged.
    marlow::gating::GatingPolicy policyValue = marlow::gating::GatingPolicy::defaultPolicy();
    bool isEnabled(AssistFeature f, const std::string& a, const std::optional<std::string>& b, const std::optional<std::string>& h,
                   bool l) override {
        return base.isEnabled(f, a, b, h, l);
    }
    bool windowContextNeeded(const std::string& a, const std::optional<std::string>& b, const std::optional<std::string>& h,
                             bool l) override {
        return base.windowContextNeeded(a, b, h, l);
    }
    marlow::profiles::AppBehaviorProfile profile(const std::optional<std::string>& b) override { return base.profile(b); }
    bool isBrowser(const std::optional<std::string>& b) override { return base.isBrowser(b); }
    bool isAllowedInBrowser(const std::optional<std::string>& b, const std::string& t, const std::optional<std::string>& h) override {
        return base.isAllowedInBrowser(b, t, h);
    }
    // Dropped rather than passed to base, so a registration changes neither the flags nor the
    // policy a test has set.
    void registerBundle(const std::string&, const std::string&) override {}
    marlow::gating::GatingPolicy gatingPolicy() override { return policyValue; }
};

// Reads the live field, except that accessibility may be made to read it as empty (a field the
// user types into but whose value accessibility does not report), and counts the reads.
struct HidingReader final : LiveReader {
    bool hideValue = false;
    int draftReads = 0;
    std::string activeInputText() override { return hideValue ? std::string() : live->activeInputText(); }
    ParagraphDraft paragraphDraft(const Element& e, bool strip) override {
        // Counted before the hideValue check, so a read that comes back empty counts too. Reads
        // through activeInputText() are not counted.
        ++draftReads;
        return hideValue ? ParagraphDraft{} : live->paragraphDraft(e, strip);
    }
};

// Never finishes an analysis by itself: after scheduleAnalyze() it stays in flight until cancel()
// is called or the test clears inFlightFlag. A second schedule meanwhile is recorded as well, not
// refused or merged.
struct RecordingCorrectionPipeline final : CorrectionPipelineSeam {
    bool inFlightFlag = false;
    int cancels = 0;
    struct Analysis {
        std::string text, context;
        bool markdown;
    };
    std::vector<Analysis> analyses;
    bool inFlight() const override { return inFlightFlag; }
    void scheduleAnalyze(const Element&, std::string text, std::string context, bool markdown) override {
        inFlightFlag = true;
        analyses.push_back({std::move(text), std::move(context), markdown});
    }
    void cancel() override {
        // Counts every call, also one made with nothing in flight, so a test should compare it
        // with the count before its step.
        ++cancels;
        inFlightFlag = false;
    }
};

// Keeps each request with its callback and replies to none, so a rephrase stays pending for as
// long as the test likes.
struct FakeRephraseEngine final : RephraseEngineSeam {
    struct Call {
        RephraseRequest request;
        std::function<void(CompletionResult)> done;
    };
    std::vector<Call> calls;
    void rephrase(RephraseRequest request, std::function<void(CompletionResult)> done) override {
        calls.push_back({std::move(request), std::move(done)});
    }
    // Runs the callback at once, on the caller's stack. The index is the order of the requests, so
    // answering 1 before 0 plays a late first reply. The callback stays stored and can be run
    // again; an index with no request throws std::out_of_range.
    void answer(std::size_t index, const CompletionResult& result) { calls.at(index).done(result); }
};

struct FakeLocator final : SelectionLocatorSeam {
    bool capturesWork = true;
    std::optional<Region> region;
    int captures = 0;
    std::vector<std::vector<std::uint32_t>> exclusions;
    std::optional<platform::Image> captureFrame(platform::Rect, const std::vector<std::uint32_t>& excluding) override {
        ++captures;
        // Recorded before the capture can fail, so captures and exclusions keep the same length
        // even with capturesWork off.
        exclusions.push_back(excluding);
        if (!capturesWork) return std::nullopt;
        // Only the size is set: changedSelectionRegion() below ignores both images and returns the
        // scripted region.
        platform::Image image;
        image.width = 4;
        image.height = 4;
        return image;
    }
    std::optional<Region> changedSelectionRegion(const platform::Image&, const platform::Image&, platform::Rect, int threshold, int minPixels,
                                                 double maxFraction, int stride) override {
        // Holds the latest call's limits only; an earlier call's are overwritten.
        asked = {threshold, minPixels, maxFraction, stride};
        return region;
    }
    std::tuple<int, int, double, int> asked{};
};

struct FakeRephraseOverlay final : RephraseOverlaySeam {
    std::optional<RephraseMode> mode;
    bool unchanged = false, canApply = false;
    int keyboardReleases = 0, instructionFocuses = 0;
    // Set to nullopt to play a field that offers no place for the coachmark.
    std::optional<platform::Rect> anchor = platform::Rect{{380, 110}, {2, 16}};
    bool fits = true, coachmarkVisible = false;
    int shows = 0;
    std::optional<platform::Rect> lastInputFrame;
    void setRephraseMode(std::optional<RephraseMode> m) override { mode = m; }
    void setRephraseUnchanged(bool u) override { unchanged = u; }
    void setCanApply(bool c) override { canApply = c; }
    void releaseKeyboard() override { ++keyboardReleases; }
    void focusInstructions() override { ++instructionFocuses; }
    std::optional<platform::Rect> coachmarkAnchor(const Element&) override { return anchor; }
    bool showCoachmark(platform::Rect, std::optional<platform::Rect> inputFrame) override {
        // Counts attempts, including those turned down because fits is false.
        ++shows;
        lastInputFrame = inputFrame;
        // A refused attempt also hides a coachmark that was showing, and coachmarkWindowID() then
        // returns 0.
        coachmarkVisible = fits;
        return fits;
    }
    bool isCoachmarkVisible() const override { return coachmarkVisible; }
    std::uint32_t coachmarkWindowID() const override { return coachmarkVisible ? 88 : 0; }
};

// The overlay's coachmark policy over in-memory user defaults. Setting counters writes them under
// the policy's keys and reads the policy afresh, as a relaunch would.
struct MemoryCoachmarkPolicy final : RephraseCoachmarkPolicySeam {
    using Policy = marlow::overlay::RephraseCoachmark;
    // Must stay declared above policy, whose initializer calls reload() and reads these defaults.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<RephraseCoachmarkPolicySeam> policy = reload();
    // Builds a new policy over the same defaults, so what is stored there carries over while
    // anything held only in the old policy object is lost.
    std::shared_ptr<RephraseCoachmarkPolicySeam> reload() {
        return makeCoachmarkPolicy(std::make_shared<Policy>(*defaults, Policy::Config{}));
    }
    // Writes all three values each time: set(2, 5) also puts the last shown time back to 0 instead
    // of keeping an earlier one.
    void set(std::int64_t accepted, std::int64_t impressions, double lastShownEpoch = 0) {
        defaults->set(Policy::acceptedKey, platform::PropertyValue(accepted));
        defaults->set(Policy::impressionsKey, platform::PropertyValue(impressions));
        defaults->set(Policy::lastShownKey, platform::PropertyValue(lastShownEpoch));
        // The methods below go through this pointer at each call, so a controller already holding
        // this object sees the new counters without being rebuilt.
        policy = reload();
    }
    Config config() const override { return policy->config(); }
    std::int64_t acceptedCount() const override { return policy->acceptedCount(); }
    std::int64_t impressions() const override { return policy->impressions(); }
    bool shouldShow(platform::WallTime now) const override { return policy->shouldShow(now); }
    void recordShown(platform::WallTime now) override { policy->recordShown(now); }
    void recordAccepted() override { policy->recordAccepted(); }
};

struct TypingTest : ControllerTest {
    std::shared_ptr<PolicyGate> policyGate = std::make_shared<PolicyGate>();
    std::shared_ptr<HidingReader> hidingReader = std::make_shared<HidingReader>();
    std::shared_ptr<RecordingCorrectionPipeline> corrections = std::make_shared<RecordingCorrectionPipeline>();
    std::shared_ptr<FakeRephraseEngine> rephraser = std::make_shared<FakeRephraseEngine>();
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    std::shared_ptr<FakeRephraseOverlay> overlay = std::make_shared<FakeRephraseOverlay>();
    std::shared_ptr<MemoryCoachmarkPolicy> coachmark = std::make_shared<MemoryCoachmarkPolicy>();

    // May be called again in one test: the new controller gets the same doubles, with the flags
    // and records they have gathered so far.
    std::shared_ptr<WritingAssistantController> build(bool autoStart = false) {
        ControllerDependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.mainRunner = env.sharedRunner();
        deps.completionPipeline = completion;
        deps.correctionPipeline = corrections;
        deps.renderer = renderer;
        deps.acceptDispatch = dispatch;
        deps.visibilityTracker = tracker;
        deps.engine = engine;
        deps.gate = policyGate;
        deps.proactiveDetector = proactive;
        deps.reader = hidingReader;
        deps.rephraseEngine = rephraser;
        deps.selectionLocator = locator;
        deps.rephraseOverlay = overlay;
        deps.coachmarkPolicy = coachmark;
        marlow::controller::testing::fillNeutralSeams(deps);
        controller = WritingAssistantController::create(std::move(deps), autoStart);
        // Possible only once create() has returned, so whatever create() itself sets off runs
        // before dispatch points at this controller. The pointer is raw; the controller member
        // above keeps its target alive.
        dispatch->controller = controller.get();
        return controller;
    }
    FakeGate& gateFlags() { return policyGate->base; }
    static platform::InputEvent key(std::uint16_t code, std::string characters = {}, std::uint64_t flags = 0) {
        return platform::InputEvent::key(code, true, flags, std::move(characters));
    }
    // A ghost on screen, as the completion road leaves it.
    void showGhost(const std::string& ghost, const std::string& typed = "Hello ") {
        controller->pendingFocused = fieldHandle();
        controller->pendingCompletion = result(ghost, typed + ghost);
        // With the default typed text and the ghost "world", the final text is "Hello world",
        // while the anchor and the original stay "Hello ".
        controller->pendingFinalText = typed + ghost;
        controller->pendingAnchorText = typed;
        controller->pendingOriginalText = typed;
        controller->pendingRequestType = "completion";
        // The interceptor and the renderer each keep their own flag beside the pending fields. All
        // have to agree, or the controller would hold a suggestion that one of them does not know
        // of.
        controller->interceptor().hasPendingSuggestion = true;
        renderer->popupVisible = true;
    }
    std::vector<std::uint16_t> postedKeyDowns() {
        std::vector<std::uint16_t> keys;
        for (const auto& d : world.deliveredEvents()) {
            // A nonzero sourceUserData tells tagged events from untagged ones, which are left out.
            // Key-ups are skipped, so one tagged press and release adds its code once, in the
            // order delivered.
            if (d.event.type == platform::InputEventType::keyDown && d.event.sourceUserData != 0) keys.push_back(d.event.keyCode);
        }
        return keys;
    }
    int countLogged(std::string_view needle) {
        int n = 0;
        // Adds one for each record that matches, however often the text occurs within it; an empty
        // needle matches every record.
        for (const auto& r : env.log().records()) n += r.message.find(needle) != std::string::npos;
        return n;
    }
};

}  // namespace controller_test
