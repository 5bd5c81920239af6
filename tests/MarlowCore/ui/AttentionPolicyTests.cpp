/*
 * Drives the attention policy through short call sequences and checks the transition returned at
 * each step, then checks the card contents built for the same cases. The policy carries two pieces
 * of state between calls, the presented key and the dismissed key, so the order of calls inside a
 * test is what is being tested. The presentation functions take all their input as arguments, so
 * they are checked with tables of inputs and exact expected texts. Each policy test builds a fresh
 * policy, which keeps the tests independent of each other.
 */
#include "MarlowCore/ui/AttentionPolicy.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/ui/AttentionPresentation.hpp"

namespace attention_policy_tests {

using namespace marlow::ui;
using T = AttentionTransition;
// These two cases serve the policy tests because they differ in key and in priority: expired sorts
// before ax, with the consent case between them.
constexpr auto ax = AttentionCase::accessibilityNeeded;
constexpr auto expired = AttentionCase::sessionExpired;

// The key strings are compared literally again in later tests through presentedKey() and
// dismissedKey(), so renaming one breaks those too. The three comparisons chain into one strict
// order of the four cases, where a lower value comes first.
TEST(AttentionPolicyTest, KeysAndPriorities) {
    EXPECT_EQ(key(AttentionCase::sessionExpired), "sessionExpired");
    EXPECT_EQ(key(AttentionCase::legalConsentNeeded), "legalConsentNeeded");
    EXPECT_EQ(key(AttentionCase::accessibilityNeeded), "accessibilityNeeded");
    EXPECT_EQ(key(AttentionCase::screenRecordingNeeded), "screenRecordingNeeded");
    EXPECT_LT(priority(expired), priority(AttentionCase::legalConsentNeeded));
    EXPECT_LT(priority(AttentionCase::legalConsentNeeded), priority(ax));
    EXPECT_LT(priority(ax), priority(AttentionCase::screenRecordingNeeded));
}

TEST(AttentionPolicyTest, ShowsOnceThenNothing) {
    AttentionPolicy policy;
    EXPECT_EQ(policy.evaluate(ax, false), T::show(ax));
    // Same input, different answer: the first call recorded the case as presented, so there is
    // nothing new to show.
    EXPECT_EQ(policy.evaluate(ax, false), T::none());
}

TEST(AttentionPolicyTest, DismissalLastsWhileTheCaseStaysCurrent) {
    AttentionPolicy policy;
    // The result is ignored, but the call is needed: a dismissal is recorded only for a case that
    // is presented.
    policy.evaluate(ax, false);
    policy.userDismissed();
    // Evaluated twice to show that the first evaluation does not use up the dismissal.
    EXPECT_EQ(policy.evaluate(ax, false), T::none());
    EXPECT_EQ(policy.evaluate(ax, false), T::none());
    // One evaluation without the case forgets the dismissal.
    EXPECT_EQ(policy.evaluate(std::nullopt, false), T::none());
    EXPECT_EQ(policy.evaluate(ax, false), T::show(ax));
}

TEST(AttentionPolicyTest, BlockedEvaluationDecidesNothingButForgetsStaleDismissal) {
    AttentionPolicy policy;
    // A blocked call must not mark the case as presented either, or a later unblocked call would
    // find it already shown and return none.
    EXPECT_EQ(policy.evaluate(ax, true), T::none());
    EXPECT_FALSE(policy.presentedKey());
    policy.evaluate(ax, false);
    policy.userDismissed();
    // An ASSERT, because the last check of this test would pass without meaning if no dismissal
    // had been recorded here.
    ASSERT_EQ(policy.dismissedKey(), "accessibilityNeeded");
    // The current case is now a different one from the dismissed one. That ends the dismissal even
    // though the call is blocked and shows nothing.
    EXPECT_EQ(policy.evaluate(expired, true), T::none());
    EXPECT_FALSE(policy.dismissedKey());
}

TEST(AttentionPolicyTest, NoCaseDismissesExactlyOnce) {
    AttentionPolicy policy;
    policy.evaluate(ax, false);
    // The dismiss transition is issued because ax was presented. It also clears that state, so the
    // repeated call has nothing left to dismiss.
    EXPECT_EQ(policy.evaluate(std::nullopt, false), T::dismiss());
    EXPECT_EQ(policy.evaluate(std::nullopt, false), T::none());
}

TEST(AttentionPolicyTest, AnotherCaseReplacesThePresentedOneDirectly) {
    AttentionPolicy policy;
    policy.evaluate(ax, false);
    // One show transition does the whole swap. A caller must therefore treat show as replacing
    // what is on screen and not wait for a dismiss first.
    EXPECT_EQ(policy.evaluate(expired, false), T::show(expired));
}

TEST(AttentionPolicyTest, WillPresentOverridesDismissalAndPresentationEndedKeepsIt) {
    AttentionPolicy policy;
    policy.evaluate(ax, false);
    policy.userDismissed();
    // Presents the case without going through evaluate, and so gets past the dismissal recorded
    // one line earlier. Both keys have to change: one is set, the other cleared.
    policy.willPresent(ax);
    EXPECT_EQ(policy.presentedKey(), "accessibilityNeeded");
    EXPECT_FALSE(policy.dismissedKey());
    policy.presentationEnded();
    EXPECT_FALSE(policy.presentedKey());
    // Nothing presented: a dismissal records nothing.
    policy.userDismissed();
    EXPECT_FALSE(policy.dismissedKey());
}

TEST(AttentionPresentationTest, CurrentCaseTable) {
    struct Row {
        // The flags stand in the argument order of currentCase, since the rows are filled by
        // position.
        bool expired, signedIn, trusted, consent;
        std::optional<AttentionCase> expected;
    };
    // The rows pin down an order of precedence. An expired session wins over everything; then
    // consent, if the user is signed in; then missing accessibility trust. The third row has both
    // consent and trust outstanding and expects consent. No row expects the screen recording case.
    const Row rows[] = {
        {true, false, false, true, AttentionCase::sessionExpired},
        {true, true, true, true, AttentionCase::sessionExpired},
        {false, true, false, true, AttentionCase::legalConsentNeeded},
        {false, false, true, true, std::nullopt},  // a signed-out user is never asked for consent
        {false, false, false, false, AttentionCase::accessibilityNeeded},
        {false, true, false, false, AttentionCase::accessibilityNeeded},
        {false, true, true, false, std::nullopt},
    };
    for (const Row& r : rows) {
        // The streamed flags name the failing row. They print as words run together, so the third
        // row reads falsetruefalsetrue.
        EXPECT_EQ(AttentionPresentation::currentCase(r.expired, r.signedIn, r.trusted, r.consent), r.expected)
            << r.expired << r.signedIn << r.trusted << r.consent;
    }
}

TEST(AttentionPresentationTest, ScreenRecordingOnDemandOnlyWhenAllFalse) {
    EXPECT_TRUE(AttentionPresentation::shouldPromptScreenRecording(false, false, false, false));
    // Each pass sets exactly one argument, for example false, false, true, false for bit 2, which
    // proves that each condition blocks the prompt by itself.
    for (int bit = 0; bit < 4; ++bit) {
        EXPECT_FALSE(AttentionPresentation::shouldPromptScreenRecording(bit == 0, bit == 1, bit == 2, bit == 3));
    }
}

TEST(AttentionPresentationTest, MissingPermissionsAccessibilityFirst) {
    EXPECT_TRUE(RequiredPermissions::missing(true, true).empty());
    // The order of the vector matters here, as operator== compares element by element. The extra
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(RequiredPermissions::missing(false, false),
              (std::vector{RequiredPermission::accessibility, RequiredPermission::screenRecording}));
    EXPECT_EQ(RequiredPermissions::missing(true, false), (std::vector{RequiredPermission::screenRecording}));
}

TEST(AttentionPresentationTest, HeroCardsExactTexts) {
    // A default time keeps the input fixed; none of the expected texts depends on it.
    auto now = platform::WallTime{};
    AttentionContent session = AttentionPresentation::content(AttentionCase::sessionExpired, false, now);
    EXPECT_EQ(session.symbol, "person.crop.circle");
    EXPECT_EQ(session.title, "Session expired");
    EXPECT_EQ(session.message, "You've been signed out. Sign back in to keep Marlow running.");
    EXPECT_TRUE(session.activatesApp);
    EXPECT_FALSE(session.pageProgress);
    // Comparing the whole body at once covers the order and the enabled flag of both actions as
    // well as the footnote.
    EXPECT_EQ(session.body, (AttentionBody{AttentionBody::Hero{{"Sign in", AttentionActionKind::signIn, true},
                                                               AttentionAction{"Later", AttentionActionKind::dismiss, true},
                                                               "Opens in your browser."}}));

    AttentionContent consent = AttentionPresentation::content(AttentionCase::legalConsentNeeded, false, now);
    EXPECT_EQ(consent.title, "Agreement needed");
    EXPECT_EQ(consent.message,
              "Marlow can't run until you accept our latest terms. Sign in to read them and agree.");
    // The empty second action is part of the expectation: unlike the expired session, this card
    // offers no Later button.
    EXPECT_EQ(consent.body, (AttentionBody{AttentionBody::Hero{{"Sign in", AttentionActionKind::signIn, true},
                                                               std::nullopt, "Opens in your browser."}}));
    EXPECT_TRUE(consent.activatesApp);
}

TEST(AttentionPresentationTest, PermissionCardsFollowGrantedDifferently) {
    auto now = platform::WallTime{};
    // Both cards are built for both values of granted, because the two react to it differently in
    // their confirm button.
    for (bool granted : {false, true}) {
        AttentionContent axCard = AttentionPresentation::content(AttentionCase::accessibilityNeeded, granted, now);
        EXPECT_EQ(axCard.symbol, "accessibility");
        EXPECT_EQ(axCard.title, "Let Marlow read the screen");
        EXPECT_EQ(axCard.message, "Marlow reads your active chat to give accurate suggestions. It never types or "
                                  "sends anything on its own.");
        // std::get throws if the body holds another alternative, so this line also checks that the
        // card is a permission card.
        const auto& body = std::get<AttentionBody::Permission>(axCard.body.value);
        EXPECT_EQ(body.eyebrow, "ACCESSIBILITY");
        EXPECT_EQ(body.row.label, "Accessibility");
        EXPECT_EQ(body.row.granted, granted);
        // Once the permission is granted the row loses its button, so the absence of an action is
        // checked as well as its content.
        if (granted) {
            EXPECT_FALSE(body.row.action);
        } else {
            EXPECT_EQ(body.row.action,
                      (AttentionAction{"Open System Settings", AttentionActionKind::openAccessibilitySettings, true}));
        }
        EXPECT_EQ(body.helpLink, (AttentionAction{"Can't enable this?", AttentionActionKind::help, true}));
        // Accessibility can be confirmed only after it is granted, so the enabled flag follows
        // granted here.
        EXPECT_EQ(body.primary, (AttentionAction{"Done", AttentionActionKind::confirm, granted}));

        AttentionContent scCard = AttentionPresentation::content(AttentionCase::screenRecordingNeeded, granted, now);
        EXPECT_EQ(scCard.symbol, "brand.screenRecording");
        EXPECT_EQ(scCard.title, "Let Marlow see the screen");
        EXPECT_EQ(scCard.message, "Some apps don't share their text with Marlow. Screen access lets it read those "
                                  "threads. Once granted, macOS will prompt you to restart.");
        const auto& sc = std::get<AttentionBody::Permission>(scCard.body.value);
        EXPECT_EQ(sc.eyebrow, "SCREEN RECORDING");
        EXPECT_EQ(sc.row.label, "Screen Recording");
        EXPECT_EQ(sc.row.action.has_value(), !granted);
        if (!granted) {
            EXPECT_EQ(sc.row.action->kind, AttentionActionKind::openScreenRecordingSettings);
        }
        // Always enabled, whatever granted says.
        EXPECT_EQ(sc.primary, (AttentionAction{"Done", AttentionActionKind::confirm, true}));
    }
}

TEST(AttentionPresentationTest, WizardPagesReadNextThenDone) {
    auto now = platform::WallTime{};
    struct Row {
        RequiredPermission permission;
        bool granted;
        int index, total;
        const char* label;
        bool enabled;
    };
    // The label depends on position alone: Next while index is below total, otherwise Done, so
    // page 1 of 1 reads Done. The enabled flag follows granted for accessibility, while the last
    // row shows screen recording enabled without a grant.
    const Row rows[] = {
        {RequiredPermission::accessibility, false, 1, 2, "Next", false},
        {RequiredPermission::accessibility, true, 1, 2, "Next", true},
        {RequiredPermission::accessibility, true, 2, 2, "Done", true},
        {RequiredPermission::accessibility, false, 1, 1, "Done", false},
        {RequiredPermission::screenRecording, false, 2, 2, "Done", true},
    };
    for (const Row& r : rows) {
        AttentionContent page = AttentionPresentation::wizardContent(r.permission, r.granted, r.index, r.total, now);
        const auto& body = std::get<AttentionBody::Permission>(page.body.value);
        EXPECT_EQ(body.primary, (AttentionAction{r.label, AttentionActionKind::confirm, r.enabled}));
        // Wizard pages carry their position, whereas the session card above is expected to have no
        // page progress.
        EXPECT_EQ(page.pageProgress, (PermissionPage{r.index, r.total}));
        EXPECT_TRUE(page.activatesApp);
    }
}

}  // namespace attention_policy_tests
