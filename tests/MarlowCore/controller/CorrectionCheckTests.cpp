// The correction idle timer (when it fires, and its waits while a completion is in flight) and the
// check's drop rules on fields of the simulated editor.
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"
#include "TypingTestSupport.hpp"

namespace controller_test {
namespace {

namespace KeyCode = platform::KeyCode;

// Fixture whose controller is already built when a test starts. Tests either call
// runCorrectionCheck directly on a field prepared by typed(), or send a key and move the virtual
// clock to let the timer call it.
struct CorrectionCheck : TypingTest {
    void SetUp() override {
        TypingTest::SetUp();
        build();
    }
    // The user typed `text`, `ago` seconds before now, and the caret sits at `caret` (end when absent).
    void typed(const std::string& text, double ago = 5, std::optional<std::int64_t> caret = std::nullopt) {
        field->setText(text);
        // Set after the text, since the caret must lie within it. Offsets are UTF-16 units, so an
        // emoji outside the basic plane moves the default end caret by two.
        field->setSelection({caret.value_or(static_cast<std::int64_t>(platform::Text::utf16Length(text))), 0});
        // Backdating the last key stands in for waiting. The default of 5 seconds is well past the
        // idle delay, so a check run directly is not put off for having come too soon.
        controller->lastKeystrokeAt = env.clock().monotonicNow() - std::chrono::duration_cast<platform::MonoTime::duration>(platform::Seconds(ago));
    }
    // Analyses pile up in the recording pipeline, so a test that runs several checks has to clear
    // the list in between or an earlier analysis would satisfy this.
    bool analysed() const { return !corrections->analyses.empty(); }
};

TEST_F(CorrectionCheck, TheTimerWaitsThePreemptDelayWhileAGhostShowsElseTheTypingQuietTime) {
    setField("Hello ");
    // No completion requests: their in-flight wait would hold the correction timer back.
    gateFlags().enabled.erase(AssistFeature::completion);
    struct Case {
        bool ghost;
        double delay;
    };
    for (const Case& c : {Case{true, 2.0}, Case{false, 0.7}}) {
        SCOPED_TRACE(c.delay);
        if (c.ghost) showGhost(" world there");
        // The space is the first character of the ghost shown above, so this key agrees with the
        // suggestion rather than contradicting it.
        controller->handleKeystroke(key(KeyCode::a, c.ghost ? " " : "a"));
        // The two steps bracket the delay from both sides: still armed at 1.99 or 0.69 seconds,
        // fired by 2.01 or 0.71.
        advance(c.delay - 0.01);
        EXPECT_TRUE(controller->correctionIdleArmed());
        advance(0.02);
        EXPECT_FALSE(controller->correctionIdleArmed());
        // Removes the ghost and pending state so that the case without a ghost does not inherit
        // the longer delay.
        controller->hideAndClear();
    }
}

TEST_F(CorrectionCheck, WhileACompletionIsInFlightTheTimerRetriesUntilTheIdleDelayThenCancelsIt) {
    setField("Hello there.");
    completion->inFlightFlag = true;
    controller->handleKeystroke(key(KeyCode::a, "."));
    // Taken after the keystroke, so that stops made while handling it do not pass for the
    // cancellation expected later.
    const int stopsBefore = completion->stops;
    advance(0.71);
    EXPECT_EQ(countLogged("correction idle: waiting — completion in flight"), 1);
    // The timer first fires at 0.7 seconds and finds the completion busy; by 0.91 it has tried
    // again and logged a second wait. By 1.11 the idle delay is over, so there is no third wait:
    // the completion is stopped and the paragraph analysed.
    advance(0.2);
    EXPECT_EQ(countLogged("correction idle: waiting — completion in flight"), 2);
    EXPECT_FALSE(analysed());
    advance(0.2);
    EXPECT_EQ(countLogged("correction idle: waiting — completion in flight"), 2);
    EXPECT_TRUE(logged("correction check: cancelling stale completion to run correction"));
    EXPECT_GT(completion->stops, stopsBefore);
    ASSERT_TRUE(analysed());
    EXPECT_EQ(corrections->analyses.back().text, "Hello there.");
}

TEST_F(CorrectionCheck, AnalysisPutsUpTheLoadingPlaceholderAndSendsTheUntrimmedParagraph) {
    gateFlags().contextNeeded = false;
    typed("First line\n  Teh cat sat.");
    controller->runCorrectionCheck(false);
    ASSERT_TRUE(analysed());
    // The paragraph starts after the line break and keeps its two leading spaces. The first line
    // is not sent.
    EXPECT_EQ(corrections->analyses.back().text, "  Teh cat sat.");
    EXPECT_EQ(corrections->analyses.back().context, "");
    EXPECT_EQ(controller->pendingGhost(), " Thinking");
    // The placeholder counts as a pending suggestion for the key interceptor, although no
    // correction has arrived yet.
    EXPECT_TRUE(controller->interceptor().hasPendingSuggestion);
    EXPECT_TRUE(controller->hasLoadingRevealTask());
    EXPECT_TRUE(controller->pendingFireAt().has_value());
    // The logged count is of the trimmed paragraph: "Teh cat sat." has 12 characters, while the
    // text sent has 14 with its leading spaces.
    EXPECT_TRUE(logged("correction check: analyzing 12 chars (caret paragraph)"));
}

// One reason to drop a check: arrange prepares the field or the controller, and line is the exact
// log entry that names the rule. Matching the entry matters because a check dropped for another
// reason would otherwise look the same.
struct Drop {
    const char* name;
    std::function<void(CorrectionCheck&)> arrange;
    const char* line;
    bool afterAccept = false;
};

TEST_F(CorrectionCheck, EachDropRuleEndsTheCheckWithNothingChanged) {
    const std::vector<Drop> drops = {
        {"secure field", [](CorrectionCheck& t) { t.field->setSubrole("AXSecureTextField"); t.typed("hunter2 is it."); },
         "correction check: skipped — secure text field"},
        {"non-text role",
         [](CorrectionCheck& t) {
             // Focus moves to a new button while the fixture's field pointer stays on the text
             // area, so the rule has to read the role of the focused element.
             auto button = t.window->addChild(platform::sim::SimElement::make("AXButton"));
             t.app->focus(button);
         },
         "correction check: skipped — non-editable role=AXButton"},
        {"mid-paragraph", [](CorrectionCheck& t) { t.typed("Teh cat sat on the mat", 5, 3); }, "correction check: skipped — caret mid-paragraph"},
        {"trailing space", [](CorrectionCheck& t) { t.typed("Teh cat sat "); }, "correction check: skipped — trailing space (completion's turn)"},
        {"after apply",
         [](CorrectionCheck& t) {
             t.typed("Teh cat sat.");
             // The cooldown is kept on the wall clock, unlike lastKeystrokeAt, which is monotonic.
             // This row is also the one that runs the check with afterAccept set.
             t.controller->correctionCooldownUntil = t.env.clock().now() + std::chrono::seconds(2);
         },
         "correction check: skipped — post-apply cooldown", true},
        {"line break",
         [](CorrectionCheck& t) {
             t.typed("Teh cat sat.\n");
             // The text alone does not trigger this rule; the controller must also be told that
             // the newline moved the caret.
             t.controller->noteNewlineMovedCaret("\n");
         },
         "correction check: skipped — caret just moved to a new line"},
        {"correction off", [](CorrectionCheck& t) { t.gateFlags().enabled.erase(AssistFeature::correction); t.typed("Teh cat sat."); },
         "correction check: skipped — correction disabled"},
        {"three accepted", [](CorrectionCheck& t) { t.typed("Teh cat sat."); t.controller->suppression().consecutiveCorrectionsAccepted = 3; },
         "correction check: skipped — 3 corrections accepted in a row"},
    };
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.name);
        // A fresh field and controller for each case.
        controller->stop();
        field = window->addChild(platform::sim::SimElement::make("AXTextArea"));
        field->setFrame({{100, 100}, {300, 40}});
        app->focus(field);
        // Turns all three features on again before build(), since one row switches correction off.
        policyGate->base.enabled = {AssistFeature::completion, AssistFeature::correction, AssistFeature::proactive};
        build();
        // The log carries over from case to case, and two rows could share a line, so the test
        // compares counts instead of asking whether the line exists.
        const int before = countLogged(d.line);
        d.arrange(*this);
        controller->runCorrectionCheck(d.afterAccept);
        EXPECT_EQ(countLogged(d.line), before + 1);
        EXPECT_FALSE(analysed());
        EXPECT_EQ(controller->pendingGhost(), "");
        // A drop is final: no timer is left to try again. A check that merely came too early
        // differs here, as it rearms the timer.
        EXPECT_FALSE(controller->correctionIdleArmed());
    }
}

// The same rules on recorded windows: each recording is put on the desktop as the frontmost
// application with its recorded focus and caret, and the check runs 0.1 s after the last key.
TEST_F(CorrectionCheck, RecordedFieldsAreAnalysedOrDroppedByTheRules) {
    using testsupport::AXNode;
    struct Case {
        const char* name;
        AXNode field;
        const char* line;  // the drop's line; none when the paragraph is analysed at once
    };
    // The focus argument is the caret in UTF-16 units. "Teh cat sat " is 12 units and the emoji
    // two more, hence 14; "Hi", the line break and the 12 units after it give 15.
    const std::vector<Case> cases = {
        {"password", AXNode("AXTextField").subrole("AXSecureTextField").value("hunter2.").frame(10, 40, 300, 24).focus(8),
         "correction check: skipped — secure text field"},
        {"button", AXNode("AXButton").title("Send").frame(10, 40, 80, 24).focus(), "correction check: skipped — non-editable role=AXButton"},
        {"caret mid-paragraph", AXNode("AXTextArea").value("Teh cat sat on the mat.").frame(10, 40, 300, 100).focus(3),
         "correction check: skipped — caret mid-paragraph"},
        {"trailing space", AXNode("AXTextArea").value("Teh cat sat ").frame(10, 40, 300, 100).focus(12),
         "correction check: skipped — trailing space (completion's turn)"},
        {"emoji ends the sentence", AXNode("AXTextArea").value("Teh cat sat \U0001F600").frame(10, 40, 300, 100).focus(14), nullptr},
        {"full stop", AXNode("AXTextArea").value("Hi\nTeh cat sat.").frame(10, 40, 300, 100).focus(15), nullptr},
    };
    std::int32_t pid = 7001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fixture = testsupport::makeFixture("Recorded", "com.example.Recorded",
                                                      AXNode("AXWindow").title("Recorded").frame(0, 0, 400, 300).children({c.field}));
        veilo::addFixtureToDesktop(fixture, world, pid++);
        // One controller serves all the recordings, so the previous case's analysis and
        // placeholder must go before the next check.
        corrections->analyses.clear();
        controller->hideAndClear();
        // At 0.1 seconds the idle delay has not passed, so the rows without a drop line are
        // analysed at once because their text ends a sentence.
        controller->lastKeystrokeAt = env.clock().monotonicNow() - std::chrono::milliseconds(100);
        const int before = c.line ? countLogged(c.line) : 0;
        controller->runCorrectionCheck(false);
        if (c.line) {
            EXPECT_EQ(countLogged(c.line), before + 1);
            EXPECT_FALSE(analysed());
        } else {
            EXPECT_TRUE(analysed());
        }
    }
    // A digit ends nothing: the check waits out the idle delay instead.
    const auto digit = testsupport::makeFixture(
        "Recorded", "com.example.Recorded",
        AXNode("AXWindow").frame(0, 0, 400, 300).children({AXNode("AXTextArea").value("Room 3").frame(10, 40, 300, 100).focus(6)}));
    veilo::addFixtureToDesktop(digit, world, pid++);
    corrections->analyses.clear();
    controller->hideAndClear();
    controller->lastKeystrokeAt = env.clock().monotonicNow() - std::chrono::milliseconds(100);
    controller->runCorrectionCheck(false);
    EXPECT_FALSE(analysed());
    // With the 0.1 seconds already counted this reaches 1.01 seconds since the last key, just past
    // the idle delay.
    advance(0.91);
    EXPECT_TRUE(analysed());
}

TEST_F(CorrectionCheck, MidParagraphGoesAheadOnlyForTheDiffTrackerWithAShortTail) {
    auto diff = marlow::profiles::AppBehaviorProfile();
    diff.caret.usesDiffTracker = true;
    hidingReader->profileValue = diff;
    // The caret at 12 sits right after the full stop, leaving a space and 40 letters behind it.
    // One more letter, in the second half, is enough to have the check dropped.
    typed("Teh cat sat. " + std::string(40, 'x'), 5, 12);
    controller->runCorrectionCheck(false);
    EXPECT_TRUE(analysed());

    // Without this the first half's analysis would still be in the list and the EXPECT_FALSE below
    // would fail.
    corrections->analyses.clear();
    controller->hideAndClear();
    typed("Teh cat sat. " + std::string(41, 'x'), 5, 12);
    controller->runCorrectionCheck(false);
    EXPECT_FALSE(analysed());
    EXPECT_TRUE(logged("correction check: skipped — caret mid-paragraph"));
}

TEST_F(CorrectionCheck, ASentenceEndGoesAheadAtOnceAnEmojiCountsButADigitDoesNot) {
    typed("I like it 😀", 0.1);
    controller->runCorrectionCheck(false);
    EXPECT_TRUE(analysed());
    EXPECT_TRUE(WritingAssistantController::endsInSentenceEnd("Done!"));
    // Unicode gives "#" and the digits the Emoji property because they begin keycap sequences, so
    // testing that property alone would wrongly take them for a sentence end.
    EXPECT_FALSE(WritingAssistantController::endsInSentenceEnd("Room #"));
    EXPECT_FALSE(WritingAssistantController::endsInSentenceEnd(""));

    corrections->analyses.clear();
    controller->hideAndClear();
    typed("I have 3", 0.1);
    controller->runCorrectionCheck(false);
    EXPECT_FALSE(analysed());
    // Typed too recently: the check comes back when the idle delay has passed.
    EXPECT_TRUE(controller->correctionIdleArmed());
    // The delay runs from the last key, not from the check: 0.1 + 0.89 = 0.99 seconds is still too
    // early, and 0.02 more passes one second.
    advance(0.89);
    EXPECT_FALSE(analysed());
    advance(0.02);
    EXPECT_TRUE(analysed());
}

TEST_F(CorrectionCheck, ACorrectionOverAPendingCompletionIsIgnored) {
    setField("Teh cat");
    showGhost(" sat", "Teh cat");
    auto answer = result("", "The cat");
    answer.corrections = {WritingIssue{"Teh", "The", "spelling", platform::Range{0, 3}}};
    // The answer is for the text the field still holds, so it is not stale. What turns it away is
    // the visible completion, which stays as it was, and no issue is stored.
    corrections->onResult(fieldHandle(), "Teh cat", answer);
    EXPECT_TRUE(logged("correction result ignored — pending completion visible"));
    EXPECT_TRUE(controller->pendingIssues.empty());
    EXPECT_EQ(controller->pendingGhost(), " sat");
    EXPECT_EQ(WritingAssistantController::correctionDelivery(true), CorrectionDelivery::ignore);
    EXPECT_EQ(WritingAssistantController::correctionDelivery(false), CorrectionDelivery::render);
    EXPECT_FALSE(WritingAssistantController::correctionMayRunOverCompletion(true));
}

TEST_F(CorrectionCheck, AnOutsideEditUnderAShownCompletionRearmsBothTimers) {
    setField("Hello wrld");
    // The ghost was made for "Hello w" and would complete it to "Hello world". The field now reads
    // "Hello wrld", which no longer leads there, so the ghost has to go.
    showGhost("orld", "Hello w");
    controller->recoverFromExternalEdit();
    EXPECT_TRUE(logged("completion diverged after external edit (e.g. autocorrect) — re-arming"));
    EXPECT_EQ(controller->pendingGhost(), "");
    EXPECT_TRUE(controller->completionIdleArmed());
    // After an outside edit the correction timer runs about 0.2 seconds, bracketed here by 0.19
    // and 0.21, instead of the 0.7 that follows a keystroke.
    advance(0.19);
    EXPECT_TRUE(controller->correctionIdleArmed());
    advance(0.02);
    EXPECT_FALSE(controller->correctionIdleArmed());
}

}  // namespace
}  // namespace controller_test
