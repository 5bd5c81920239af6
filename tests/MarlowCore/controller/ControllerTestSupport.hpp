/*
 * Runs a real controller against collaborators whose answers and call counts are plain public
 * fields. SetUp builds the desktop, then a test calls make(), which puts the fixture's fakes into
 * the dependencies and creates the controller. A test sets flags before it acts and reads counters
 * afterwards. A fired completion stays in flight until the test delivers a result or the
 * controller resets or stops the pipeline, and a scheduled refresh waits for an explicit run. The
 * fixture shares ownership of the fakes, so their counts outlast a controller and add up if a test
 * makes a second one.
 */
#pragma once
// Fakes of the controller's seams and a fixture with a simulated desktop on virtual time: one
// editor application in front with one text area focused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/MarlowCore/controller/NeutralSeams.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

namespace controller_test {

using namespace marlow::controller;
using marlow::AssistFeature;
using marlow::engine::CompletionResult;
using marlow::engine::WritingIssue;

// Stands in for the request pipeline without producing text. A fire raises the in-flight flag, and
// delivering, resetting or stopping lowers it again.
struct FakeCompletionPipeline final : CompletionPipelineSeam {
    bool inFlightFlag = false;
    bool ghost = false;
    int fires = 0, manualFires = 0, resets = 0, stops = 0;
    // Keeps the arguments of one fire so that a test can check them later. The fields follow the
    // parameter order of fire(), which fills them by position; swapping two of the flags would
    // still compile and would mislabel the values.
    struct Fire {
        bool isSuppressed, isTypingFast;
        std::string lastWindowContext;
        bool freshContext, contextIsFresh;
    };
    std::vector<Fire> fired;
    bool inFlight() const override { return inFlightFlag; }
    void setGhostActive(bool a) override { ghost = a; }
    bool ghostActive() const override { return ghost; }
    void fire(bool s, bool f, std::string ctx, bool fresh, bool isFresh) override {
        ++fires;
        inFlightFlag = true;
        fired.push_back({s, f, std::move(ctx), fresh, isFresh});
    }
    // Counted apart from ordinary fires and leaves the in-flight flag alone, so inFlight() does
    // not report a manual request.
    void fireManualProactive(const Element&, std::string) override { ++manualFires; }
    // Clears the ghost as well as the request, unlike stop(), which leaves the ghost flag as it
    // was.
    void fullReset() override {
        ++resets;
        inFlightFlag = false;
        ghost = false;
    }
    void stop() override {
        ++stops;
        inFlightFlag = false;
    }
    // The request ends with a result for the field and draft.
    void deliver(const Element& focused, const std::string& draft, const CompletionResult& result, bool proactive = false,
                 const std::string& context = {}, bool manual = false) {
        // Lowered before the callback, so code that asks inFlight() from inside onResult sees the
        // request as finished. With no callback installed, the result is dropped and just the flag
        // changes.
        inFlightFlag = false;
        if (onResult) onResult(focused, draft, result, proactive, context, manual);
    }
};

// Scheduling an analysis does nothing and is not counted, so typing in a test never puts a
// correction in flight. A test raises the flag itself, and cancel() lowers it.
struct FakeCorrectionPipeline final : CorrectionPipelineSeam {
    bool inFlightFlag = false;
    int cancels = 0;
    bool inFlight() const override { return inFlightFlag; }
    void scheduleAnalyze(const Element&, std::string, std::string, bool) override {}
    void cancel() override {
        ++cancels;
        inFlightFlag = false;
    }
};

// The popup is reduced to one visibility flag that render() raises and that hidePopup() and stop()
// lower. Tests may also set the flag directly to pretend that something is on screen.
struct FakeRenderer final : GhostRendererSeam {
    bool loading = false, popupVisible = false, ownsKeyboard = false, stopped = false;
    int renders = 0, fastRenders = 0, hides = 0, coachmarkHides = 0, refreshCancels = 0, geometryForgets = 0;
    std::vector<RenderRequest> requests;
    std::function<void()> refresh;
    // Returned from render() whatever the request holds. A test that depends on the popup's
    // position changes it before rendering.
    platform::Rect frame{{10, 10}, {200, 30}};
    bool isLoadingMode() const override { return loading; }
    void setLoadingMode(bool l) override { loading = l; }
    void setStopped(bool s) override { stopped = s; }
    // Takes the popup down without adding to the hide count, so that count reflects explicit
    // hidePopup() calls alone.
    void stop() override {
        stopped = true;
        popupVisible = false;
    }
    platform::Rect render(const RenderRequest& r) override {
        ++renders;
        requests.push_back(r);
        popupVisible = true;
        return frame;
    }
    // Counts the call but neither stores a request nor touches the visibility flag. A test that
    // needs a visible popup must go through render() or set the flag.
    void renderFast(const CompletionResult&, const std::vector<WritingIssue>&, const std::string&, const std::string&) override {
        ++fastRenders;
    }
    // Holds one action at a time; scheduling again replaces the earlier one instead of queueing
    // behind it.
    void scheduleRefresh(std::function<void()> action) override { refresh = std::move(action); }
    // Counts even when nothing is scheduled, so the number tells how often a cancel was asked for,
    // not how many refreshes were lost.
    void cancelScheduledRefresh() override {
        ++refreshCancels;
        refresh = nullptr;
    }
    void forgetCachedGeometry() override { ++geometryForgets; }
    bool isPopupVisible() const override { return popupVisible; }
    // Also counts calls made while the popup is already down, so a rise in the number does not
    // prove that something was visible.
    void hidePopup() override {
        ++hides;
        popupVisible = false;
    }
    bool popupOwnsKeyboard() const override { return ownsKeyboard; }
    bool popupInCustomRephraseMode() const override { return false; }
    // Tied to visibility: 77 while the popup is up and 0 once it is hidden. The lifecycle tests
    // expect exactly this number as the suggestion bar's window.
    std::uint32_t popupWindowID() const override { return popupVisible ? 77 : 0; }
    void hideCoachmark() override { ++coachmarkHides; }
    // Runs the scheduled refresh (the real renderer does so 0.02 s later).
    bool runRefresh() {
        // Moved out and emptied before it runs, so the action may schedule its successor. Emptying
        // the slot afterwards would throw that new refresh away.
        auto action = std::move(refresh);
        refresh = nullptr;
        if (!action) return false;
        action();
        return true;
    }
};

struct FakeAcceptDispatch final : AcceptDispatchSeam {
    // What applyPendingSuggestion answers; the outcome is reported at once unless deferred.
    bool starts = true;
    ApplyOutcome outcome = ApplyOutcome::written;
    bool defer = false;
    std::function<void(ApplyOutcome)> pending;
    int calls = 0;
    std::string ghostSeen, finalSeen;
    // Does not own the controller. make() points it at the newest one, and it is valid only while
    // that controller lives.
    WritingAssistantController* controller = nullptr;
    bool applyPendingSuggestion(std::function<void(ApplyOutcome)> finished) override {
        ++calls;
        // The pending texts are copied before the outcome is reported, because the callback may
        // change them. Tests can thus see what the controller offered at the moment of accepting.
        if (controller) {
            ghostSeen = controller->pendingCompletion.ghost;
            finalSeen = controller->pendingFinalText;
        }
        // A refusal returns without calling finished, and the call has still been counted.
        if (!starts) return false;
        // When deferred, the callback is parked in pending and the method still returns true. The
        // test later calls it with an outcome of its choice, which leaves room to act while the
        // apply is under way.
        if (defer) pending = std::move(finished);
        else finished(outcome);
        return true;
    }
};

// Keeps the running flag and motion state without polling. The check value is returned for any
// field, so a test sets it to script what the poll would have found.
struct FakeTracker final : VisibilityTrackerSeam {
    bool running = false;
    int starts = 0, stops = 0;
    ContentCheck check;
    void start() override {
        ++starts;
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }
    ContentCheck contentCheck(const Element&) override { return check; }
    // The motion state as the real poll keeps it.
    platform::MonoTime lastMotionAt{};
    bool restoreAttempted = false;
    bool hiddenByMotion = false;
    // New motion allows another restore attempt. The hidden flag is raised here but not lowered: a
    // second motion with hidVisiblePopup false leaves an earlier true in place, so a test that
    // wants a fresh start resets it.
    void noteMotion(platform::MonoTime at, bool hidVisiblePopup) override {
        lastMotionAt = at;
        restoreAttempted = false;
        if (hidVisiblePopup) hiddenByMotion = true;
    }
};

struct FakeEngine final : EngineEventsSeam {
    struct Event {
        std::string id, event;
        std::optional<std::string> reason;
        // Member-wise equality lets a test compare a whole recorded list with an expected one,
        // including an absent reason.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    struct Accepted {
        std::string type;
        std::int64_t saved;
        std::optional<std::string> id;
        bool operator==(const Accepted&) const = default;
    };
    std::vector<Accepted> accepted;
    int intendedClears = 0;
    void recordEvent(const std::string& id, const std::string& event, const std::optional<std::string>& reason) override {
        events.push_back({id, event, reason});
    }
    void recordAccepted(const std::string& type, std::int64_t saved, const std::optional<std::string>& id) override {
        accepted.push_back({type, saved, id});
    }
    void clearIntendedText() override { ++intendedClears; }
};

// Answers from sets and flags regardless of the app, host or title passed in. The three listed
// features start enabled, and a test erases one to switch it off everywhere.
struct FakeGate final : FeatureGateSeam {
    std::set<AssistFeature> enabled{AssistFeature::completion, AssistFeature::correction, AssistFeature::proactive};
    bool contextNeeded = true;
    marlow::profiles::AppBehaviorProfile profileValue;
    std::set<std::string> browsers;
    bool isEnabled(AssistFeature feature, const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                   bool) override {
        return enabled.contains(feature);
    }
    bool windowContextNeeded(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        return contextNeeded;
    }
    marlow::profiles::AppBehaviorProfile profile(const std::optional<std::string>&) override { return profileValue; }
    // A missing bundle identifier counts as no browser, and that test has to come first because
    // the identifier is dereferenced right after it. The set starts empty, so no app is a browser
    // until a test adds one.
    bool isBrowser(const std::optional<std::string>& bundleID) override { return bundleID && browsers.contains(*bundleID); }
    bool isAllowedInBrowser(const std::optional<std::string>&, const std::string&, const std::optional<std::string>&) override {
        return true;
    }
    void registerBundle(const std::string&, const std::string&) override {}
};

// Counts calls and ignores no repeats, so two starts would show as 2. That is what makes a count
// of 1 meaningful evidence about the controller.
struct FakeProactive final : ProactiveDetectorSeam {
    int starts = 0, stops = 0, suspends = 0, retries = 0, resets = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void suspendForAppSwitch() override { ++suspends; }
    void startContextChangeRetry() override { ++retries; }
    void resetContext() override { ++resets; }
    void rememberOwnText(const std::string&, const std::optional<std::string>&) override {}
};

// The window text the live reader cannot read on the simulated desktop, given by the test.
// Reads the live field; test readers override what they script.
struct LiveReader : FieldReaderSeam {
    // Calls go through to this reader except for the window text, the caret rectangle and the
    // empty-draft confirmation, which give empty answers here.
    std::shared_ptr<FieldReaderSeam> live = marlow::controller::testing::makeSimpleLiveFieldReader();
    std::optional<marlow::profiles::AppBehaviorProfile> profileValue;
    std::string activeInputText() override { return live->activeInputText(); }
    std::string visibleWindowText() override { return {}; }
    bool isShowingPlaceholder(const Element& e) override { return live->isShowingPlaceholder(e); }
    bool isCanvasDocument(const Element& e) override { return live->isCanvasDocument(e); }
    ParagraphDraft paragraphDraft(const Element& e, bool strip) override { return live->paragraphDraft(e, strip); }
    std::pair<std::string, std::string> caretSplit(const Element& e) override { return live->caretSplit(e); }
    std::optional<std::string> browserHostForRouting(const Element& e) override { return live->browserHostForRouting(e); }
    std::optional<std::string> diffTrackedBeforeCaret(const Element& e) override { return live->diffTrackedBeforeCaret(e); }
    std::optional<platform::Rect> googleDocsCaretRect(const Element&) override { return std::nullopt; }
    std::string completionParagraph(const std::string& b, const std::string& a, const std::optional<std::string>& id) override {
        return live->completionParagraph(b, a, id);
    }
    bool isDocumentCompositionApp(const std::optional<std::string>& id, const std::optional<std::string>& host) override {
        return live->isDocumentCompositionApp(id, host);
    }
    std::optional<std::string> emptyDraftConfirmationText(const Element&, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        return std::nullopt;
    }
    // A profile set by the test wins for any field; without one the live reader decides.
    marlow::profiles::AppBehaviorProfile profile(const std::optional<std::string>& id, const Element& e) override {
        return profileValue ? *profileValue : live->profile(id, e);
    }
};

// Adds scripted answers on top of the live field: window text with a count of its reads, a
// placeholder state and a confirmation text.
struct ScriptedReader final : LiveReader {
    std::string windowText;
    bool placeholder = false;
    int windowReads = 0;
    std::string visibleWindowText() override {
        ++windowReads;
        return windowText;
    }
    // The flag can force a placeholder but cannot deny one: when it is false, the live reader
    // still has the final word.
    bool isShowingPlaceholder(const Element& e) override { return placeholder || live->isShowingPlaceholder(e); }
    std::optional<std::string> confirmation;
    std::optional<std::string> emptyDraftConfirmationText(const Element&, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        return confirmation;
    }
};

// Measures from the first time to the second, so the result is negative when b is earlier. With
// now as a and a deadline three seconds ahead as b, it gives 3.0.
inline double secondsSince(platform::WallTime a, platform::WallTime b) { return std::chrono::duration<double>(b - a).count(); }

// The controller over fakes on a simulated desktop: "Notes" (pid 501) in front with a text area.
struct ControllerTest : ::testing::Test {
    // Declared first because world refers into it and the simulated objects below come from it;
    // members are destroyed in reverse order, so it goes last. Log capture is what logged()
    // searches.
    platform::testkit::TestEnvironment env{{.captureLog = true}};
    platform::sim::World& world = env.world();
    std::shared_ptr<FakeCompletionPipeline> completion = std::make_shared<FakeCompletionPipeline>();
    std::shared_ptr<FakeCorrectionPipeline> correction = std::make_shared<FakeCorrectionPipeline>();
    std::shared_ptr<FakeRenderer> renderer = std::make_shared<FakeRenderer>();
    std::shared_ptr<FakeAcceptDispatch> dispatch = std::make_shared<FakeAcceptDispatch>();
    std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
    std::shared_ptr<FakeProactive> proactive = std::make_shared<FakeProactive>();
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    // Where window-text reads run; the main runner when left empty.
    std::shared_ptr<platform::TaskRunner> background;
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr window;
    platform::sim::SimElementPtr field;
    // The latest controller made. Tests usually hold a second reference from make(), so resetting
    // this one alone does not destroy the controller.
    std::shared_ptr<WritingAssistantController> controller;

    // Builds the scene from the outside in, as every step needs the one before: application,
    // window, text area, then activation and focus. It ends before a controller exists, so none
    // sees the first activation as an app switch.
    void SetUp() override {
        platform::Log::setDevelopmentEnvironment(true);
        env.runAccessibilityOnVirtualTime();
        app = world.addApplication({501, "com.example.Notes", "Notes", std::nullopt});
        window = app->addWindow(platform::sim::SimElement::make("AXWindow"));
        window->setTitle("Draft");
        field = window->addChild(platform::sim::SimElement::make("AXTextArea"));
        field->setFrame({{100, 100}, {300, 40}});
        world.activate(app->pid());
        app->focus(field);
    }
    void TearDown() override {
        // A test may have released the controller already, hence the null check. Stopping comes
        // before the release, while the fakes and the desktop still exist. The log setting is
        // global, so it is put back for later tests.
        if (controller) controller->stop();
        controller.reset();
        platform::Log::setDevelopmentEnvironment(false);
    }
    // Each call replaces the fixture's controller without stopping the previous one, which lives
    // on if a test still holds it. With autoStart the controller is already monitoring when this
    // returns.
    std::shared_ptr<WritingAssistantController> make(bool autoStart = false) {
        ControllerDependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.mainRunner = env.sharedRunner();
        // Taken over at creation, so a test that wants its own runner must assign it before
        // calling make().
        deps.backgroundRunner = background;
        deps.completionPipeline = completion;
        deps.correctionPipeline = correction;
        deps.renderer = renderer;
        deps.acceptDispatch = dispatch;
        deps.visibilityTracker = tracker;
        deps.engine = engine;
        deps.gate = gate;
        deps.proactiveDetector = proactive;
        deps.reader = reader;
        marlow::controller::testing::fillNeutralSeams(deps);
        controller = WritingAssistantController::create(std::move(deps), autoStart);
        // Set after creation because the dispatch fake is itself one of the dependencies handed
        // in.
        dispatch->controller = controller.get();
        return controller;
    }
    Element fieldHandle() { return world.handle(field); }
    // Puts text into the field with the caret at its end.
    void setField(const std::string& text) {
        field->setText(text);
        // Positions count UTF-16 units, not bytes, so an "é" moves the caret by one although it
        // takes two bytes in UTF-8. "Thanks for the" puts it at 14 with an empty selection. The
        // text goes in first so that this position exists.
        field->setSelection({static_cast<std::int64_t>(platform::Text::utf16Length(text)), 0});
    }
    // Runs the tasks that fall due on the way, without real waiting. Zero is useful too: it runs
    // those due right now.
    void advance(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    // Matches part of a message and searches everything captured so far, so a hit may stem from an
    // earlier step of the same test.
    bool logged(std::string_view needle) {
        for (const auto& r : env.log().records()) {
            if (r.message.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    // The ghost is the part still to be inserted, while finalText is the whole text after
    // accepting, as in " world" and "hello world". Pass std::nullopt as id for a result without an
    // identifier; leaving it out gives "s-1".
    static CompletionResult result(std::string ghost, std::string finalText, std::optional<std::string> id = "s-1") {
        CompletionResult r = CompletionResult::empty();
        r.ghost = std::move(ghost);
        r.finalText = std::move(finalText);
        r.suggestionId = std::move(id);
        r.modelQueried = true;
        return r;
    }
};

}  // namespace controller_test
