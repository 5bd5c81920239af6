/*
 * Plants a finished suggestion straight into the controller's pending fields and then checks what
 * drawing, accepting, swapping to the alternate, discarding and closing do with it. Nothing needs
 * a real editor or service: the fakes for renderer, tracker, dispatch and engine record what the
 * controller asks of them, and a test can also script them, for example by holding back the
 * outcome of an insertion. Reports to the engine are read after advance(0), which lets queued work
 * run first. The later tests start the controller and send keys through the simulated desktop, so
 * the interceptor takes part as well.
 */
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace render_and_accept_tests {
using namespace platform;
using namespace controller_test;

namespace {

struct Render : ControllerTest {
    void SetUp() override {
        ControllerTest::SetUp();
        make(false);
    }
    // A real completion result anchored on "Thanks for the".
    void pend(std::string id = "s-1") {
        // The fields are written directly, so no request runs. They must agree with one another:
        // the anchor "Thanks for the" plus the ghost " quick reply" gives the final text. The
        // interceptor's flag is not among them, so a test that skips renderOverlay() has to set it
        // itself.
        controller->pendingFocused = fieldHandle();
        controller->pendingAnchorText = "Thanks for the";
        controller->pendingOriginalText = "Thanks for the";
        controller->pendingCompletion = result(" quick reply", "Thanks for the quick reply", id);
        controller->pendingFinalText = "Thanks for the quick reply";
        controller->pendingSuggestionId = id;
    }
};

TEST_F(Render, AnchorStates) {
    using W = WritingAssistantController;
    // The live text comes first, the anchor second. Equal texts are fresh. A live text that is a
    // shorter beginning of the anchor is lagging, because the field may still catch up. "Thanks
    // for that" parts from the anchor after "Thanks for th", so it has diverged.
    EXPECT_EQ(W::anchorState("Thanks for the", "Thanks for the"), CompletionAnchorState::fresh);
    EXPECT_EQ(W::anchorState("Thanks for", "Thanks for the"), CompletionAnchorState::lagging);
    EXPECT_EQ(W::anchorState("Thanks for that", "Thanks for the"), CompletionAnchorState::diverged);
    // In a document a line break after the anchor is a real change, since the caret is now in
    // another paragraph. Spaces and tabs after the last break are forgiven, as the next line
    // shows.
    EXPECT_EQ(W::documentAnchorState("Dear team\n", "Dear team"), CompletionAnchorState::diverged);
    EXPECT_EQ(W::documentAnchorState("Dear team\n \t", "Dear team\n"), CompletionAnchorState::fresh);
    // A shift of 0.5 points is tolerated and growth by 0.6 counts as a move, so rounding in
    // reported frames does not cause redraws.
    EXPECT_FALSE(W::inputFrameMoved({{0, 0}, {10, 10}}, {{0.5, 0}, {10, 10}}));
    EXPECT_TRUE(W::inputFrameMoved({{0, 0}, {10, 10}}, {{0, 0}, {10, 10.6}}));
    // The limit for a usable field lies between heights 3 and 4; the three-point field further
    // down relies on it.
    EXPECT_TRUE(W::inputFrameVisible({{0, 0}, {10, 4}}));
    EXPECT_FALSE(W::inputFrameVisible({{0, 0}, {10, 3}}));
    EXPECT_EQ(W::overlayRestoreAction(true, false, false), OverlayRestore::clearProactive);
    EXPECT_EQ(W::overlayRestoreAction(false, true, false), OverlayRestore::restore);
    // A rephrase replaces existing text, so it is checked against the original; a completion is
    // checked against the text it continues.
    EXPECT_EQ(W::visibilityAnchorText("rephrase", false, "orig", "anchor"), "orig");
    EXPECT_EQ(W::visibilityAnchorText("completion", false, "orig", "anchor"), "anchor");
    EXPECT_TRUE(W::caretMovedOffAnchor("abc", "abcdef", "ab"));
    EXPECT_TRUE(W::draftClearedUnderAnchor("abc", ""));
}

TEST_F(Render, FreshAnchorDrawsAndReportsShownOncePerId) {
    setField("Thanks for the");
    pend();
    controller->renderOverlay();
    // The second pass draws again but must not report again: three draws in this test give two
    // "shown" events, one for each id.
    controller->renderOverlay();
    EXPECT_EQ(renderer->renders, 2);
    EXPECT_EQ(controller->lastRenderedInputFrame, renderer->frame);
    EXPECT_TRUE(controller->interceptor().hasPendingSuggestion);
    EXPECT_TRUE(tracker->running);
    EXPECT_EQ(controller->pendingAppName, "Notes");
    EXPECT_EQ(controller->pendingWindowTitle, "Draft");
    pend("s-2");
    controller->renderOverlay();
    advance(0);
    EXPECT_EQ(engine->events, (std::vector<FakeEngine::Event>{{"s-1", "shown", std::nullopt}, {"s-2", "shown", std::nullopt}}));
}

// "Thanks for th" is a beginning of the anchor, so the first pass draws nothing and asks for a
// refresh. Each runRefresh() returning true proves that another retry was queued; the third one
// gives up and drops the suggestion.
TEST_F(Render, LaggingAnchorRetriesThreeTimesThenDrops) {
    setField("Thanks for th");
    pend();
    controller->renderOverlay();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer->runRefresh()) << i;
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_EQ(renderer->renders, 0);
    EXPECT_TRUE(logged("completion anchor never settled after 3 retries — dropping"));
    // The counter goes back to zero with the drop, otherwise the next lagging suggestion would
    // start with its retries already spent.
    EXPECT_EQ(controller->staleRenderRetries, 0);
}

TEST_F(Render, LaggingAnchorThatCatchesUpDraws) {
    setField("Thanks for th");
    pend();
    controller->renderOverlay();
    // The field catches up before the first retry, so that one retry draws and the counter is
    // cleared here too.
    setField("Thanks for the");
    ASSERT_TRUE(renderer->runRefresh());
    EXPECT_EQ(renderer->renders, 1);
    EXPECT_EQ(controller->staleRenderRetries, 0);
}

// Further typing cannot turn "Thanks for that" into the anchor, so no retry is spent on it.
TEST_F(Render, DivergedAnchorDropsAtOnce) {
    setField("Thanks for that");
    pend();
    controller->renderOverlay();
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("completion anchor diverged from typed text — dropping"));
}

TEST_F(Render, ContentCheckDropsAStaleGhostButNeverAProactiveOne) {
    setField("Thanks for the");
    // The field itself still equals the anchor; the drop further down comes from this scripted
    // verdict alone. pend() leaves pendingIsProactive as it was, which is why both halves set it.
    tracker->check = {VisibilityTrackerSeam::Verdict::diverged, "Thanksforthe"};
    pend();
    controller->pendingIsProactive = true;
    controller->renderOverlay();
    EXPECT_EQ(renderer->renders, 1);
    pend();
    controller->pendingIsProactive = false;
    controller->renderOverlay();
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(logged("render gate: live text diverged from anchor at paint — dropping stale ghost"));
}

TEST_F(Render, AThreePointFieldKeepsTheSuggestionAndStartsThePoll) {
    setField("Thanks for the");
    field->setFrame({{100, 100}, {300, 3}});
    pend();
    // Set by hand so that hiding can be observed. The frame is too low to draw at, but the
    // suggestion stays valid, so it is kept and the poll goes on running.
    renderer->popupVisible = true;
    controller->renderOverlay();
    EXPECT_EQ(renderer->renders, 0);
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_EQ(controller->pendingGhost(), " quick reply");
    EXPECT_TRUE(tracker->running);
}

TEST_F(Render, NothingPendingHidesAndStopsThePoll) {
    controller->pendingFocused = fieldHandle();
    // Both flags start as true, so the test fails if the controller merely leaves them alone.
    tracker->running = true;
    renderer->popupVisible = true;
    controller->renderOverlay();
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_FALSE(tracker->running);
}

// --- Accept, alternate and discard ---

TEST_F(Render, SavedCharactersTable) {
    // The ghost " there" has 6 characters and the replacement "the" has 3, which gives 9. The 2
    // characters being replaced do not change the sum.
    controller->pendingCompletion = result(" there", "Hi there");
    controller->pendingCompletion.replaceSuffixLen = 2;
    controller->pendingCompletion.replacement = "the";
    controller->pendingFinalText = "Hi there";
    EXPECT_EQ(controller->pendingSavedCharacters("completion"), 9);

    // Nothing to count in the completion itself: the minimal edits of the caret paragraph.
    controller->pendingCompletion = CompletionResult::empty();
    // With an empty ghost the count falls back to comparing texts. For a completion that is the
    // last paragraph, "Thanks for teh help"; for a correction "Dear Sam," is compared as well, so
    // the number differs.
    controller->pendingOriginalText = "Dear Sam,\nThanks for teh help";
    controller->pendingFinalText = "Thanks for the help";
    const auto paragraphCount = marlow::insertion::savedEditCharacters("Thanks for teh help", "Thanks for the help");
    EXPECT_EQ(controller->pendingSavedCharacters("completion"), paragraphCount);
    EXPECT_NE(controller->pendingSavedCharacters("correction"), paragraphCount) << "other types compare the whole text";

    // One suggestion counts for at most 20,000 characters, however long its text is.
    controller->pendingFinalText = std::string(25000, 'x');
    EXPECT_EQ(controller->pendingSavedCharacters("proactive"), 20000);
}

TEST_F(Render, AcceptReportsOnlyTextReallyWritten) {
    setField("Thanks for the");
    pend();
    controller->pendingRequestType = "completion";
    // With defer set, the dispatch accepts the insertion but holds its outcome until pending() is
    // called. A true result from the accept call therefore means that insertion began, not that
    // text was written.
    dispatch->defer = true;
    EXPECT_TRUE(controller->acceptPendingSuggestionFromTab());
    advance(0);
    EXPECT_TRUE(engine->accepted.empty()) << "not before insertion says what happened";
    dispatch->pending(ApplyOutcome::notWritten);
    advance(0);
    EXPECT_TRUE(engine->accepted.empty()) << "the insertion bailed: nothing is reported";

    // A second accept is possible because the failed insertion left the suggestion pending. Its 12
    // saved characters are the length of " quick reply".
    EXPECT_TRUE(controller->acceptPendingSuggestionFromTab());
    dispatch->pending(ApplyOutcome::written);
    advance(0);
    EXPECT_EQ(engine->accepted, (std::vector<FakeEngine::Accepted>{{"completion", 12, "s-1"}}));

    // When the dispatch refuses to start, the accept call itself returns false.
    dispatch->starts = false;
    EXPECT_FALSE(controller->acceptPendingSuggestionFromTab());
    controller->pendingRequestType.clear();
    dispatch->starts = true;
    dispatch->defer = false;
    EXPECT_TRUE(controller->acceptPendingSuggestionFromTab());
    advance(0);
    EXPECT_EQ(engine->accepted.size(), 1u) << "an empty request type is applied but not reported";
}

TEST_F(Render, AlternateThatIsNotWrittenRestoresBothVariants) {
    pend();
    controller->pendingCompletion.alternateGhost = " fast answer";
    controller->pendingCompletion.alternateFinalText = "Thanks for the fast answer";
    controller->pendingRequestType = "proactive";
    // The alternate is swapped into the pending fields before insertion runs, so a refused
    // insertion has to put back both the completion and the final text. This copy is what the
    // result is compared with.
    const auto before = controller->pendingCompletion;
    dispatch->starts = false;
    EXPECT_FALSE(controller->applyAlternateVariant());
    EXPECT_EQ(dispatch->ghostSeen, " fast answer") << "insertion saw the alternate in place";
    EXPECT_EQ(controller->pendingCompletion, before);
    EXPECT_EQ(controller->pendingFinalText, "Thanks for the quick reply");

    dispatch->starts = true;
    EXPECT_TRUE(controller->applyAlternateVariant());
    advance(0);
    EXPECT_EQ(engine->accepted.size(), 1u);
    // A proactive suggestion counts its whole final text: "Thanks for the fast answer" has 26
    // characters, whereas a completion would count its ghost.
    EXPECT_EQ(engine->accepted[0].saved, 26);

    controller->pendingCompletion.alternateGhost.clear();
    EXPECT_FALSE(controller->applyAlternateVariant()) << "no alternate: nothing changes";
}

TEST_F(Render, DiscardsAreReportedOnceAndTheMemoryIsBounded) {
    controller->recordDiscard("a", "dismissed");
    controller->recordDiscard("a", "dismissed");
    // Without an id there is nothing to report or remember, so of these three calls one event
    // remains.
    controller->recordDiscard(std::nullopt, "dismissed");
    advance(0);
    EXPECT_EQ(engine->events.size(), 1u);
    // "a" and the ids 1 to 127 fill the memory to 128 entries. Repeating "a" at that point still
    // adds nothing.
    for (int i = 1; i < 128; ++i) controller->recordDiscard("id-" + std::to_string(i), "client_rejected");
    EXPECT_EQ(controller->discardedSuggestionIds().size(), 128u);
    controller->recordDiscard("a", "dismissed");
    advance(0);
    EXPECT_EQ(engine->events.size(), 128u);
    // One id more than 128 empties the memory and leaves just the new one. "a" is then unknown
    // again, so the events go from 128 to 130: one for "id-129" and one for "a".
    controller->recordDiscard("id-129", "client_rejected");
    EXPECT_EQ(controller->discardedSuggestionIds(), (std::set<std::string>{"id-129"}));
    controller->recordDiscard("a", "dismissed");
    advance(0);
    EXPECT_EQ(engine->events.size(), 130u) << "an identifier reported before the reset is reported again";
}

TEST_F(Render, EscapeDismissesWithTheDiscardReport) {
    auto c = controller;
    c->start();
    setField("Thanks for the");
    pend();
    // renderOverlay() is not called here, so the flag that makes the interceptor look at Escape is
    // set by hand.
    c->interceptor().hasPendingSuggestion = true;
    world.userKey(KeyCode::escape);
    advance(0);
    EXPECT_EQ(c->pendingGhost(), "");
    EXPECT_EQ(engine->events, (std::vector<FakeEngine::Event>{{"s-1", "discarded", std::string("dismissed")}}));
}

// --- The whole road on the simulated desktop ---

TEST_F(Render, RunOnceFiresDrawsAndAHeldTabReachesTheDispatch) {
    auto c = controller;
    c->start();
    setField("Thanks for the");
    bool done = false;
    c->runOnce(3, [&] { done = true; });
    ASSERT_EQ(completion->fires, 1);
    advance(0.5);
    completion->deliver(fieldHandle(), "Thanks for the", result(" quick reply", "Thanks for the quick reply", "s-9"));
    EXPECT_EQ(renderer->renders, 1);
    advance(0.1);
    EXPECT_TRUE(done);
    EXPECT_EQ(c->pendingGhost(), " quick reply");
    // A suggestion with an empty request type would be inserted without a report, and the last
    // check needs the report.
    c->pendingRequestType = "completion";

    world.userKey(KeyCode::tab);
    // The Tab has to be held for 0.4 seconds: nothing is dispatched at 0.39, and the next
    // hundredth brings the one call.
    advance(0.39);
    EXPECT_EQ(dispatch->calls, 0);
    advance(0.01);
    EXPECT_EQ(dispatch->calls, 1);
    EXPECT_EQ(dispatch->ghostSeen, " quick reply");
    advance(0);
    EXPECT_EQ(engine->accepted, (std::vector<FakeEngine::Accepted>{{"completion", 12, "s-9"}}));
    // The key-down must not reach the application, or the field would get a tab character besides
    // the suggestion.
    for (const auto& d : world.deliveredEvents()) {
        EXPECT_FALSE(d.event.keyCode == KeyCode::tab && d.event.type == InputEventType::keyDown) << "the Tab was used";
    }
}

}  // namespace

namespace {

TEST_F(Render, AKeyReportedByTheTapIsNotHandledAgainFromTheMonitor) {
    auto c = controller;
    c->start();
    setField("Thanks for the");
    pend();
    c->interceptor().hasPendingSuggestion = true;
    // Cancels of the correction serve as the count of handled keystrokes; the difference is taken
    // because starting and planting may already have added some.
    const int before = correction->cancels;
    world.userType("x");
    EXPECT_EQ(correction->cancels - before, 1) << "one handling for the tap's report and the monitor's copy";
    // The monitor's copy has to use up this mark. If it stayed set, the next real key would be
    // skipped.
    EXPECT_FALSE(c->interceptor().keystrokePreProcessed);
    c->interceptor().hasPendingSuggestion = false;
    world.userType("y");
    EXPECT_EQ(correction->cancels - before, 2) << "without a suggestion the monitor's copy is the one handled";
}

}  // namespace

namespace {

TEST_F(Render, ClosingThePopupCountsAsIgnoredAndClearsEverything) {
    setField("Thanks for the");
    pend();
    controller->renderOverlay();
    ASSERT_TRUE(renderer->popupVisible);
    renderer->onClose();
    EXPECT_EQ(controller->suppression().consecutiveIgnored, 1);
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_FALSE(controller->pendingFocused);
    EXPECT_FALSE(tracker->running);

    // Set by hand again: focus in the editor has to stop a running poll, and leaving the editor
    // must not start it without a session.
    tracker->running = true;
    renderer->onEditorFocusChanged(true);
    EXPECT_FALSE(tracker->running);
    renderer->onEditorFocusChanged(false);
    EXPECT_FALSE(tracker->running) << "no rephrase session: the poll stays stopped";
}

}  // namespace

}  // namespace render_and_accept_tests
