/*
 * Drives the poll that decides whether a shown suggestion still fits its field, and checks what it
 * reports: hide, clear, restore, retarget or stale. Owner stands in for the controller; wire
 * connects the tracker's inputs to its fields and lets the reports change them, so one poll's
 * report shapes the next poll. The Tracker fixture sets up a chat window on the simulated desktop,
 * and a test changes the field, the window or the owner before it advances mock time or calls
 * check. Later tests cover the content check, its text keys and the window-list rules.
 */
#include "tests/Veilo/AXTestSupport.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "MarlowCore/overlay/VisibilityTracker.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/support/ForwardingDesktop.hpp"

namespace visibility_tracker_tests {

using namespace marlow;
using marlow::overlay::VisibilityTracker;
using platform::MonoTime;
using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;
using Verdict = VisibilityTracker::ContentCheck::Verdict;

namespace {

constexpr std::int32_t chatPid = 501;
constexpr std::int32_t otherPid = 777;
// Both the field on the desktop and the owner's rendered frame start with this value, so a fresh
// tracker sees no motion.
const Rect fieldFrame = Rect::make(20, 600, 500, 40);

// What the controller answers and does, reduced to plain fields: the poll's inputs read them and
// its reports change them the way the controller's handlers would.
struct Owner {
    std::optional<platform::AXElement> pendingFocused;
    // Equal to the text SetUp puts in the field, 13 UTF-16 units long, which is also where the
    // caret starts.
    std::string originalText = "Thanks for th";
    bool completion = true;
    bool anchorBeforeCaret = true;
    bool issues = false;
    bool rephrase = false;
    bool proactive = false;
    bool loading = false;
    bool suppressContent = false;
    bool scrolledAway = false;
    // The count in front is an unread marker; the title tests rely on it being left out of the
    // comparison.
    std::string windowTitle = "(3) General";
    Rect renderedFrame = fieldFrame;
    // At their defaults these do not count as recent typing, scrolling or showing. Tests that need
    // recent activity set them from mono().
    MonoTime keyAt{}, scrollAt{}, shownAt{};
    bool popupVisible = true;
    // Whether a restore draws the popup again (a real render does).
    bool restoreShows = true;
    // When unset, wire answers 0.7 seconds.
    std::optional<double> typingQuiet;

    struct Event {
        std::string name;
        MonoTime at;
    };
    std::vector<Event> events;
    // Frame updates are counted apart from the events, so that the lists compared in the tests
    // hold only what happens to the popup or its target.
    int frameUpdates = 0;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
};

// The callbacks hold the owner weakly: once it is gone, inputs give neutral values and reports do
// nothing. Calling this again replaces the callbacks, which is how tests switch to a fresh owner
// between cases.
void wire(VisibilityTracker& tracker, const std::shared_ptr<Owner>& owner, const platform::Clock& clock) {
    std::weak_ptr<Owner> weak = owner;
    // The neutral value also fixes the callback's return type, so whatever get returns is
    // converted to it.
    auto read = [weak](auto neutral, auto get) {
        return [weak, neutral, get]() -> decltype(neutral) {
            auto o = weak.lock();
            return o ? get(*o) : neutral;
        };
    };
    tracker.pendingFocused = read(std::optional<platform::AXElement>{}, [](Owner& o) { return o.pendingFocused; });
    tracker.pendingOriginalText = read(std::string{}, [](Owner& o) { return o.originalText; });
    tracker.hasPendingCompletion = read(false, [](Owner& o) { return o.completion; });
    tracker.pendingAnchorIsBeforeCaret = read(false, [](Owner& o) { return o.anchorBeforeCaret; });
    tracker.hasPendingIssues = read(false, [](Owner& o) { return o.issues; });
    tracker.pendingIsRephrase = read(false, [](Owner& o) { return o.rephrase; });
    tracker.pendingWindowTitle = read(std::string{}, [](Owner& o) { return o.windowTitle; });
    tracker.lastRenderedInputFrame = read(Rect{}, [](Owner& o) { return o.renderedFrame; });
    tracker.lastKeystrokeAt = read(MonoTime{}, [](Owner& o) { return o.keyAt; });
    tracker.lastScrollAt = read(MonoTime{}, [](Owner& o) { return o.scrollAt; });
    tracker.lastPopupShownAt = read(MonoTime{}, [](Owner& o) { return o.shownAt; });
    tracker.isPopupVisible = read(false, [](Owner& o) { return o.popupVisible; });
    tracker.typingQuietSeconds = read(0.7, [](Owner& o) { return o.typingQuiet.value_or(0.7); });
    tracker.isScrolledAwayFromLatest = read(false, [](Owner& o) { return o.scrolledAway; });
    tracker.isPendingProactive = read(false, [](Owner& o) { return o.proactive; });
    tracker.pendingIsLoadingIndicator = read(false, [](Owner& o) { return o.loading; });
    tracker.pendingSuppressesContentCheck = read(false, [](Owner& o) { return o.suppressContent; });
    tracker.browserHost = read(std::optional<std::string>{}, [](Owner&) { return std::optional<std::string>{}; });

    // Only the address of the clock is kept, so the clock must outlive the tracker's callbacks.
    const platform::Clock* c = &clock;
    // The event is recorded with the monotonic time before its effect is applied; the motion test
    // measures the settling delay from these times.
    auto note = [weak, c](std::string name, auto effect) {
        return [weak, c, name, effect] {
            if (auto o = weak.lock()) {
                o->events.push_back({name, c->monotonicNow()});
                effect(*o);
            }
        };
    };
    // Hiding leaves the completion pending, so the poll goes on and may restore the popup later.
    tracker.onHide = note("hide", [](Owner& o) { o.popupVisible = false; });
    // Clearing drops completion and corrections together, so the next poll finds nothing pending
    // and stops the timer.
    tracker.onHideAndClear = note("clear", [](Owner& o) {
        o.popupVisible = false;
        o.completion = o.issues = false;
    });
    tracker.onRestore = note("restore", [](Owner& o) { o.popupVisible = o.restoreShows; });
    // Has the same effect as a clear but its own name, so that tests can tell the two reports
    // apart.
    tracker.onProactiveStale = note("stale", [](Owner& o) {
        o.popupVisible = false;
        o.completion = o.issues = false;
    });
    // Storing the new element makes the next poll compare against it; otherwise the same retarget
    // would be reported again and again.
    tracker.onUpdatePendingFocused = [weak, c](platform::AXElement element) {
        if (auto o = weak.lock()) {
            o->events.push_back({"retarget", c->monotonicNow()});
            o->pendingFocused = element;
        }
    };
    tracker.onUpdateLastRenderedInputFrame = [weak](Rect frame) {
        if (auto o = weak.lock()) {
            ++o->frameUpdates;
            o->renderedFrame = frame;
        }
    };
}

// A chat application in front, with its composer focused and a ghost shown in it.
struct Tracker : AXTest {
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::unique_ptr<VisibilityTracker> tracker;
    platform::sim::SimApplicationPtr app;
    SimElementPtr window, field;

    // The base set-up comes first because the desktop used below belongs to it. The finished scene
    // is quiet: same text, same frame, caret at the anchor and application in front, so a report
    // in a test comes from what that test changed.
    void SetUp() override {
        AXTest::SetUp();
        env.log();
        app = desktop->addApplication({chatPid, "com.example.Chat", "Chat", std::nullopt});
        window = app->addWindow(SimElement::make("AXWindow"));
        window->setFrame(Rect::make(0, 0, 800, 700));
        window->setTitle("(3) General");
        field = window->addChild(SimElement::make("AXTextArea"));
        field->setFrame(fieldFrame);
        field->setText("Thanks for th");
        // The caret is behind the last of the 13 units, where the completion is anchored.
        field->setSelection({13, 0});
        app->focus(field);
        desktop->activate(chatPid);
        owner->pendingFocused = handle(field);
        tracker = std::make_unique<VisibilityTracker>(env.sharedRunner());
        wire(*tracker, owner, env.clock());
    }
    // The tracker goes before the base fixture, since it uses the runner and its callbacks point
    // at the clock of that environment.
    void TearDown() override {
        tracker.reset();
        AXTest::TearDown();
    }

    MonoTime mono() { return env.clock().monotonicNow(); }
    // Advances mock time and runs the tasks that fall due on the way; nothing waits in real time.
    void run(double seconds) { env.runner().fastForwardBy(platform::Seconds(seconds)); }
    // One poll through the timer.
    void tick() {
        // Starting a running tracker keeps its timer, so this also works in the middle of a test.
        tracker->start();
        run(VisibilityTracker::pollInterval);
    }
    bool logged(std::string_view fragment) { return env.log().contains(fragment); }
    // The new application gets a focused field but is not brought to the front; the test does that
    // itself when it wants the switch.
    platform::sim::SimApplicationPtr addOtherApp() {
        auto other = desktop->addApplication({otherPid, "com.example.Other", "Other", std::nullopt});
        auto w = other->addWindow(SimElement::make("AXWindow"));
        w->setFrame(Rect::make(100, 100, 600, 500));
        auto f = w->addChild(SimElement::make("AXTextField"));
        f->setFrame(Rect::make(120, 120, 300, 24));
        other->focus(f);
        return other;
    }
};

TEST_F(Tracker, UnchangedFieldReportsNothingAndKeepsPolling) {
    tracker->start();
    EXPECT_TRUE(tracker->isRunning());
    run(1.0);
    EXPECT_TRUE(owner->events.empty()) << ::testing::PrintToString(owner->names());
    EXPECT_TRUE(tracker->isRunning());
    tracker->start();  // a second start keeps the one timer
    tracker->stop();
    EXPECT_FALSE(tracker->isRunning());
    // If the second start had booked another timer, a task would still be waiting here.
    EXPECT_FALSE(env.runner().hasPendingTask());
}

TEST_F(Tracker, NothingPendingStopsTheTimer) {
    owner->completion = false;
    // Both flags are set beforehand to show that stopping resets them.
    tracker->restoreAttempted = tracker->hiddenByMotion = true;
    const auto calls = desktop->callCount();
    tick();
    EXPECT_FALSE(tracker->isRunning());
    EXPECT_FALSE(tracker->restoreAttempted);
    EXPECT_FALSE(tracker->hiddenByMotion);
    EXPECT_TRUE(owner->events.empty());
    // The decision to stop comes from the owner's answers alone, without one call to the desktop.
    EXPECT_EQ(desktop->callCount(), calls);
    // Pending corrections alone keep it running.
    owner->issues = true;
    owner->originalText = "Thanks for th";
    tracker->start();
    run(0.1);
    EXPECT_TRUE(tracker->isRunning());
}

TEST_F(Tracker, TypingSkipsTheTickEvenWhenTheFieldWasReplaced) {
    auto other = window->addChild(SimElement::make("AXTextField"));
    other->setFrame(Rect::make(20, 100, 200, 24));
    // Focus on another field would hide the popup, so silence during the first stretch proves that
    // the typing gate comes first.
    app->focus(other);
    owner->keyAt = mono();
    // A wall clock set back an hour changes nothing: the gate reads the monotonic clock.
    env.clock().setWall(env.clock().now() - std::chrono::hours(1));
    const auto calls = desktop->callCount();
    tracker->start();
    // 0.65 seconds is inside the 0.7 second quiet time. The further 0.1 brings it to 0.75, and the
    // first poll past the limit reports the changed focus.
    run(0.65);
    EXPECT_TRUE(owner->events.empty());
    EXPECT_EQ(desktop->callCount(), calls) << "no accessibility traffic while the user types";
    run(0.1);
    EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"});
    EXPECT_TRUE(logged("visibility: focused element changed (continuation) — hiding (preserved)"));
}

TEST_F(Tracker, MinimisedWindowClears) {
    window->set("AXMinimized", true);
    tick();
    EXPECT_EQ(owner->names(), std::vector<std::string>{"clear"});
    EXPECT_TRUE(logged("visibility: owning window minimized — clearing"));
    // The clear emptied the owner, so a following poll stops the timer by itself.
    run(0.05);
    EXPECT_FALSE(tracker->isRunning()) << "nothing pending any more";
}

TEST_F(Tracker, AnotherApplicationHidesThenOneRestore) {
    addOtherApp();
    desktop->activate(otherPid);
    tick();
    EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"});
    EXPECT_TRUE(logged("visibility: pending app not frontmost — hiding (preserved)"));
    // The popup is no longer visible after the first report, so the polls that still find another
    // application in front stay silent.
    run(0.5);
    EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"}) << "hidden already: nothing more to report";

    owner->restoreShows = false;  // even when the redraw does not show it, no second restore follows
    desktop->activate(chatPid);
    run(1.0);
    EXPECT_EQ(owner->names(), (std::vector<std::string>{"hide", "restore"}));
    // This flag is what blocks a second restore here, as the popup remains invisible after the
    // first one.
    EXPECT_TRUE(tracker->restoreAttempted);
    EXPECT_TRUE(logged("visibility: motion settled — restoring overlay"));
}

TEST_F(Tracker, HiddenPopupIsNotReportedAgainWhenTheAppLeaves) {
    // Hidden, with its one restore already used: neither a hide nor a restore is left to report.
    owner->popupVisible = false;
    owner->restoreShows = false;
    tracker->restoreAttempted = true;
    addOtherApp();
    desktop->activate(otherPid);
    // No timer is running yet, so this first stretch passes without a poll; the second one, after
    // start, does poll.
    run(0.2);
    tracker->start();
    run(0.2);
    EXPECT_TRUE(owner->events.empty());
}

TEST_F(Tracker, RebuiltFieldIsRetargeted) {
    // The host built a new element for the same field; the old one still answers.
    auto rebuilt = window->addChild(SimElement::make("AXTextArea"));
    // The frame is off by 0.3, 0.4 and 0.4 pt, which still counts as the same field. In the next
    // test 1.5 pt does not.
    rebuilt->setFrame(Rect::make(20.3, 600.4, 499.6, 40));
    rebuilt->setText("Thanks for th");
    rebuilt->setSelection({13, 0});
    app->focus(rebuilt);
    tick();
    EXPECT_EQ(owner->names(), std::vector<std::string>{"retarget"});
    EXPECT_EQ(owner->pendingFocused, handle(rebuilt));
    EXPECT_TRUE(logged("visibility: focused element churned (same role+frame) — retargeting"));
    // The owner now holds the rebuilt element, so later polls find nothing to change.
    run(0.5);
    EXPECT_EQ(owner->names(), std::vector<std::string>{"retarget"});
}

TEST_F(Tracker, FocusMovingElsewhereHidesOrClears) {
    struct Case {
        std::string role;
        Rect frame;
        bool proactive;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"AXTextArea", Rect::make(20, 601.5, 500, 40), false, "hide"},   // 1.5 pt away: another field
        {"AXTextField", fieldFrame, false, "hide"},                      // another role
        {"AXTextArea", Rect::make(20, 300, 500, 40), true, "stale"},     // a proactive reply is done for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role + (c.proactive ? " proactive" : ""));
        // Each case gets a new owner, because the previous report changed the popup state and
        // possibly what is pending.
        owner = std::make_shared<Owner>();
        owner->pendingFocused = handle(field);
        owner->proactive = c.proactive;
        wire(*tracker, owner, env.clock());
        auto other = window->addChild(SimElement::make(c.role));
        other->setFrame(c.frame);
        other->setText("Thanks for th");
        app->focus(other);
        tick();
        EXPECT_EQ(owner->names(), std::vector<std::string>{c.expected});
        // Stopping, removing the extra field and focusing the original one bring the scene back,
        // so the next case again starts from an unchanged focus.
        tracker->stop();
        window->removeChild(other);
        app->focus(field);
    }
}

TEST_F(Tracker, ProactiveReplyFollowsTheConversationTitle) {
    owner->proactive = true;
    owner->anchorBeforeCaret = false;
    owner->originalText = "";
    // With the field and the original text both empty the content check agrees, and the title
    // alone can end the reply.
    field->setText("");
    // Unread markers come and go without changing the conversation.
    window->setTitle("\xE2\x80\xA2 General");
    tick();
    run(0.2);
    EXPECT_TRUE(owner->events.empty()) << ::testing::PrintToString(owner->names());
    window->setTitle("Random");
    run(0.02);
    EXPECT_EQ(owner->names(), std::vector<std::string>{"stale"});
    EXPECT_TRUE(logged("visibility: window title changed ((3) General → Random) — clearing stale proactive"));
}

TEST_F(Tracker, ProactiveComposerStaysWhileEmptyAndHidesOnTyping) {
    owner->proactive = true;
    owner->anchorBeforeCaret = false;
    owner->originalText = "";
    // White space alone still counts as an empty composer.
    field->setText("  \n");
    tick();
    run(0.1);
    EXPECT_TRUE(owner->events.empty());
    // An empty original matches only an empty field, so the first real characters are a
    // divergence, not typing that continues the text.
    field->setText("Sure, I");
    run(0.02);
    EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"});
    EXPECT_TRUE(logged("visibility: live text diverged — hiding (preserved) live=Sure,I orig="));
}

TEST_F(Tracker, DivergenceRightAfterShowingRaisesTheAlarm) {
    struct Case {
        double shownAgo;
        double keyAgo;
        double quiet;
        bool alarm;
    };
    // The alarm needs a popup shown a moment ago and no key pressed since. In the third case the
    // key, 0.15 s ago, is later than the showing, 0.2 s ago; the quiet time is cut to 0.1 s there
    // so that the typing gate lets the check through.
    const std::vector<Case> cases = {
        {0.1, 5.0, 0.7, true},
        {0.3, 5.0, 0.7, false},   // shown long enough ago
        {0.2, 0.15, 0.1, false},  // the user typed after it was shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownAgo);
        env.log().clear();
        owner->events.clear();
        owner->popupVisible = true;
        field->setText("Thanks a lot");
        owner->typingQuiet = c.quiet;
        owner->keyAt = mono() - platform::toSteady(platform::Seconds(c.keyAgo));
        owner->shownAt = mono() - platform::toSteady(platform::Seconds(c.shownAgo));
        // Called directly so that no mock time passes and the ages set above are exact.
        tracker->check();
        EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"});
        bool errorLine = false;
        // The hide line is logged in each case, so the alarm is looked for as a record of level
        // error.
        for (const auto& r : env.log().records())
            errorLine = errorLine || (r.level == platform::Log::Level::error && r.message.find("REGRESSION-ALARM") != std::string::npos);
        EXPECT_EQ(errorLine, c.alarm);
        // The logged texts are the compared keys, with white space removed.
        EXPECT_TRUE(logged("visibility: live text diverged — hiding (preserved) live=Thanksalot orig=Thanksforth"));
    }
}

TEST_F(Tracker, DivergenceIsIgnoredWhileLoadingOrSuppressedAndSilentWhenHidden) {
    // The text differs during all three checks below; each one has another reason to stay silent.
    field->setText("Thanks a lot");
    owner->loading = true;
    tracker->check();
    owner->loading = false;
    owner->suppressContent = true;
    owner->renderedFrame = Rect{};  // the frame is not trusted either
    tracker->check();
    owner->suppressContent = false;
    owner->renderedFrame = fieldFrame;
    // Already hidden, and the flag set next rules out a restore, so the divergence has nothing
    // left to change.
    owner->popupVisible = false;
    tracker->restoreAttempted = true;
    tracker->check();
    EXPECT_TRUE(owner->events.empty()) << ::testing::PrintToString(owner->names());
}

TEST_F(Tracker, SentDraftClearsPendingCorrections) {
    owner->completion = false;
    owner->issues = true;
    owner->originalText = "Helo there";
    field->setText("Helo there");
    tick();
    // The first poll sees the draft unchanged, so the clear that follows is due to the emptied
    // field.
    EXPECT_TRUE(owner->events.empty());
    field->setText("");
    run(0.02);
    // An emptied draft leaves no text to correct, so the corrections are cleared instead of hidden
    // for a later restore.
    EXPECT_EQ(owner->names(), std::vector<std::string>{"clear"});
    EXPECT_TRUE(logged("visibility: correction draft cleared (message sent) — clearing"));
}

TEST_F(Tracker, CaretMovedOffTheAnchorClears) {
    // The text stays the same and only the caret moves from 13 to 6, so the content check passes
    // and the anchor rule decides.
    field->setSelection({6, 0});
    tick();
    EXPECT_EQ(owner->names(), std::vector<std::string>{"clear"});
    EXPECT_TRUE(logged("visibility: caret moved off anchor — clearing"));
}

TEST_F(Tracker, CaretAnchorRuleOnlyForGhostsBeforeTheCaret) {
    field->setSelection({6, 0});
    // The caret is off the anchor for the first two checks, excused once by the kind of ghost and
    // once by the loading indicator. For the third it is back at 13.
    owner->anchorBeforeCaret = false;
    tracker->check();
    owner->anchorBeforeCaret = true;
    owner->loading = true;
    tracker->check();
    owner->loading = false;
    field->setSelection({13, 0});
    tracker->check();
    EXPECT_TRUE(owner->events.empty()) << ::testing::PrintToString(owner->names());
}

TEST_F(Tracker, MotionHidesThenRestoresOnceSettled) {
    for (const bool byScroll : {true, false}) {
        SCOPED_TRACE(byScroll ? "scroll" : "frame moved");
        owner->events.clear();
        owner->popupVisible = true;
        // Stopped so that tick starts a new timer and the motion set below is seen by its first
        // poll.
        tracker->stop();
        const MonoTime start = mono();
        if (byScroll) owner->scrollAt = start;
        else field->setFrame(Rect::make(20, 560, 500, 40));
        tick();
        EXPECT_EQ(owner->names(), std::vector<std::string>{"hide"});
        EXPECT_TRUE(tracker->hiddenByMotion);
        EXPECT_GE(owner->frameUpdates, 1);
        // The report hands over the field's current frame. Without that the moved field would look
        // moved on each poll, and the motion would never settle.
        EXPECT_EQ(owner->renderedFrame, byScroll ? fieldFrame : Rect::make(20, 560, 500, 40));
        run(1.0);
        // Fatal on failure, because the next line reads the second event.
        ASSERT_EQ(owner->names(), (std::vector<std::string>{"hide", "restore"}));
        const double settled = platform::Seconds(owner->events[1].at - tracker->lastMotionAt).count();
        // The restore waits for 0.25 seconds without motion. As it can only happen on a poll, up
        // to two intervals more are allowed.
        EXPECT_GE(settled, 0.25);
        EXPECT_LT(settled, 0.25 + 2 * VisibilityTracker::pollInterval);
        EXPECT_FALSE(tracker->hiddenByMotion);
    }
    EXPECT_TRUE(logged("visibility: motion (frameMoved=false scroll=true) — hiding"));
    EXPECT_TRUE(logged("visibility: motion (frameMoved=true scroll=false) — hiding"));
}

TEST_F(Tracker, ProactiveReplyScrolledAwayGoesStaleInsteadOfRestoring) {
    struct Case {
        bool scrolledAway;
        std::string title;
        std::string expected;
    };
    // Each case first hides for the scroll; the difference shows after settling. A reply comes
    // back only if the chat is still at its latest message and a title exists to identify the
    // conversation.
    const std::vector<Case> cases = {
        {true, "General", "stale"},
        {false, "", "stale"},  // no conversation to verify
        {false, "General", "restore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + c.title);
        owner = std::make_shared<Owner>();
        owner->pendingFocused = handle(field);
        owner->proactive = true;
        owner->anchorBeforeCaret = false;
        owner->originalText = "Thanks for th";
        owner->scrolledAway = c.scrolledAway;
        owner->windowTitle = c.title;
        // Window and owner get the same title, so the rule for a changed title stays out of play
        // even when both are empty.
        window->setTitle(c.title);
        wire(*tracker, owner, env.clock());
        tracker->stop();
        owner->scrollAt = mono();
        tick();
        run(1.0);
        EXPECT_EQ(owner->names(), (std::vector<std::string>{"hide", c.expected}));
    }
    EXPECT_TRUE(logged("visibility: proactive ghost cleared instead of restored after motion"));
}

TEST_F(Tracker, FieldTooLowOrUnreadableIsNeverRestored) {
    struct Case {
        std::optional<double> height;  // none: position and size unreadable
        bool restores;
    };
    // The limit is a height of 4 pt: 3 is refused, 4 restores.
    const std::vector<Case> cases = {{std::nullopt, false}, {0, false}, {3, false}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height ? *c.height : -1);
        owner->events.clear();
        // Starting hidden makes a restore the one report that can be expected.
        owner->popupVisible = false;
        tracker->stop();
        if (c.height) {
            field->setFrame(Rect::make(20, 600, 500, *c.height));
            // Kept equal to the field's frame, so that the new height is not taken for motion.
            owner->renderedFrame = Rect::make(20, 600, 500, *c.height);
        } else {
            field->remove("AXPosition").remove("AXSize");
            owner->renderedFrame = Rect{};
        }
        tracker->start();
        run(1.0);
        EXPECT_EQ(owner->names(), c.restores ? std::vector<std::string>{"restore"} : std::vector<std::string>{});
    }
}

TEST_F(Tracker, OwnerGoneNothingHappens) {
    tracker->start();
    field->setText("Thanks a lot");  // would hide
    // With the owner gone, completion and corrections both read as false, which is the state that
    // stops the timer.
    owner.reset();
    run(0.2);
    EXPECT_FALSE(tracker->isRunning()) << "an owner that is gone has nothing pending";
    // A tracker gone with its timer booked: the tick does nothing.
    owner = std::make_shared<Owner>();
    owner->pendingFocused = handle(field);
    wire(*tracker, owner, env.clock());
    tracker->start();
    // The owner is still alive here, so a tick that went on working after the tracker's end would
    // show in its events.
    tracker.reset();
    run(0.2);
    EXPECT_TRUE(owner->events.empty());
}

// ---------------------------------------------------------------------------------------------
// The content check on its own

TEST_F(Tracker, ContentCheckVerdicts) {
    struct Case {
        std::string original;
        std::string live;
        bool issues;
        Verdict expected;
    };
    // Without corrections, one text being the beginning of the other is enough once white space is
    // gone, in either direction. An empty original is the exception: "Hi" diverges from it.
    const std::vector<Case> cases = {
        {"Thanks for th", "Thanks for the", false, Verdict::matches},   // typed on
        {"Thanks for th", "Thanks for", false, Verdict::matches},       // deleted at the end
        {"Thanks for th", "Thanks  for\n\nth", false, Verdict::matches}, // white space does not count
        {"Thanks for th", "Thanks a lot", false, Verdict::diverged},
        {"", "", false, Verdict::matches},
        {"", " \n ", false, Verdict::matches},
        {"", "Hi", false, Verdict::diverged},
        {"Helo there", "", true, Verdict::draftCleared},
        {"", "", true, Verdict::matches},
        // Corrections compare the caret's paragraph only.
        {"First line\nHelo there", "Rewritten first line\nHelo there", true, Verdict::matches},
        {"First line\nHelo there", "First line\nHello here", true, Verdict::diverged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original + " | " + c.live);
        owner->originalText = c.original;
        owner->issues = c.issues;
        field->setText(c.live);
        // The caret goes to the end of the live text, so for corrections the last paragraph is
        // compared. "Helo there" matches under a rewritten first line, while "Hello here"
        // diverges.
        field->setSelection({std::int64_t(platform::Text::utf16Length(c.live)), 0});
        const auto check = tracker->contentCheck(handle(field));
        EXPECT_EQ(check.verdict, c.expected);
        // White space is dropped only for the comparison; the text handed back is the field's own.
        EXPECT_EQ(check.liveText, c.live);
        EXPECT_EQ(check.scopeToParagraph, c.issues);
        EXPECT_EQ(check.activeApp, "Chat");
        EXPECT_EQ(check.liveCaret, std::int64_t(platform::Text::utf16Length(c.live)));
    }
}

TEST_F(Tracker, ContentCheckTreatsAPlaceholderAsEmpty) {
    owner->originalText = "";
    field->setText("Message #general");
    // The field reports its placeholder as its value. Because both are equal, the text is read as
    // empty and matches the empty original.
    field->set("AXPlaceholderValue", "Message #general");
    const auto check = tracker->contentCheck(handle(field));
    EXPECT_EQ(check.liveText, "");
    EXPECT_EQ(check.verdict, Verdict::matches);
}

TEST_F(Tracker, DiffTrackedFieldIsReadWithoutMovingTheSharedBaseline) {
    auto coda = std::make_shared<context::CodaCaretTracker>();
    context::CodaCaretTracker::install(coda);
    auto notes = desktop->addApplication({650, "md.obsidian", "Obsidian", std::nullopt});
    auto w = notes->addWindow(SimElement::make("AXWindow"));
    w->setFrame(Rect::make(0, 0, 900, 700));
    auto f = w->addChild(SimElement::make("AXTextArea"));
    f->setFrame(fieldFrame);
    // The three bytes are U+FFFC, the object replacement character, which is one UTF-16 unit. That
    // puts the end of the text at 6 + 1 + 4 = 11; the character is missing from the text read
    // below.
    f->setText("Draft \xEF\xBF\xBCnote");
    f->setSelection({11, 0});
    notes->focus(f);
    desktop->activate(650);
    // The baseline is deliberately one letter behind the field, so a check that stored what it
    // read would change the state compared at the end.
    coda->storeBaseline("Draft not", 9);
    const auto before = coda->state();
    owner->originalText = "Draft note";
    const auto check = tracker->contentCheck(handle(f));
    EXPECT_TRUE(check.usesDiffTracker);
    EXPECT_EQ(check.liveText, "Draft note");
    EXPECT_EQ(check.verdict, Verdict::matches);
    EXPECT_EQ(check.activeApp, "Obsidian");
    EXPECT_EQ(coda->state(), before) << "the poll never moves the baseline typing set";
}

TEST(VisibilityTrackerKeys, MatchKey) {
    // Spaces, line breaks, the tab and the byte order mark disappear, while punctuation and letter
    // case stay.
    EXPECT_EQ(VisibilityTracker::matchKey("  Hello,\n\n\n world \xEF\xBB\xBF\t!"), "Hello,world!");
    // The no-break space and the line separator count as white space too.
    EXPECT_EQ(VisibilityTracker::matchKey("a\u00A0b\u2028c"), "abc");
    EXPECT_EQ(VisibilityTracker::matchKey(""), "");
}

TEST(VisibilityTrackerKeys, ScopedParagraph) {
    using controller::WritingAssistantController;
    // The second paragraph begins at offset 4, after "one" and its line break, so a caret at 6
    // lies inside it.
    EXPECT_EQ(WritingAssistantController::scopedParagraph("one\ntwo words\nthree", 6, std::nullopt), "two words");
    // A caret beyond either end is moved to the nearest one: 99 gives the last paragraph, and -3
    // below gives the first.
    EXPECT_EQ(WritingAssistantController::scopedParagraph("one\ntwo", 99, std::nullopt), "two");
    EXPECT_EQ(WritingAssistantController::scopedParagraph("one\ntwo", -3, std::nullopt), "one");
}

// ---------------------------------------------------------------------------------------------
// Window-list rules

// The simulated desktop with a window server that does not answer its window list.
class WindowListDown final : public platform::WindowServer {
public:
    // Holds a plain reference, so the wrapped server must outlive this object.
    explicit WindowListDown(platform::WindowServer& inner) : inner_(inner) {}
    std::vector<platform::Screen> screens() override { return inner_.screens(); }
    // No value means that the question failed, which differs from an empty list, the answer for a
    // desktop without windows.
    std::optional<std::vector<platform::WindowInfo>> windowList(std::uint32_t, std::uint32_t) override { return std::nullopt; }
    std::optional<platform::Image> createImage(Rect r, std::uint32_t o, std::uint32_t w, std::uint32_t i) override {
        return inner_.createImage(r, o, w, i);
    }
    std::optional<platform::Image> createImage(Rect r, const std::vector<std::uint32_t>& w, std::uint32_t i) override {
        return inner_.createImage(r, w, i);
    }
    bool preflightScreenCaptureAccess() override { return inner_.preflightScreenCaptureAccess(); }
    bool requestScreenCaptureAccess() override { return inner_.requestScreenCaptureAccess(); }
    std::shared_ptr<platform::Panel> makePanel(std::shared_ptr<platform::TaskRunner> r) override { return inner_.makePanel(r); }
    std::optional<std::uint32_t> windowNumberAt(platform::Point p) override { return inner_.windowNumberAt(p); }
    std::int32_t currentProcessIdentifier() override { return inner_.currentProcessIdentifier(); }

private:
    platform::WindowServer& inner_;
};

class DesktopWithWindowListDown final : public testsupport::ForwardingDesktop {
public:
    // The wrapped server belongs to the inner desktop, which therefore has to stay alive; the test
    // below holds on to it while this one is installed.
    explicit DesktopWithWindowListDown(std::shared_ptr<platform::Desktop> inner)
        : ForwardingDesktop(inner), server_(inner->windowServer()) {}
    platform::WindowServer& windowServer() override { return server_; }

private:
    WindowListDown server_;
};

TEST_F(Tracker, OnScreenWindowRules) {
    struct Case {
        std::string name;
        Rect frame;
        int layer;
        bool onScreen;
        bool expected;
    };
    // Both sides must exceed 100 pt, so 101 by 101 passes and exactly 100 in either direction
    // fails. Layer and visibility are each varied alone on a window that is large enough.
    const std::vector<Case> cases = {
        {"101 pt square", Rect::make(0, 0, 101, 101), 0, true, true},
        {"100 pt wide", Rect::make(0, 0, 100, 400), 0, true, false},
        {"100 pt high", Rect::make(0, 0, 400, 100), 0, true, false},
        {"floating layer", Rect::make(0, 0, 400, 400), 3, true, false},
        {"off screen", Rect::make(0, 0, 400, 400), 0, false, false},
    };
    std::int32_t pid = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number is raised before use, so the check further down asks about this same process,
        // whose one window decides the answer.
        auto a = desktop->addApplication({++pid, "com.example.W" + std::to_string(pid), "W", std::nullopt});
        auto w = a->addWindow(SimElement::make("AXWindow"));
        w->setFrame(c.frame);
        const auto number = *platform::sim::World::windowNumberOf(w);
        env.desktop().simWindowServer().setWindowLayer(number, c.layer);
        env.desktop().simWindowServer().setWindowOnScreen(number, c.onScreen);
        EXPECT_EQ(VisibilityTracker::appHasOnScreenWindow(pid), c.expected);
    }
    EXPECT_FALSE(VisibilityTracker::appHasOnScreenWindow(4242)) << "a process without windows";

    // A window server that does not answer proves nothing: the process counts as having one.
    auto previous = platform::Desktop::current();
    // The rule asks the installed desktop for its window server, so replacing the desktop is
    // enough to make the list fail.
    platform::Desktop::install(std::make_shared<DesktopWithWindowListDown>(previous));
    EXPECT_TRUE(VisibilityTracker::appHasOnScreenWindow(4242));
    // The working desktop goes back in for whatever runs after this.
    platform::Desktop::install(previous);
}

TEST_F(Tracker, FieldWithoutWindowFollowsTheWindowList) {
    struct Case {
        Rect groupFrame;
        bool otherInFront;
        std::string expected;
        std::string line;
    };
    // While the host is in front, a field without a window is kept as long as the list shows a
    // large enough one: 800 by 700 counts, 100 by 100 does not. In the third case the large window
    // is there too, but the host is no longer in front, and that alone clears.
    const std::vector<Case> cases = {
        {Rect::make(0, 0, 800, 700), false, "", ""},
        {Rect::make(0, 0, 100, 100), false, "clear", "visibility: owning window gone (no on-screen window) — clearing"},
        {Rect::make(0, 0, 800, 700), true, "clear", "visibility: owning window gone (no window, not frontmost) — clearing"},
    };
    std::int32_t pid = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A host whose top-level element is no window: its fields answer no "AXWindow".
        auto host = desktop->addApplication({++pid, "com.example.Host", "Host", std::nullopt});
        auto group = host->addWindow(SimElement::make("AXGroup"));
        group->setFrame(c.groupFrame);
        auto f = group->addChild(SimElement::make("AXTextArea"));
        f->setFrame(fieldFrame);
        f->setText("Thanks for th");
        f->setSelection({13, 0});
        host->focus(f);
        desktop->activate(pid);
        // The chat application set up by the fixture serves as the other one in front.
        if (c.otherInFront) desktop->activate(chatPid);
        owner = std::make_shared<Owner>();
        owner->pendingFocused = handle(f);
        wire(*tracker, owner, env.clock());
        tracker->check();
        // An empty expectation means that no event at all may be recorded.
        EXPECT_EQ(owner->names(), c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line));
        }
    }
}

}  // namespace

}  // namespace visibility_tracker_tests
