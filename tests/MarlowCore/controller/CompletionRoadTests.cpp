/*
 * Drives a completion from the pause in typing through the request and the loading placeholder to
 * a suggestion, a notice or a handoff to correction. The Road tests start a request by the idle
 * timer or by fireCompletion(), hand a result to the fake pipeline with deliver(), and then read
 * pendingGhost(), the fake renderer and the log. Time moves only through advance(), so steps such
 * as 0.69 and 0.01 pin a limit from both sides. The FreshRead tests put the background work on a
 * second runner, so a window read waits until the test runs that worker and its answer waits for
 * the main runner.
 */
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace completion_road_tests {
using namespace platform;
using namespace controller_test;

namespace {

struct Road : ControllerTest {
    void SetUp() override {
        ControllerTest::SetUp();
        make(false);
        setField("Thanks for the");
    }
    // The ghost is the part that follows the field's text: "Thanks for the" plus " quick reply"
    // gives the final text. "s-7" is the id under which the engine later records the suggestion as
    // shown.
    CompletionResult reply() { return result(" quick reply", "Thanks for the quick reply", "s-7"); }
};

TEST_F(Road, IdleFireDecisionTable) {
    // The first argument says that a ghost is shown, the second that a request is in flight. A
    // shown ghost wins over a running request, so the timer gives up instead of polling.
    EXPECT_EQ(WritingAssistantController::idleFireDecision(true, true), IdleFireDecision::skipGhostShown);
    EXPECT_EQ(WritingAssistantController::idleFireDecision(true, false), IdleFireDecision::skipGhostShown);
    EXPECT_EQ(WritingAssistantController::idleFireDecision(false, true), IdleFireDecision::retryInFlight);
    EXPECT_EQ(WritingAssistantController::idleFireDecision(false, false), IdleFireDecision::fire);
}

TEST_F(Road, PauseFiresAfterTypingQuietTime) {
    controller->scheduleCompletionIdle();
    // The quiet time is 0.7 s: nothing is sent at 0.69 s and the request goes out at 0.70 s.
    advance(0.69);
    EXPECT_EQ(completion->fires, 0);
    advance(0.01);
    ASSERT_EQ(completion->fires, 1);
    EXPECT_TRUE(logged("completion idle: pause fire"));
    // The placeholder becomes the pending completion as soon as the request starts, although the
    // indicator is not drawn until later. The interceptor therefore already treats a suggestion as
    // pending.
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    EXPECT_TRUE(controller->interceptor().hasPendingSuggestion);
    EXPECT_FALSE(completion->fired[0].isTypingFast) << "the idle path bypasses fast typing";
}

TEST_F(Road, PauseWhileGhostShownSkipsAndInFlightRetriesEveryPointTwo) {
    controller->pendingCompletion = result("x", "x");
    controller->scheduleCompletionIdle();
    advance(2);
    EXPECT_EQ(completion->fires, 0);
    EXPECT_FALSE(controller->completionIdleArmed()) << "not re-armed";

    controller->pendingCompletion = CompletionResult::empty();
    // With a request in flight the timer first runs at 0.7 s and then re-arms every 0.2 s. The
    // tries at 0.9 s and 1.1 s still find it running; the flag is cleared after that, so the try
    // at 1.3 s sends the request.
    completion->inFlightFlag = true;
    controller->scheduleCompletionIdle();
    advance(0.7);
    EXPECT_TRUE(controller->completionIdleArmed());
    advance(0.4);
    EXPECT_EQ(completion->fires, 0);
    completion->inFlightFlag = false;
    advance(0.2);
    EXPECT_EQ(completion->fires, 1);
}

TEST_F(Road, FeatureOffMeansTheTimerDoesNothing) {
    gate->enabled = {AssistFeature::correction};
    controller->scheduleCompletionIdle();
    advance(1);
    EXPECT_EQ(completion->fires, 0);
}

TEST_F(Road, AcceptCooldownIsAFixedOneAndAHalfSeconds) {
    controller->suppression().acceptCooldownSeconds = 0.1;  // the fire ignores the policy's own value
    controller->suppression().resetOnAccept();
    // 1.4 s is well past the policy's own 0.1 s, so the refusal below can only come from the fixed
    // 1.5 s.
    advance(1.4);
    controller->fireCompletion(false, true, std::nullopt);
    EXPECT_EQ(completion->fires, 0);
    EXPECT_TRUE(logged("fireCompletion skipped — within accept cooldown"));
    controller->fireCompletion(true, false, std::string("conversation"));
    EXPECT_EQ(completion->manualFires, 1) << "a manual request goes at once";
    // This brings the time since the acceptance to 1.5 s, where the cooldown is already over. The
    // fake counts the manual request apart in manualFires, so fires goes from zero to one.
    advance(0.1);
    controller->fireCompletion(false, true, std::nullopt);
    EXPECT_EQ(completion->fires, 1);
}

TEST_F(Road, WindowContextNeverCrossesSurfaces) {
    // The text is cached for another app than the one in front. Asking for it withholds it and
    // also forgets the surface it was cached for, so it can't come back on a later request.
    controller->cacheWindowContext("mail thread", std::string("com.example.Mail"), std::nullopt);
    EXPECT_EQ(controller->allowedWindowContext(), "");
    EXPECT_TRUE(logged("window context withheld — cached from another surface"));
    EXPECT_EQ(controller->lastWindowContextSurface, std::nullopt);
    controller->cacheWindowContext("notes context", std::string("com.example.Notes"), std::nullopt);
    EXPECT_EQ(controller->allowedWindowContext(), "notes context");
    controller->fireCompletion(false, true, std::nullopt);
    ASSERT_EQ(completion->fired.size(), 1u);
    EXPECT_EQ(completion->fired[0].lastWindowContext, "notes context");
    // The surface still matches here, so the gate alone must be enough to hold the text back.
    gate->contextNeeded = false;
    EXPECT_EQ(controller->allowedWindowContext(), "");
    EXPECT_TRUE(logged("window context withheld — not allowed for this surface"));
    // The separator stays even when both parts are absent, so the key for an unknown surface is
    // not an empty string.
    EXPECT_EQ(surfaceKey(std::nullopt, std::nullopt), "|");
}

TEST_F(Road, TypingFastReachesThePipelineOnlyOffTheIdlePath) {
    // Five word boundaries at the same instant count as fast typing. Both requests below see the
    // same state, and only the second, on the idle path, reports it as false.
    for (int i = 0; i < 5; ++i) controller->suppression().recordWordBoundary();
    controller->fireCompletion(true, false, std::nullopt);
    controller->fireCompletion(false, true, std::nullopt);
    ASSERT_EQ(completion->fired.size(), 2u);
    EXPECT_TRUE(completion->fired[0].isTypingFast);
    EXPECT_TRUE(completion->fired[0].contextIsFresh);
    EXPECT_FALSE(completion->fired[1].isTypingFast);
}

TEST_F(Road, ResultWithinPointEightSecondsNeverShowsTheIndicator) {
    controller->fireCompletion(false, true, std::nullopt);
    // 0.5 s is before the reveal at 0.8 s, so the reply replaces a placeholder that was never
    // drawn. The single render counted below is therefore the reply itself.
    advance(0.5);
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    EXPECT_FALSE(controller->loadingShownAt());
    EXPECT_EQ(controller->pendingGhost(), " quick reply");
    EXPECT_EQ(renderer->renders, 1);
    EXPECT_FALSE(renderer->requests[0].completion.ghost == " Thinking");
    EXPECT_EQ(controller->pendingRequestType, "completion");
    // Runs the tasks already due at this instant before the engine's events are read.
    advance(0);
    EXPECT_EQ(engine->events, (std::vector<FakeEngine::Event>{{"s-7", "shown", std::nullopt}}));
}

TEST_F(Road, ResultAfterTheRevealIsHeldForTheMinimumTime) {
    controller->fireCompletion(false, true, std::nullopt);
    // The indicator appears 0.8 s after the request and must stay for 0.3 s, until 1.1 s. The
    // reply arrives at 0.9 s, so it is held for the remaining 0.2 s, split below into 0.19 and
    // 0.01.
    advance(0.8);
    EXPECT_TRUE(renderer->loading);
    EXPECT_TRUE(renderer->popupVisible);
    ASSERT_TRUE(controller->loadingShownAt());
    advance(0.1);
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    EXPECT_EQ(controller->pendingGhost(), " Thinking") << "held for the rest of 0.3 s";
    advance(0.19);
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    advance(0.01);
    EXPECT_EQ(controller->pendingGhost(), " quick reply");
    EXPECT_FALSE(renderer->loading);
}

TEST_F(Road, ResultLongAfterTheRevealShowsAtOnce) {
    controller->fireCompletion(false, true, std::nullopt);
    // At 1.5 s the indicator has been up for 0.7 s, longer than its minimum, so nothing is left to
    // hold the reply for.
    advance(1.5);
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    EXPECT_EQ(controller->pendingGhost(), " quick reply");
}

TEST_F(Road, AKeyDuringTheHoldDropsTheResult) {
    controller->fireCompletion(false, true, std::nullopt);
    advance(0.9);
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    // The reply is waiting for 1.1 s when the key arrives at 0.9 s. The key has to cancel that
    // task as well as the placeholder, or an outdated suggestion would appear after the user typed
    // on.
    controller->handleKeystroke(InputEvent::key(KeyCode::a, true, 0, "a"));
    EXPECT_FALSE(controller->hasLoadingHoldTask());
    // Passes the moment at which the held reply would have been shown.
    advance(0.3);
    EXPECT_EQ(renderer->renders, 1) << "only the indicator was ever drawn";
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_FALSE(controller->interceptor().hasPendingSuggestion);
    EXPECT_FALSE(renderer->popupVisible);
}

TEST_F(Road, EmptyResultAfterTheIndicatorHandsOffThenTheWatchdogDrops) {
    // The handed-off check never reaches an analysis here (one that does ends the watchdog).
    gate->enabled.erase(AssistFeature::correction);
    controller->fireCompletion(false, true, std::nullopt);
    advance(1.0);
    // The indicator came up at 0.8 s, so the empty result at 1.0 s waits until 1.1 s. Only then
    // does the handoff start and keep the indicator on screen for the correction check.
    completion->deliver(fieldHandle(), "Thanks for the", CompletionResult::empty());
    EXPECT_FALSE(controller->loadingHandoff()) << "the indicator is held for the rest of 0.3 s first";
    advance(0.1);
    EXPECT_TRUE(controller->loadingHandoff());
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    EXPECT_TRUE(logged("completion empty — scheduling correction handoff (0.2s)"));
    // The watchdog allows 2.5 s from the start of the handoff. Without it, a correction that never
    // runs would leave the indicator up for good.
    advance(2.49);
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    advance(0.01);
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("loading handoff: correction never ran — dropping held indicator"));
}

TEST_F(Road, EmptyResultBeforeTheIndicatorDropsThePlaceholder) {
    controller->fireCompletion(false, true, std::nullopt);
    // No time has passed, so the indicator was never revealed. There is nothing on screen to keep
    // for a correction, and the placeholder goes at once without a handoff.
    completion->deliver(fieldHandle(), "Thanks for the", CompletionResult::empty());
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_FALSE(controller->loadingHandoff());
}

TEST_F(Road, NoticeShowsForHalfASecond) {
    // No request ran to set the focused element, so the test sets it before showing the notice.
    controller->pendingFocused = fieldHandle();
    controller->showNoSuggestionThenDrop(false);
    EXPECT_EQ(controller->pendingGhost(), " Nothing to complete.");
    EXPECT_TRUE(renderer->loading);
    advance(0.49);
    EXPECT_EQ(controller->pendingGhost(), " Nothing to complete.");
    advance(0.01);
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_EQ(WritingAssistantController::noSuggestionCompletion(true).ghost, " Nothing to correct.");
}

// Three places check for a placeholder that nothing will replace. Each part puts one in place,
// clears the fake's in-flight flag and expects that place to drop it.
TEST_F(Road, OrphanedPlaceholderIsDroppedByTheRevealByRenderAndByTheCorrectionEnd) {
    // The reveal: the request ended without a result.
    controller->fireCompletion(false, true, std::nullopt);
    completion->inFlightFlag = false;
    advance(0.8);
    EXPECT_EQ(controller->pendingGhost(), "");

    // The render: nothing stands behind the placeholder.
    controller->pendingFocused = fieldHandle();
    controller->pendingCompletion = WritingAssistantController::loadingPlaceholder();
    // The in-flight flag is still false from the first part, so the render finds a placeholder
    // with no request behind it.
    controller->renderOverlay();
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("renderOverlay: orphaned loading placeholder (nothing loading it) — dropping"));

    // The correction pipeline ending without a result.
    controller->pendingCompletion = WritingAssistantController::loadingPlaceholder();
    // A correction that ends empty may not remove the placeholder while a completion request can
    // still fill it. The same call drops it once the flag is cleared.
    completion->inFlightFlag = true;
    correction->onNoResult();
    EXPECT_EQ(controller->pendingGhost(), " Thinking") << "the completion request still runs";
    completion->inFlightFlag = false;
    correction->onNoResult();
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("correction ended without result — dropping orphaned loading indicator"));
}

TEST_F(Road, FeatureSwitchedOffBeforeTheResultDropsIt) {
    controller->fireCompletion(false, true, std::nullopt);
    // The feature is switched off between request and delivery, so the gate has to be asked again
    // when the result arrives.
    gate->enabled = {};
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("completion result dropped — feature disabled for current app com.example.Notes"));
}

TEST_F(Road, LoadingDecisionTables) {
    using W = WritingAssistantController;
    // These are static functions of their arguments and need no timers. Where two lines call the
    // same function they differ in a single argument, and that argument alone turns the answer.
    EXPECT_TRUE(W::loadingPlaceholderShouldDrop(" Thinking", true, true));
    EXPECT_FALSE(W::loadingPlaceholderShouldDrop(" Thinking", false, true));
    EXPECT_TRUE(W::unappliedCompletionOrphansLoadingIndicator(false, false, false, false, " Thinking", true));
    EXPECT_FALSE(W::unappliedCompletionOrphansLoadingIndicator(false, false, true, false, " Thinking", true));
    EXPECT_TRUE(W::correctionHandoffAfterEmptyCompletion(false, true, false));
    EXPECT_FALSE(W::correctionHandoffAfterEmptyCompletion(false, true, true));
    EXPECT_TRUE(W::handoffRetiresOnNoResult(false, true));
    EXPECT_FALSE(W::handoffRetiresOnNoResult(true, true));
    EXPECT_FALSE(W::orphanedLoadingIndicatorShouldDrop(" Thinking", true, false, true, false));
    EXPECT_FALSE(W::loadingPlaceholderIsOrphanedAtRender(" Thinking", true, false, true, false, false));
    EXPECT_TRUE(W::loadingPlaceholderIsOrphanedAtRender(" Thinking", true, false, false, false, false));
    EXPECT_TRUE(W::keystrokeDropsPendingPlaceholder(false, true));
    EXPECT_FALSE(W::loadingHoldApplies(true, false));
}

TEST_F(Road, CancelPreservingTheDialogKeepsTheContent) {
    controller->pendingFocused = fieldHandle();
    controller->pendingCompletion = WritingAssistantController::loadingPlaceholder();
    controller->scheduleLoadingReveal(nullptr, nullptr);
    // With true only the scheduled reveal is cancelled and the placeholder stays pending; with
    // false the content is cleared too.
    controller->cancelLoadingIndicator(true);
    EXPECT_FALSE(controller->hasLoadingRevealTask());
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    controller->cancelLoadingIndicator(false);
    EXPECT_EQ(controller->pendingGhost(), "");
}

TEST_F(Road, RunOnceReturnsFiftyMillisecondsAfterTheFirstReadyPoll) {
    bool done = false;
    controller->runOnce(5, [&] { done = true; });
    EXPECT_EQ(completion->fires, 1);
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    advance(0.2);
    renderer->popupVisible = true;  // a visible popup with nothing but the placeholder does not end it early…
    controller->pendingCompletion = CompletionResult::empty();
    advance(0.2);
    EXPECT_FALSE(done);
    // The suggestion arrives 0.4 s into the run. A poll within the next 0.05 s sees it, and the
    // run ends 0.05 s after that poll, by 0.5 s.
    completion->deliver(fieldHandle(), "Thanks for the", reply());
    // …the next poll sees the suggestion and the run returns 50 ms later.
    advance(0.05);
    EXPECT_FALSE(done);
    advance(0.05);
    EXPECT_TRUE(done);
}

// The pipeline's fresh window-text read runs on the background runner (it may capture and
// recognise the window): keys typed while it is pending are handled at once, its text comes back
// on the main runner, and of reads asked one after another only the latest answers.
struct FreshRead : ControllerTest {
    // The worker has a clock of its own, so advance() on the main runner never starts its tasks. A
    // read stays pending until the test calls runUntilIdle().
    std::shared_ptr<MockTimeTaskRunner> worker = std::make_shared<MockTimeTaskRunner>(std::make_shared<MockClock>());
    std::vector<std::string> answers;
    void SetUp() override {
        ControllerTest::SetUp();
        // The runner has to be in place before make() builds the controller that will use it.
        background = worker;
        make(true);
        reader->windowText = "SENDER|MESSAGE\nMila|See you at noon";
    }
    // The tag is put in front of the text, so the collected answers show which request each one
    // belongs to.
    void ask(std::string tag) {
        completion->fetchFreshContext([this, tag](std::string text) { answers.push_back(tag + text); });
    }
};

TEST_F(FreshRead, AKeyTypedWhileTheReadIsPendingIsHandledAtOnce) {
    ask("");
    // Runs the main runner only. The read count stays at zero because the work now waits on the
    // worker.
    advance(0);
    EXPECT_EQ(reader->windowReads, 0);
    setField("Thanks for the");
    world.userKey(KeyCode::e, 0, "e");
    advance(0);
    // Both idle timers are armed while the read is still outstanding, which shows that the key did
    // not wait for it.
    EXPECT_TRUE(controller->completionIdleArmed());
    EXPECT_TRUE(controller->correctionIdleArmed());
    EXPECT_TRUE(answers.empty());
    worker->runUntilIdle();
    EXPECT_EQ(reader->windowReads, 1);
    EXPECT_TRUE(answers.empty());  // the text is handed over on the main runner
    advance(0);
    EXPECT_EQ(answers, std::vector<std::string>{"SENDER|MESSAGE\nMila|See you at noon"});
}

TEST_F(FreshRead, AReadANewerOneReplacedIsDropped) {
    ask("first:");
    advance(0);
    ask("second:");
    advance(0);
    worker->runUntilIdle();
    advance(0);
    // Both reads were carried out. The older one is dropped when its answer would be handed over,
    // not before it reads the window.
    EXPECT_EQ(reader->windowReads, 2);
    EXPECT_EQ(answers, std::vector<std::string>{"second:SENDER|MESSAGE\nMila|See you at noon"});
}

TEST_F(FreshRead, WithoutWindowContextTheEmptyTextAnswersWithoutARead) {
    gate->contextNeeded = false;
    ask("");
    advance(0);
    EXPECT_EQ(answers, std::vector<std::string>{""});
    // The gate is checked before anything is posted to the worker, so a surface without window
    // context costs no read.
    EXPECT_FALSE(worker->hasPendingTask());
}

}  // namespace

}  // namespace completion_road_tests
