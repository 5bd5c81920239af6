// Keys reaching the controller: typing through a ghost, deletions, keys that drop it, line breaks,
// the Tab-hold decision and the live-read probe.
#include "TypingTestSupport.hpp"

namespace controller_test {
namespace {

namespace KeyCode = platform::KeyCode;

// The field starts with "Hello ", and a ghost shown without a second argument has that as its
// original text.
struct Keystrokes : TypingTest {
    void SetUp() override {
        TypingTest::SetUp();
        build();
        setField("Hello ");
    }
};

TEST_F(Keystrokes, TypingTheGhostsNextCharacterShrinksItAndRearmsOnlyTheCorrectionTimer) {
    showGhost("llo world", "He");
    // The typed "l" moves from the front of the ghost to the end of the anchor and of the original
    // text: "He" + "llo world" becomes "Hel" + "lo world". The joined text stays the same, so the
    // ghost can remain and no new completion is needed.
    controller->handleKeystroke(key(37, "l"));
    EXPECT_EQ(controller->pendingGhost(), "lo world");
    EXPECT_EQ(controller->pendingAnchorText, "Hel");
    EXPECT_EQ(controller->pendingOriginalText, "Hel");
    EXPECT_TRUE(renderer->runRefresh());
    EXPECT_TRUE(completion->ghostActive());
    EXPECT_FALSE(controller->completionIdleArmed());
    EXPECT_TRUE(controller->correctionIdleArmed());
    // The pre-empt delay applies while the completion is pending.
    advance(1.99);
    EXPECT_TRUE(controller->correctionIdleArmed());
    // The correction timer runs for 2 s here. It is still armed at 1.99 s and has fired by 2.01 s,
    // but it does no check because the ghost is still showing.
    advance(0.02);
    EXPECT_TRUE(logged("correction idle: skipped — pending completion visible"));
}

TEST_F(Keystrokes, TypedCharactersMatchTheGhostWithoutCaseOrAccents) {
    showGhost("élan", "An ");
    // "E" matches "é" once case and accent are ignored. The ghost loses its first character, and
    // the key does not count as ignoring the suggestion.
    controller->handleInterceptedChar(key(14, "E"));
    EXPECT_EQ(controller->pendingGhost(), "lan");
    EXPECT_EQ(controller->suppression().consecutiveIgnored, 0);
}

TEST_F(Keystrokes, SpacesConsumeALeadingSpaceOrDropTheGhostAsIgnored) {
    struct Case {
        std::string ghost;
        std::string expected;
        std::int64_t ignored;
    };
    // In the first case the typed space is the ghost's own first character, so "world" remains. In
    // the second the ghost starts with "w", so the space contradicts it: the whole ghost goes and
    // the ignored count rises to 1.
    for (const Case& c : {Case{" world", "world", 0}, Case{"world", "", 1}}) {
        SCOPED_TRACE(c.ghost);
        // Both cases share one controller, so the count of the case before must not carry over.
        controller->suppression().consecutiveIgnored = 0;
        showGhost(c.ghost);
        controller->handleKeystroke(key(KeyCode::space, " "));
        EXPECT_EQ(controller->pendingGhost(), c.expected);
        EXPECT_EQ(controller->suppression().consecutiveIgnored, c.ignored);
        EXPECT_EQ(controller->interceptor().hasPendingSuggestion, !c.expected.empty());
    }
}

TEST_F(Keystrokes, TypingTheWholeGhostHidesItResetsSuppressionAndRearmsBothTimers) {
    showGhost("a");
    // Both values start out set so that the reset is visible. Typing a ghost to its end clears
    // them, just as ignoring one raises the count.
    controller->suppression().consecutiveIgnored = 2;
    controller->suppression().paragraphSuppressed = true;
    const int hides = renderer->hides;
    controller->handleKeystroke(key(KeyCode::a, "a"));
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_GT(renderer->hides, hides);
    EXPECT_FALSE(controller->interceptor().hasPendingSuggestion);
    EXPECT_FALSE(tracker->running);
    EXPECT_EQ(controller->suppression().consecutiveIgnored, 0);
    EXPECT_FALSE(controller->suppression().paragraphSuppressed);
    EXPECT_FALSE(completion->ghostActive());
    EXPECT_TRUE(controller->completionIdleArmed());
    EXPECT_TRUE(controller->correctionIdleArmed());
    // Nothing pending any more: both wait the typing-quiet time.
    advance(0.69);
    EXPECT_EQ(completion->fires, 0);
    EXPECT_FALSE(logged("correction idle:"));
    // Both timers come due at 0.7 s. At 0.69 s neither has fired; by 0.71 s the completion has
    // started, and the correction timer finds it in flight and waits. The log line depends on the
    // completion going first.
    advance(0.02);
    EXPECT_EQ(completion->fires, 1);
    EXPECT_TRUE(logged("correction idle: waiting — completion in flight"));
}

TEST_F(Keystrokes, BackspacePutsTheDeletedCharacterBackInFrontOfTheGhost) {
    showGhost("orld", "Hello w");
    // This is the reverse of typing through the ghost: "Hello w" + "orld" becomes "Hello " +
    // "world". The suggestion still fits, so just the correction timer is armed again.
    controller->handleInterceptedBackspace();
    EXPECT_EQ(controller->pendingGhost(), "world");
    EXPECT_EQ(controller->pendingOriginalText, "Hello ");
    EXPECT_EQ(controller->pendingAnchorText, "Hello ");
    EXPECT_TRUE(renderer->runRefresh());
    EXPECT_FALSE(controller->completionIdleArmed());
    EXPECT_TRUE(controller->correctionIdleArmed());
}

TEST_F(Keystrokes, BackspaceWithNothingTypedDropsTheSuggestion) {
    // With an empty original text there is no character to hand back to the ghost, so the
    // suggestion is dropped and the completion timer is armed for a new one.
    showGhost("world", "");
    controller->handleKeystroke(key(KeyCode::deleteBackward));
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_FALSE(controller->interceptor().hasPendingSuggestion);
    EXPECT_TRUE(controller->completionIdleArmed());
}

TEST_F(Keystrokes, AnArrowKeyDropsTheGhostAsIgnoredAndArmsNoTimer) {
    showGhost("world");
    // An arrow key moves the caret without changing the text. The ghost no longer belongs where
    // the caret is, but there is nothing new to complete or correct, so both timers stay off.
    controller->handleKeystroke(key(KeyCode::leftArrow));
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_EQ(controller->suppression().consecutiveIgnored, 1);
    EXPECT_TRUE(renderer->runRefresh());
    EXPECT_FALSE(controller->completionIdleArmed());
    EXPECT_FALSE(controller->correctionIdleArmed());
}

TEST_F(Keystrokes, ReturnOverACorrectionPopupHidesItAndHoldsCorrectionsBack) {
    // The popup state is put together by hand: an issue on the three characters of "teh", with no
    // ghost text. The interceptor flag must be set as well, since the test checks that Return
    // clears it.
    controller->pendingFocused = fieldHandle();
    controller->pendingIssues = {WritingIssue{"teh", "the", "spelling", platform::Range{0, 3}}};
    controller->interceptor().hasPendingSuggestion = true;
    renderer->popupVisible = true;
    const auto before = env.clock().now();
    controller->handleKeystroke(key(KeyCode::returnKey, "\n"));
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_FALSE(controller->interceptor().hasPendingSuggestion);
    // The hold-back ends 1.6 s after the key. The small tolerance absorbs floating-point rounding.
    EXPECT_NEAR(secondsSince(before, controller->newlineMovedCaretUntil), 1.6, 1e-6);
}

TEST_F(Keystrokes, TabThroughTheMonitorChangesNothingAfterTheCommonStart) {
    showGhost("world");
    // Time moves on first, so that the keystroke time checked below can only come from this Tab
    // and not from the set-up.
    advance(1);
    controller->handleKeystroke(key(KeyCode::tab, "\t"));
    EXPECT_EQ(controller->lastKeystrokeAt, env.clock().monotonicNow());
    EXPECT_EQ(controller->pendingGhost(), "world");
    EXPECT_EQ(controller->pendingOriginalText, "Hello ");
    EXPECT_FALSE(controller->completionIdleArmed());
    EXPECT_FALSE(controller->correctionIdleArmed());
}

TEST_F(Keystrokes, AKeyReportedByTheTapAndSeenByTheMonitorIsHandledOnce) {
    controller->start();
    showGhost("llo world", "He");
    // One key press reaches the controller twice, through the tap and through the monitor. The
    // tap's pass marks it as pre-processed, and the mark is gone again at the end. Without it the
    // second pass would match the next "l" too and leave "o world".
    world.userKey(37, 0, "l");
    EXPECT_EQ(controller->pendingGhost(), "lo world");
    EXPECT_EQ(controller->pendingOriginalText, "Hel");
    EXPECT_FALSE(controller->interceptor().keystrokePreProcessed);
}

// ---------------------------------------------------------------------------------------------
// Tab hold

TEST_F(Keystrokes, TabIsHeldForTwelveRephrasableCharactersNotEleven) {
    // "Hello world" has 11 characters and the "!" makes 12, the smallest count that holds the Tab.
    // Spaces at both ends do not count: the last text is 17 characters long but still 11 without
    // them.
    setField("Hello world");
    EXPECT_FALSE(controller->tabHoldWarranted());
    setField("Hello world!");
    EXPECT_TRUE(controller->tabHoldWarranted());
    setField("   Hello world   ");
    EXPECT_FALSE(controller->tabHoldWarranted());
}

TEST_F(Keystrokes, TabIsHeldWithoutACountAndForAnEmptyReadTheUserTypedInto) {
    // No proactive replies here: an empty composer could otherwise ask for one and hold the Tab.
    gateFlags().enabled.erase(AssistFeature::proactive);
    setField("Hi");
    auto canvas = marlow::profiles::AppBehaviorProfile();
    // Two characters are far below the limit of 12, so the hold can only come from this profile
    // setting, which makes the count irrelevant.
    canvas.apply.docsParagraphHTMLPaste = true;
    hidingReader->profileValue = canvas;
    EXPECT_TRUE(controller->tabHoldWarranted());
    hidingReader->profileValue.reset();

    hidingReader->hideValue = true;
    EXPECT_FALSE(controller->tabHoldWarranted());
    // An empty read alone does not hold the Tab. It takes both the flag and an owner equal to the
    // focused field, because the flag by itself does not tell where the user typed.
    controller->interceptor().userEnteredText = true;
    controller->userEntryOwner = fieldHandle();
    EXPECT_TRUE(controller->tabHoldWarranted());
    // Typed elsewhere: the entry is forgotten at the next ask.
    auto other = window->addChild(platform::sim::SimElement::make("AXTextField"));
    controller->userEntryOwner = world.handle(other);
    // Asking has a side effect: when the owner is another field, the call clears both the flag and
    // the owner.
    EXPECT_FALSE(controller->tabHoldWarranted());
    EXPECT_FALSE(controller->interceptor().userEnteredText);
    EXPECT_FALSE(controller->userEntryOwner.has_value());
}

TEST(TabHoldPolicyTest, DeniedSignInAndPausedSurfacesNeverHoldUnlessSomethingIsPending) {
    using marlow::controller::TabHoldPolicy::shouldHold;
    marlow::profiles::AppAllowlistConfig allowlist = marlow::gating::GatingPolicy::defaultPolicy().allowlist;
    allowlist.deniedBundleIDs.insert("com.example.Denied");
    allowlist.signInHostLabels.insert("login");
    marlow::gating::PauseState pause;
    pause.apps.emplace("com.example.Paused", marlow::gating::PauseUntil::indefinite());
    const platform::WallTime now{};
    auto signalsOf = [](std::string role, std::optional<std::string> subrole = std::nullopt) {
        FieldSignals s;
        s.role = std::move(role);
        s.subrole = std::move(subrole);
        return s;
    };
    const FieldSignals field = signalsOf("AXTextArea");
    // Twelve is just enough for a hold, so in the cases below the refusal comes from the surface
    // and not from the length of the text.
    auto twelve = [] { return std::optional<std::int64_t>(12); };
    auto yes = [] { return true; };
    struct Case {
        const char* name;
        std::optional<std::string> bundleID;
        std::optional<std::string> host;
    };
    // Each surface is refused for its own reason: the bundle ID, the first label of the host
    // "login.example.com", or the pause. A pending suggestion, given by the first argument, or a
    // last argument that answers true overrides each of them.
    for (const Case& c : {Case{"denied", "com.example.Denied", std::nullopt}, Case{"sign-in", "com.example.Browser", "login.example.com"},
                          Case{"paused", "com.example.Paused", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(shouldHold(false, c.bundleID, c.host, allowlist, pause, now, field, twelve, false, nullptr));
        EXPECT_TRUE(shouldHold(true, c.bundleID, c.host, allowlist, pause, now, field, twelve, false, nullptr));
        EXPECT_TRUE(shouldHold(false, c.bundleID, c.host, allowlist, pause, now, field, twelve, false, yes));
    }
    // This call is the baseline that holds. The refusals after it change one argument each: no
    // field signals, a secure text field, or a count of zero.
    EXPECT_TRUE(shouldHold(false, "com.example.Notes", std::nullopt, allowlist, pause, now, field, twelve, false, nullptr));
    EXPECT_FALSE(shouldHold(false, "com.example.Notes", std::nullopt, allowlist, pause, now, std::nullopt, twelve, false, nullptr));
    EXPECT_FALSE(shouldHold(false, "com.example.Notes", std::nullopt, allowlist, pause, now,
                            signalsOf("AXTextField", "AXSecureTextField"), twelve, false, nullptr));
    auto zero = [] { return std::optional<std::int64_t>(0); };
    EXPECT_FALSE(shouldHold(false, "com.example.Notes", std::nullopt, allowlist, pause, now, field, zero, false, nullptr));
    // The count is still zero, but the argument after it is now true and makes up for that, as
    // typed text does for an empty read in the controller.
    EXPECT_TRUE(shouldHold(false, "com.example.Notes", std::nullopt, allowlist, pause, now, field, zero, true, nullptr));
}

TEST_F(Keystrokes, ThePausedEditorHoldsNoTabForALongParagraph) {
    // At 25 characters the text is well over the limit, so the pause alone refuses the hold. A
    // pending suggestion still gets the Tab afterwards.
    setField("Hello world, how are you?");
    policyGate->policyValue.pause.apps.emplace("com.example.Notes", marlow::gating::PauseUntil::indefinite());
    EXPECT_FALSE(controller->tabHoldWarranted());
    controller->interceptor().hasPendingSuggestion = true;
    EXPECT_TRUE(controller->tabHoldWarranted());
}

// ---------------------------------------------------------------------------------------------
// The live-read probe: attempts after 0, 0.1 and 0.3 s

struct LiveReadProbe : TypingTest {
    void SetUp() override {
        TypingTest::SetUp();
        build(true);
        setField("");
        // The field reads as empty although the user is marked as having typed. This is the
        // conflict the probe has to settle.
        controller->interceptor().userEnteredText = true;
    }
    // Text shows up in the field after `delay`; answers when the read was proven live.
    std::optional<double> provenAfter(double delay) {
        controller->startLiveReadProbe();
        EXPECT_EQ(controller->userEntryOwner, fieldHandle());
        std::optional<double> proven;
        // Fifty steps of 0.01 s cover 0.5 s, which is past the last attempt at 0.3 s.
        for (int step = 1; step <= 50; ++step) {
            // The text is set before time moves, so an attempt due in this step already sees it.
            // The comparison needs a tolerance because multiples of 0.01 are not exact in binary.
            if (std::abs(step * 0.01 - delay) < 1e-9) setField("typed text");
            advance(0.01);
            // The first step that shows the proof is kept; later steps must not overwrite it.
            if (!proven && controller->axReadProvenLive) proven = step * 0.01;
        }
        return proven;
    }
};

TEST_F(LiveReadProbe, TheFirstAttemptReadsAtOnce) {
    setField("typed text");
    controller->startLiveReadProbe();
    advance(0);
    EXPECT_TRUE(controller->axReadProvenLive);
    // Once the field can be read, its real content counts, and the note that the user typed
    // something no longer answers for it.
    EXPECT_FALSE(controller->userEnteredTextInFocusedField(fieldHandle()));
}

TEST_F(LiveReadProbe, LaterAttemptsFollowAfterATenthAndTwoMoreTenths) {
    // Text that appears at 0.05 s misses the attempt at 0 and is found at 0.1 s. Below, text from
    // 0.25 s misses the first two and is found at 0.3 s. The tolerance allows one step of 0.01 s,
    // and -1 makes the check fail if nothing was proven.
    EXPECT_NEAR(provenAfter(0.05).value_or(-1), 0.1, 0.011);
    // The proof and the text are cleared so that the second probe starts from the same state as
    // the first.
    controller->axReadProvenLive = false;
    setField("");
    hidingReader->draftReads = 0;
    EXPECT_NEAR(provenAfter(0.25).value_or(-1), 0.3, 0.011);
}

TEST_F(LiveReadProbe, ThreeFailedAttemptsLeaveTheFieldUnproven) {
    // Text at 0.35 s comes after the last attempt. The read count of three shows that the probe
    // gives up instead of trying on.
    EXPECT_FALSE(provenAfter(0.35).has_value());
    EXPECT_EQ(hidingReader->draftReads, 3);
    EXPECT_TRUE(controller->userEnteredTextInFocusedField(fieldHandle()));
}

TEST_F(LiveReadProbe, APausedApplicationIsNotProbed) {
    policyGate->policyValue.pause.apps.emplace("com.example.Notes", marlow::gating::PauseUntil::indefinite());
    // The text is there from the start, so without the pause the first attempt would succeed. Zero
    // reads show that the field was not even looked at.
    setField("typed text");
    controller->startLiveReadProbe();
    advance(0.5);
    EXPECT_FALSE(controller->axReadProvenLive);
    EXPECT_EQ(hidingReader->draftReads, 0);
}

}  // namespace
}  // namespace controller_test
