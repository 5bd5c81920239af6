/*
 * Checks which attention card is shown and when it goes away, using a fake window, a fake session
 * and a simulated desktop. A test sets the permission flags or session state, calls reevaluate,
 * and then presses card buttons as a user would, looking at the window, the dismissal state and
 * the popup callback count. State changes take effect through reevaluate, so the order of the two
 * matters. The remaining tests cover the menu bar's attention rules as tables and the path of a
 * refused screen capture to the main queue.
 */
#include "MarlowCore/ui/AttentionCoordinator.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "MarlowCore/ui/MenuBarAttention.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"

namespace attention_coordinator_tests {

using namespace marlow::ui;
namespace ScreenCaptureAccess = marlow::ScreenCaptureAccess;
using marlow::ui::testing::FakeAttentionWindow;
using marlow::ui::testing::FakeSession;

// Gives a signed-in session with both permissions missing, so a plain reevaluate opens the
// two-page wizard. Members are built in declaration order: the session needs the center, and the
// coordinator comes last so that the fixture lets go of it first, while the flags its probes read
// still exist.
class AttentionCoordinatorTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    platform::NotificationCenter center;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(center);
    std::shared_ptr<FakeAttentionWindow> window = std::make_shared<FakeAttentionWindow>();
    // The coordinator's Accessibility and Screen Recording probes read these two flags at call
    // time, so a test grants a permission by flipping one.
    bool ax = false;
    bool sc = false;
    int popupChanges = 0;
    std::shared_ptr<AttentionCoordinator> coordinator;

    void SetUp() override {
        session->signedIn = true;
        coordinator = AttentionCoordinator::make({window, session, env.sharedClock(), env.sharedDesktop(),
                                                  [this] { return ax; }, [this] { return sc; }});
        // Attached after make, so the counter covers only what happens once construction is over.
        coordinator->onPopupChange = [this] { ++popupChanges; };
    }

    std::string title() const { return window->shown ? window->shown->title : ""; }
    // Needs a shown card with a permission body: std::get throws for another kind. The reference
    // points into the window's current content, so fetch it again after an update instead of
    // keeping it.
    const AttentionBody::Permission& permissionBody() const {
        return std::get<AttentionBody::Permission>(window->shown->body.value);
    }
};

TEST_F(AttentionCoordinatorTest, ConstructionShowsNothing) {
    EXPECT_EQ(window->shows, 0);
    // The button handler is already installed although no card has been shown.
    EXPECT_TRUE(window->onAction);
}

TEST_F(AttentionCoordinatorTest, DeferredPromptsOpenNothingUntilFixPermissions) {
    coordinator->deferPermissionPrompts = true;
    coordinator->reevaluate();
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(popupChanges, 0);

    // An explicit request overrides the deferral, which holds back only prompts that reevaluate
    // would open by itself.
    coordinator->presentPermissionsWizard();
    ASSERT_TRUE(window->visible);
    EXPECT_EQ(title(), "Let Marlow read the screen");
    // "Next" is there but disabled, because Accessibility has not been granted yet.
    EXPECT_EQ(permissionBody().primary, (AttentionAction{"Next", AttentionActionKind::confirm, false}));
    EXPECT_EQ(window->shown->pageProgress, (PermissionPage{1, 2}));
    EXPECT_EQ(popupChanges, 1);
}

TEST_F(AttentionCoordinatorTest, WizardWalkthroughUpdatesInPlaceAndEndsDismissed) {
    coordinator->reevaluate();
    ASSERT_EQ(coordinator->wizardPages().size(), 2u);
    EXPECT_EQ(popupChanges, 1);

    ax = true;  // granted in System Settings, then back
    coordinator->reevaluate();
    // Still one show: the open page was updated in place, and its row and button now reflect the
    // grant.
    EXPECT_EQ(window->shows, 1);
    EXPECT_TRUE(permissionBody().row.granted);
    EXPECT_EQ(permissionBody().primary, (AttentionAction{"Next", AttentionActionKind::confirm, true}));

    window->press(AttentionActionKind::confirm);
    EXPECT_EQ(title(), "Let Marlow see the screen");
    EXPECT_EQ(permissionBody().primary->label, "Done");

    // "Done" closes the wizard even though Screen Recording is still missing, and marks it as
    // dismissed.
    window->press(AttentionActionKind::confirm);
    EXPECT_FALSE(window->visible);
    EXPECT_TRUE(coordinator->wizardDismissed());
    EXPECT_EQ(popupChanges, 2);

    // Only Screen Recording is missing now: the dismissal is forgotten and nothing opens.
    coordinator->reevaluate();
    EXPECT_FALSE(coordinator->wizardDismissed());
    EXPECT_FALSE(window->visible);
}

TEST_F(AttentionCoordinatorTest, OnlyAccessibilityMissingShowsItsCardThatTurnsGranted) {
    // With Screen Recording granted, a single card replaces the wizard. Opening it does not fire
    // the popup callback, unlike opening the wizard.
    sc = true;
    coordinator->reevaluate();
    ASSERT_TRUE(window->visible);
    EXPECT_EQ(coordinator->showingPermission(), AttentionCase::accessibilityNeeded);
    EXPECT_EQ(popupChanges, 0);

    ax = true;
    // The card does not vanish once the permission arrives. It stays, shows the grant and enables
    // its button, so that the user closes it.
    coordinator->reevaluate();
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(permissionBody().row.granted);
    EXPECT_TRUE(permissionBody().primary->enabled);

    window->press(AttentionActionKind::confirm);
    EXPECT_FALSE(window->visible);
    // Confirming records the case as dismissed. The next reevaluate finds the case gone and clears
    // the key, so a later loss of the permission is not held back by it.
    EXPECT_EQ(coordinator->policy().dismissedKey(), "accessibilityNeeded");
    coordinator->reevaluate();
    EXPECT_FALSE(coordinator->policy().dismissedKey());
}

TEST_F(AttentionCoordinatorTest, ClosingTheWizardKeepsEverythingShutUntilAskedAgain) {
    coordinator->reevaluate();
    window->press(AttentionActionKind::dismiss);
    EXPECT_FALSE(window->visible);
    // Both permissions are still missing here, yet the dismissal blocks automatic prompts until
    // the wizard is explicitly requested, which brings back both pages.
    coordinator->reevaluate();
    EXPECT_FALSE(window->visible);  // neither the wizard nor the Accessibility card
    coordinator->presentPermissionsWizard();
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(coordinator->wizardPages().size(), 2u);
}

TEST_F(AttentionCoordinatorTest, ExpiryPreemptsTheWizardInTheSameWindow) {
    coordinator->reevaluate();
    int changes = popupChanges;
    session->expired = true;
    coordinator->reevaluate();
    EXPECT_TRUE(coordinator->wizardPages().empty());
    EXPECT_EQ(title(), "Session expired");
    // The expiry card takes over the open window without hiding it first, and since a popup stays
    // up throughout, the callback does not fire either.
    EXPECT_EQ(window->hides, 0);
    EXPECT_EQ(popupChanges, changes);
}

TEST_F(AttentionCoordinatorTest, ScreenRecordingOfferedOncePerRun) {
    // Accessibility must be granted first, otherwise an automatic case exists and the offer is
    // refused.
    ax = true;
    coordinator->presentScreenRecordingNeeded();
    ASSERT_TRUE(window->visible);
    EXPECT_EQ(title(), "Let Marlow see the screen");
    EXPECT_EQ(popupChanges, 1);
    window->press(AttentionActionKind::dismiss);
    // The permission is still missing, so only the earlier offer in this run can be what stops the
    // second one.
    coordinator->presentScreenRecordingNeeded();
    EXPECT_FALSE(window->visible);
}

TEST_F(AttentionCoordinatorTest, ScreenRecordingRefusedWhileOtherwiseBusyOrGranted) {
    // An automatic case exists (even one put away).
    coordinator->deferPermissionPrompts = true;
    coordinator->presentScreenRecordingNeeded();
    EXPECT_EQ(window->shows, 0);
    // Granted.
    ax = true;
    sc = true;
    coordinator->presentScreenRecordingNeeded();
    EXPECT_EQ(window->shows, 0);
    // Suppressed.
    sc = false;
    coordinator->setSuppressed(true);
    coordinator->presentScreenRecordingNeeded();
    EXPECT_EQ(window->shows, 0);
    // Refused requests do not use up the single offer of the run.
    EXPECT_FALSE(coordinator->screenRecordingPromptedThisRun());
}

TEST_F(AttentionCoordinatorTest, LaterClosesUntilTheSessionChangesInBetween) {
    // Both permissions are granted, so the session is the only possible cause of a card.
    ax = true;
    sc = true;
    session->expired = true;
    coordinator->reevaluate();
    ASSERT_EQ(title(), "Session expired");
    window->press(AttentionActionKind::dismiss);
    EXPECT_FALSE(window->visible);
    coordinator->reevaluate();
    EXPECT_FALSE(window->visible);
    session->expired = false;
    // The healthy session has to be evaluated once in between. That forgets the dismissal, and the
    // next expiry then counts as new and opens the card again.
    coordinator->reevaluate();
    session->expired = true;
    coordinator->reevaluate();
    EXPECT_TRUE(window->visible);
}

TEST_F(AttentionCoordinatorTest, SignInStartsTheBrowserAndClosesTheCard) {
    // Screen Recording stays missing, which opens nothing by itself once Accessibility is granted,
    // so the consent card has the window alone.
    ax = true;
    session->signedIn = true;
    session->consentNeeded = true;
    coordinator->reevaluate();
    ASSERT_EQ(title(), "Agreement needed");
    window->press(AttentionActionKind::signIn);
    EXPECT_EQ(session->signIns, 1);
    // Starting the sign-in closes the card at once, without waiting for the session to change.
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(popupChanges, 1);
}

TEST_F(AttentionCoordinatorTest, SettingsButtonsOpenPrivacyPanesAndTheCardStays) {
    sc = true;
    coordinator->reevaluate();
    window->press(AttentionActionKind::openAccessibilitySettings);
    window->press(AttentionActionKind::openScreenRecordingSettings);
    window->press(AttentionActionKind::help);
    EXPECT_TRUE(window->visible);
    // Three presses but two URLs: help opens none, and neither settings button closes the card.
    EXPECT_EQ(env.world().openedURLs(),
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}

TEST_F(AttentionCoordinatorTest, SuppressionHidesAndForgetsTheWizard) {
    coordinator->reevaluate();
    int changes = popupChanges;
    coordinator->setSuppressed(true);
    EXPECT_FALSE(window->visible);
    // The pages are discarded rather than marked as dismissed, which is why the wizard can reopen
    // with both pages after suppression ends.
    EXPECT_TRUE(coordinator->wizardPages().empty());
    EXPECT_EQ(popupChanges, changes);
    coordinator->reevaluate();
    EXPECT_FALSE(window->visible);

    coordinator->setSuppressed(false);
    coordinator->reevaluate();
    EXPECT_EQ(coordinator->wizardPages().size(), 2u);

    // Lifting suppression does not bring the old wizard back. With deferral switched on before the
    // next reevaluate, nothing opens.
    coordinator->setSuppressed(true);
    coordinator->setSuppressed(false);
    coordinator->deferPermissionPrompts = true;
    coordinator->reevaluate();
    EXPECT_FALSE(window->visible);
}

TEST_F(AttentionCoordinatorTest, DefaultProbesAskTheDesktop) {
    // Empty probes make the coordinator ask the simulated desktop instead of the fixture's flags.
    auto plain = AttentionCoordinator::make({window, session, env.sharedClock(), env.sharedDesktop(), {}, {}});
    env.world().setTrusted(false);
    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    plain->reevaluate();
    EXPECT_EQ(plain->showingPermission(), AttentionCase::accessibilityNeeded);
    EXPECT_EQ(plain->currentCase(), AttentionCase::accessibilityNeeded);
    env.world().setTrusted(true);
    // No reevaluate comes before this, so currentCase must ask the probes afresh rather than
    // return the case last shown.
    EXPECT_EQ(plain->currentCase(), std::nullopt);
}

TEST(MenuBarAttentionTest, NeedsAttentionTable) {
    using MenuBarAttention::Inputs;
    // The baseline in which nothing needs attention; every table row departs from it only in the
    // fields it changes.
    Inputs healthy{.sessionExpired = false, .isSignedIn = true, .accessibilityTrusted = true,
                   .screenRecordingGranted = true, .onboardingComplete = true, .modelUnavailable = false,
                   .hasStoredSession = true, .legalConsentNeeded = false};
    EXPECT_FALSE(MenuBarAttention::needsAttention(healthy));
    struct Row {
        const char* name;
        std::function<void(Inputs&)> change;
        bool expected;
    };
    // Being signed out counts only after onboarding and with no stored session left to restore.
    // Missing consent counts while signed in, but not when signed out before onboarding.
    const Row rows[] = {
        {"expired", [](Inputs& i) { i.sessionExpired = true; }, true},
        {"consent", [](Inputs& i) { i.legalConsentNeeded = true; }, true},
        {"consent signed out before onboarding",
         [](Inputs& i) { i.legalConsentNeeded = true; i.isSignedIn = false; i.onboardingComplete = false; }, false},
        {"signed out before onboarding", [](Inputs& i) { i.isSignedIn = false; i.onboardingComplete = false; }, false},
        {"signed out, session to restore", [](Inputs& i) { i.isSignedIn = false; }, false},
        {"signed out after onboarding", [](Inputs& i) { i.isSignedIn = false; i.hasStoredSession = false; }, true},
        {"model", [](Inputs& i) { i.modelUnavailable = true; }, true},
        {"accessibility", [](Inputs& i) { i.accessibilityTrusted = false; }, true},
        {"screen recording", [](Inputs& i) { i.screenRecordingGranted = false; }, true},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row keeps one row's change from leaking into the next.
        Inputs inputs = healthy;
        row.change(inputs);
        EXPECT_EQ(MenuBarAttention::needsAttention(inputs), row.expected) << row.name;
    }
}

TEST(MenuBarAttentionTest, ModelUnavailableTable) {
    using Phase = marlow::masking::ModelInstall::Phase;
    // A running install is not reported as unavailable, while an error is, even with both flags
    // false. For a complete install the third argument decides: false means unavailable, true
    // means usable.
    EXPECT_FALSE(MenuBarAttention::modelUnavailable(Phase::installing, true, false));
    EXPECT_TRUE(MenuBarAttention::modelUnavailable(Phase::idle, true, true));
    EXPECT_FALSE(MenuBarAttention::modelUnavailable(Phase::idle, false, false));
    EXPECT_TRUE(MenuBarAttention::modelUnavailable(Phase::error, false, false));
    EXPECT_TRUE(MenuBarAttention::modelUnavailable(Phase::complete, false, false));
    EXPECT_FALSE(MenuBarAttention::modelUnavailable(Phase::complete, false, true));
}

// The hook may fire on any thread; the action the app sets hops to the main queue.
TEST(ScreenCaptureAccessTest, HookFromAWorkerReachesTheMainQueue) {
    platform::testkit::TestEnvironment env;
    env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    std::atomic<int> presented{0};
    auto main = env.sharedRunner();
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    // The hook runs on the thread that reports the failure, here the worker, so it does no more
    // than post. The runner is captured by value, the locals by reference.
    ScreenCaptureAccess::setOnDenied([main, &presented, &ranOn] {
        main->post([&presented, &ranOn] {
            ranOn = std::this_thread::get_id();
            ++presented;
        });
    });
    std::thread worker([&] { ScreenCaptureAccess::captureFailed(env.desktop()); });
    worker.join();
    // The worker has been joined, so the hook has already run; the zero shows that its action is
    // still waiting in the queue. Draining the queue then runs it on this thread.
    EXPECT_EQ(presented, 0);
    env.runner().runUntilIdle();
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(ranOn, mainThread);

    // Capture allowed: a failed capture is not a refusal.
    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    ScreenCaptureAccess::captureFailed(env.desktop());
    env.runner().runUntilIdle();
    EXPECT_EQ(presented, 1);
    // The hook is kept outside this test and refers to its locals, so it must be cleared before
    // they go out of scope.
    ScreenCaptureAccess::setOnDenied({});
    ScreenCaptureAccess::captureFailed(env.desktop());  // no hook: nothing
}

}  // namespace attention_coordinator_tests
