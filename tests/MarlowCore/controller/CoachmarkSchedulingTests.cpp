// When the rephrase hint is shown: after a second's pause at the end of a long enough paragraph,
// with the overlay's policy keeping its counters in in-memory user defaults.
#include "TypingTestSupport.hpp"

namespace controller_test {
namespace {

namespace KeyCode = platform::KeyCode;

// The field holds exactly twelve characters with completion and correction switched off, so each
// test starts from a state in which only the hint's own conditions decide.
struct Coachmark : TypingTest {
    void SetUp() override {
        TypingTest::SetUp();
        build();
        // Only the hint: no completion or correction requests on the way.
        gateFlags().enabled.clear();
        setField("Hello world!");
    }
    // Moves the last keystroke five seconds into the past instead of advancing the clock. The idle
    // check then passes without running a timer, which suits a direct call of
    // maybeShowRephraseCoachmark().
    void pause() { controller->lastKeystrokeAt = env.clock().monotonicNow() - std::chrono::seconds(5); }
};

TEST_F(Coachmark, ShownAfterASecondsPauseAtTheEndOfATwelveCharacterParagraph) {
    controller->handleKeystroke(key(KeyCode::a, "!"));
    EXPECT_TRUE(controller->coachmarkIdleArmed());
    // 0.99 s and then 1.01 s after the key lie on either side of the one-second wait.
    advance(0.99);
    EXPECT_EQ(overlay->shows, 0);
    advance(0.02);
    EXPECT_EQ(overlay->shows, 1);
    EXPECT_TRUE(logged("coachmark shown at end of 12-char paragraph"));
    EXPECT_EQ(coachmark->impressions(), 1);
    EXPECT_EQ(overlay->lastInputFrame, (platform::Rect{{100, 100}, {300, 40}}));
    // The next key takes it down.
    const int hides = renderer->coachmarkHides;
    controller->handleKeystroke(key(KeyCode::a, "a"));
    EXPECT_GT(renderer->coachmarkHides, hides);
}

TEST_F(Coachmark, AKeystrokeWithinTheIdleSecondStartsTheWaitAgain) {
    controller->handleKeystroke(key(KeyCode::a, "!"));
    advance(0.6);
    controller->handleKeystroke(key(KeyCode::a, "!"));
    // By now 1.2 s have passed since the first key but only 0.6 s since the second. A timer left
    // from the first key would already have shown the hint; the restarted one needs the further
    // 0.41 s.
    advance(0.6);
    EXPECT_EQ(overlay->shows, 0);
    advance(0.41);
    EXPECT_EQ(overlay->shows, 1);
}

TEST_F(Coachmark, EachUnmetConditionSkipsWithItsLine) {
    struct Case {
        const char* name;
        std::function<void(Coachmark&)> arrange;
        const char* line;
    };
    // Each row breaks one condition of a state that would otherwise pass. The first row sets a
    // last-shown time 299 s ago with both counters at zero, so the time alone must close the gate.
    const std::vector<Case> cases = {
        {"shown recently",
         [](Coachmark& t) { t.coachmark->set(0, 0, std::chrono::duration<double>(t.env.clock().now().time_since_epoch()).count() - 299); },
         "coachmark skip: gate (accepted=0 impressions=0)"},
        {"ghost on screen", [](Coachmark& t) { t.showGhost(" there"); }, "coachmark skip: a suggestion is on screen"},
        {"popup visible", [](Coachmark& t) { t.renderer->popupVisible = true; }, "coachmark skip: a suggestion is on screen"},
        {"not idle", [](Coachmark& t) { t.controller->lastKeystrokeAt = t.env.clock().monotonicNow() - std::chrono::milliseconds(900); },
         "coachmark skip: not idle yet"},
        {"no focus",
         [](Coachmark& t) {
             t.app->focus(nullptr);
         },
         "coachmark skip: no focused element"},
        {"secure field", [](Coachmark& t) { t.field->setSubrole("AXSecureTextField"); }, "coachmark skip: field not suggestible"},
        {"placeholder",
         [](Coachmark& t) {
             t.setField("");
             t.field->set("AXPlaceholderValue", std::string("Write a message"));
         },
         "coachmark skip: field empty (placeholder)"},
        {"caret inside", [](Coachmark& t) { t.field->setSelection({5, 0}); }, "coachmark skip: caret not at end of text"},
        {"short", [](Coachmark& t) { t.setField("Hello world"); }, "coachmark skip: paragraph too short (11 chars)"},
        {"no anchor", [](Coachmark& t) { t.overlay->anchor.reset(); }, "coachmark skip: no usable anchor to place it"},
        {"does not fit", [](Coachmark& t) { t.overlay->fits = false; }, "coachmark skip: no usable anchor to place it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything an earlier row may have changed is put back here, before arrange() runs.
        // pause() comes before arrange() too, because the "not idle" row writes its own keystroke
        // time over it.
        controller->hideAndClear();
        renderer->popupVisible = false;
        overlay->anchor = platform::Rect{{380, 110}, {2, 16}};
        overlay->fits = true;
        coachmark->set(0, 0);
        field->remove("AXSubrole");
        field->remove("AXPlaceholderValue");
        app->focus(field);
        setField("Hello world!");
        pause();
        c.arrange(*this);
        // Two pairs of rows expect the same line, so only the increase during this call shows that
        // the row produced it.
        const int before = countLogged(c.line);
        controller->maybeShowRephraseCoachmark();
        EXPECT_EQ(countLogged(c.line), before + 1);
        EXPECT_EQ(coachmark->impressions(), 0);
    }
}

TEST_F(Coachmark, RetiredAfterTenImpressionsOrFiveAcceptedRephrases) {
    struct Case {
        std::int64_t impressions, accepted;
        bool armed;
    };
    for (const Case& c : {Case{9, 4, true}, Case{10, 0, false}, Case{0, 5, false}}) {
        SCOPED_TRACE(std::to_string(c.impressions) + "/" + std::to_string(c.accepted));
        // set() takes the accepted count first, while Case lists impressions first. The row 9/4
        // sits just below both limits and still arms; either limit alone then retires the hint.
        coachmark->set(c.accepted, c.impressions);
        controller->handleKeystroke(key(KeyCode::a, "!"));
        // The first row leaves a wait armed, so the keys of the later rows must also end it, not
        // merely fail to start one.
        EXPECT_EQ(controller->coachmarkIdleArmed(), c.armed);
    }
}

TEST_F(Coachmark, AcceptingARephraseCountsTowardsRetirement) {
    controller->pendingFocused = fieldHandle();
    controller->pendingCompletion = result("Hi world!", "Hi world!");
    controller->pendingFinalText = "Hi world!";
    controller->pendingOriginalText = "Hello world!";
    controller->pendingRequestType = "rephrase";
    controller->handleKeystroke(key(KeyCode::a, "!"));
    // The completion and its type are set again after the key, so that the acceptance finds a
    // rephrase whatever the keystroke did to the pending state.
    controller->pendingCompletion = result("Hi world!", "Hi world!");
    controller->pendingRequestType = "rephrase";
    EXPECT_TRUE(controller->acceptPendingSuggestionFromTab());
    EXPECT_EQ(coachmark->acceptedCount(), 1);
    EXPECT_FALSE(controller->coachmarkIdleArmed());
}

}  // namespace
}  // namespace controller_test
