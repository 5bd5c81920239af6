/*
 * Checks what the controller does with a completion that arrives after the field may have changed.
 * The fixture writes the live text into a simulated field and delivers a result computed for an
 * earlier, analysed draft; the controller then either trims the ghost and keeps it as the pending
 * suggestion, or refuses with a reason. Pending state outlives a call within a test, so it matters
 * which call came before. The last test checks the text matching directly, without a field.
 */
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace apply_completion_tests {
using namespace platform;
using namespace controller_test;

namespace {

struct Apply : ControllerTest {
    void SetUp() override {
        ControllerTest::SetUp();
        make(false);
    }
    // The result's full text is the analysed draft plus the ghost, whatever the live text is, so
    // any difference between the two drafts is left to the controller to reconcile.
    CompletionApplyOutcome apply(const std::string& live, const std::string& analysed, const std::string& ghost, bool proactive = false) {
        setField(live);
        return controller->applyCompletion(fieldHandle(), analysed, result(ghost, analysed + ghost), proactive);
    }
};

TEST_F(Apply, TypedAheadTable) {
    struct Case {
        const char* live;
        const char* ghost;
        bool applied;
        const char* shownGhost;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"Thanks for the", " quick reply", true, " quick reply", ""},
        {"Thanks for the qu", " quick reply", true, "ick reply", ""},
        {"Thanks for the qa", " quick reply", false, "", "live draft diverged from analyzed draft and ghost (analyzed=\"Thanks for the\" live=\"Thanks for the qa\""},
        {"Thanks for the \xC3\x89", " ecrit", true, "crit", ""},
        {"Thanks for the quick reply", " quick reply", false, "", "empty completion after cleanup/type-ahead reconcile"},
    };
    for (const auto& c : cases) {
        // Clears the previous row's suggestion, so that the ghost check below cannot pass on a
        // leftover.
        controller->pendingCompletion = CompletionResult::empty();
        const auto outcome = apply(c.live, "Thanks for the", c.ghost);
        EXPECT_EQ(outcome.applied, c.applied) << c.live;
        if (c.applied) EXPECT_EQ(controller->pendingGhost(), c.shownGhost) << c.live;
        else EXPECT_TRUE(outcome.reason.starts_with(c.reasonStart)) << outcome.reason;
    }
}

// The suggestion is anchored on the live text and not on the analysed draft. The logged length is
// that of the trimmed ghost: "ick reply" has 9 characters.
TEST_F(Apply, ShownResultBecomesThePendingSuggestion) {
    ASSERT_TRUE(apply("Thanks for the qu", "Thanks for the", " quick reply").applied);
    EXPECT_EQ(controller->pendingFocused, fieldHandle());
    EXPECT_EQ(controller->pendingAnchorText, "Thanks for the qu");
    EXPECT_EQ(controller->pendingOriginalText, "Thanks for the qu");
    EXPECT_EQ(controller->pendingFinalText, "Thanks for the quick reply");
    EXPECT_TRUE(controller->correctionIdleArmed());
    EXPECT_EQ(renderer->renders, 1);
    EXPECT_TRUE(logged("completion shown — ghost=9 chars"));
}

// The live text is one letter short of the analysed draft, as when a read lags behind typing. Only
// a profile that normalises the draft accepts this; the default one treats it as diverged.
TEST_F(Apply, LaggingReadWithAndWithoutNormalising) {
    auto normalising = marlow::profiles::AppBehaviorProfile();
    normalising.draftReconcile.normalizeDraftForTypedAhead = true;
    reader->profileValue = normalising;
    auto outcome = apply("Thanks for th", "Thanks for the", " quick reply");
    ASSERT_TRUE(outcome.applied) << outcome.reason;
    EXPECT_EQ(controller->pendingAnchorText, "Thanks for the") << "a lagging read anchors on the analysed draft";
    EXPECT_EQ(controller->pendingGhost(), " quick reply");

    reader->profileValue = marlow::profiles::AppBehaviorProfile();
    outcome = apply("Thanks for th", "Thanks for the", " quick reply");
    EXPECT_FALSE(outcome.applied);
    EXPECT_TRUE(outcome.reason.starts_with("live draft diverged")) << outcome.reason;
}

TEST_F(Apply, TrivialGhostsAndLikelyTypos) {
    struct Case {
        const char* draft;
        const char* ghost;
        bool proactive;
        const char* reason;  // empty: applied
    };
    // A lone comma is refused unless the suggestion is proactive. The typo rule looks at the last
    // word: "Hmm" is caught, while the two-letter "Hm", "rhythm" and "Hmm." with its full stop all
    // pass.
    const Case cases[] = {
        {"Hello", ",", false, "ghost too trivial (,)"},
        {"Hello", ",", true, ""},
        {"Hello", " a", false, ""},
        {"brb hmmm", " ok then", false, "last word hmmm has no vowels; likely typo"},
        {"Hmm", " ok then", false, "last word hmm has no vowels; likely typo"},
        {"Hm", " ok then", false, ""},
        {"rhythm", " section", false, ""},
        {"Hmm.", " ok", false, ""},
    };
    for (const auto& c : cases) {
        const auto outcome = apply(c.draft, c.draft, c.ghost, c.proactive);
        if (std::string_view(c.reason).empty()) EXPECT_TRUE(outcome.applied) << c.draft << ": " << outcome.reason;
        else EXPECT_EQ(outcome.reason, c.reason) << c.draft;
    }
    EXPECT_TRUE(WritingAssistantController::isTrivialGhost("s", 0, false));
    EXPECT_TRUE(WritingAssistantController::isTrivialGhost("a,", 0, false));
    EXPECT_FALSE(WritingAssistantController::isTrivialGhost("ok", 0, false));
    // With 2 as the second argument even a single full stop is no longer trivial.
    EXPECT_FALSE(WritingAssistantController::isTrivialGhost(".", 2, false));
}

// The result is addressed to a second field, not the fixture's own. It must be refused before any
// pending state is touched, or the old suggestion would be lost.
TEST_F(Apply, AResultForAnotherFieldLeavesThePendingSuggestionAlone) {
    controller->pendingCompletion = result(" old", "old");
    auto other = window->addChild(sim::SimElement::make("AXTextField"));
    const auto outcome = controller->applyCompletion(world.handle(other), "Hello", result(" there", "Hello there"), false);
    EXPECT_EQ(outcome.reason, "focused element changed before result delivery");
    EXPECT_EQ(controller->pendingGhost(), " old");
}

// The field reads as empty, but the confirmation still holds the analysed draft, so the ghost
// applies untrimmed. Once the confirmation is gone, the same empty read is a refusal.
TEST_F(Apply, AnEmptyReadTheComposerContradictsIsNotTakenAsEmpty) {
    reader->confirmation = "Thanks for the";
    const auto outcome = apply("", "Thanks for the", " quick reply");
    ASSERT_TRUE(outcome.applied) << outcome.reason;
    EXPECT_EQ(controller->pendingGhost(), " quick reply");
    reader->confirmation = std::nullopt;
    EXPECT_FALSE(apply("", "Thanks for the", " quick reply").applied);
}

TEST_F(Apply, RestatementShowsCorrectionsWithTheGhost) {
    setField("I recieve");
    CompletionResult r = result(" it today", "I receive it today");
    r.corrections = {WritingIssue{"recieve", "receive", "spelling", Range{2, 7}}};
    const auto outcome = controller->applyCompletion(fieldHandle(), "I recieve", r, false);
    ASSERT_TRUE(outcome.applied);
    EXPECT_EQ(controller->pendingIssues.size(), 1u);
    EXPECT_EQ(controller->pendingGhost(), " it today");
    EXPECT_FALSE(controller->pendingCompletion.suggestionId.has_value());
    EXPECT_TRUE(logged("completion restatement shown (1 fixes, ghost=9 chars)"));
}

TEST(Reconcile, PureTable) {
    using W = WritingAssistantController;
    auto r = W::reconcileTypedAhead("Thanks for the", "Thanks for the qu", " quick reply");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Thanks for the qu");
    EXPECT_EQ(r->ghost, "ick reply");
    EXPECT_FALSE(W::reconcileTypedAhead("Thanks for the", "Thanks for the qa", " quick reply"));
    // Called without a profile, the function accepts the lagging draft that the default profile
    // refuses in the test above.
    r = W::reconcileTypedAhead("Thanks for the", "Thanks for th", " quick reply");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Thanks for the");
    // The run of line breaks shrinks to one and the trailing byte order mark disappears, so both
    // drafts compare equal.
    const auto d = W::reconcileTypedAheadDetailed("a\n\n\nb\xEF\xBB\xBF", "a\nb", "c");
    EXPECT_EQ(d.analyzed, "a\nb");
    EXPECT_EQ(d.analyzedKey, "a\nb");
    EXPECT_TRUE(W::beforeCaretDraftMatches("Hi\r\n\n\nthere ", "Hi\nthere"));
    // Passing the default profile makes the comparison strict: one extra line break is enough to
    // fail.
    EXPECT_FALSE(W::beforeCaretDraftMatches("Hi\n\nthere", "Hi\nthere", marlow::profiles::AppBehaviorProfile()));
    // The key drops spaces even inside a word but keeps one line break, so texts that differ only
    // in spacing share a key.
    EXPECT_EQ(W::matchKey(" Hello  wor ld \n\n x"), "Helloworld\nx");
}

}  // namespace

}  // namespace apply_completion_tests
