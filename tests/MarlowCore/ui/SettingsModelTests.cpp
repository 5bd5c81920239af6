/*
 * Drives a SettingsModel built on a real GatingStore and on fakes for the session, the login item
 * and the uninstaller. Two mock runners stand in for the main thread and the background worker, so
 * a test decides when queued work runs and how far time moves. Changes reach the model in two
 * ways: a test calls a method on it, or alters the store or a fake and then either reloads the
 * model or posts a notification and runs the main queue. The last test needs none of this and
 * checks how AppBuild reads version strings from a property dictionary.
 */
#include "MarlowCore/ui/SettingsModel.hpp"

#include <gtest/gtest.h>

#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"

namespace settings_model_tests {

using namespace marlow::ui;
using marlow::gating::GatingStore;
using marlow::gating::PausedAppsModel::Row;
using marlow::gating::PauseUntil;
using marlow::ui::testing::FakeLoginItem;
using marlow::ui::testing::FakeSession;
using marlow::ui::testing::FakeUninstaller;
using State = LoginItem::State;
using platform::Seconds;

class SettingsModelTest : public ::testing::Test {
protected:
    // Serves as both task queue and clock: now() reads its clock, so fast-forwarding moves the
    // pause ends and the model's timers together.
    std::shared_ptr<platform::MockTimeTaskRunner> main = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<platform::MockTimeTaskRunner> background = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    // Built from `*defaults` and `main`, so both must stay declared above it; members are
    // initialised in declaration order.
    GatingStore store{*defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), main};
    // The fake session keeps a reference to this center, so it has to be declared before the
    // session.
    platform::NotificationCenter center;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(center);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeUninstaller> uninstaller = std::make_shared<FakeUninstaller>();
    // Declared last so that the fixture lets go of the model first, while the store and the center
    // it was given by address still exist.
    std::shared_ptr<SettingsModel> model;

    void SetUp() override {
        SettingsModel::Dependencies deps;
        deps.main = main;
        // Passed as a plain pointer, as is the center below: the fixture keeps ownership of both.
        deps.gating = &store;
        deps.session = session;
        deps.loginItem = loginItem;
        deps.uninstaller = uninstaller;
        deps.notifications = &center;
        deps.background = background;
        deps.bundlePath = "/Applications/Marlow.app";
        deps.scopeID = "com.marlow.Marlow";
        model = SettingsModel::make(std::move(deps));
    }

    platform::WallTime now() const { return main->clock().now(); }
    // A moment relative to the mock clock. The cast is needed because chrono does not implicitly
    // turn fractional seconds into a duration counted in whole ticks.
    platform::WallTime later(double seconds) const {
        return now() + std::chrono::duration_cast<platform::WallTime::duration>(Seconds(seconds));
    }
};

// The uninstall environment is read on the worker it is given; there is no thread of its own to
// fall back on.
TEST_F(SettingsModelTest, AModelWithoutItsBackgroundWorkerIsAWiringFault) {
    SettingsModel::Dependencies deps;
    deps.main = main;
    deps.gating = &store;
    deps.session = session;
    deps.loginItem = loginItem;
    deps.uninstaller = uninstaller;
    deps.notifications = &center;
    // The statement runs in a child process, so the abort does not end the test run. The text is
    // matched against what the child writes to stderr, so rewording the message breaks this test.
    EXPECT_DEATH(SettingsModel::make(deps), "SettingsModel made without its background");
}

TEST_F(SettingsModelTest, FreshModel) {
    EXPECT_EQ(model->tab, SettingsView::Tab::account);
    EXPECT_TRUE(model->pausedRows().empty());
    EXPECT_FALSE(model->isSignedIn());
    EXPECT_EQ(model->launchAtLogin(), State::off);
    // Nothing has been stored yet, and a missing proactive setting counts as on.
    EXPECT_TRUE(model->proactiveEnabled());
    EXPECT_FALSE(model->confirmingUninstall());
}

TEST_F(SettingsModelTest, ExpiryTimerArmedHalfASecondAfterTheNextEnd) {
    store.pause(GatingStore::Scope::app("com.example.mail", "Mail"), PauseUntil::until(later(1.0)));
    model->reload(now());
    ASSERT_EQ(model->pausedRows().size(), 1u);
    EXPECT_EQ(model->pausedRows()[0].title, "Mail");
    ASSERT_TRUE(model->pendingExpiryDelay());
    // The end is 1.0 s away and the margin adds 0.5 s, which gives 1.5.
    EXPECT_DOUBLE_EQ(model->pendingExpiryDelay()->count(), 1.5);

    // When it fires, the lapsed pause is gone and no timer remains.
    main->fastForwardBy(Seconds(1.5));
    // The timer reloads the rows by itself; the test makes no reload call after moving the clock.
    EXPECT_TRUE(model->pausedRows().empty());
    EXPECT_FALSE(model->pendingExpiryDelay());

    // An end at or before the moment given gets the shortest delay.
    EXPECT_DOUBLE_EQ(SettingsModel::expiryDelay(now(), now()).count(), 0.5);
    // The end lies 20 s before the moment given. Without a floor at zero the delay would be -20 +
    // 0.5 = -19.5; with it, only the margin of 0.5 is left.
    EXPECT_DOUBLE_EQ(SettingsModel::expiryDelay(now(), later(20.0)).count(), 0.5);
    // The end comes first and the moment second, so this is 1.0 + 0.5.
    EXPECT_DOUBLE_EQ(SettingsModel::expiryDelay(later(1.0), now()).count(), 1.5);
    store.pause(GatingStore::Scope::app("com.example.chat", "Chat"), PauseUntil::until(later(10.0)));
    model->reload(now());
    ASSERT_TRUE(model->pendingExpiryDelay());
    // Chat's pause is still in the store here, so the timer goes because it was stopped and not
    // because nothing is left to expire.
    model->stopAutoExpiry();
    EXPECT_FALSE(model->pendingExpiryDelay());

    // After Chat is resumed, the indefinite global pause is the one left. It has no end to wait
    // for, so a reload must arm no timer even though something is paused.
    store.pause(GatingStore::Scope::global(), PauseUntil::indefinite());
    store.resume(GatingStore::Scope::app("com.example.chat", "Chat"));
    model->reload(now());
    EXPECT_FALSE(model->pendingExpiryDelay());
}

TEST_F(SettingsModelTest, ProactiveSwitchStoresFalseOrNothing) {
    model->setProactive(false);
    // An empty optional does not compare equal to false, so this proves that an explicit false was
    // stored.
    EXPECT_EQ(store.settings().global.proactive, false);
    main->runUntilIdle();  // the gating notification reloads the model
    EXPECT_FALSE(model->proactiveEnabled());
    model->setProactive(true);
    // Switching back on removes the stored value instead of writing true, which returns the
    // setting to its default.
    EXPECT_EQ(store.settings().global.proactive, std::nullopt);
    main->runUntilIdle();
    EXPECT_TRUE(model->proactiveEnabled());
}

TEST_F(SettingsModelTest, LoginItemApprovalFlag) {
    loginItem->afterRegistration = State::needsApproval;
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->launchAtLogin(), State::needsApproval);
    EXPECT_TRUE(model->launchAtLoginNeedsSystemSettings());
    model->reload(now());
    // The login item itself still reports needsApproval, so the flag survives a reload, unlike in
    // the failed registration further down.
    EXPECT_TRUE(model->launchAtLoginNeedsSystemSettings());

    // With the override cleared, setEnabled(false) replaces the needsApproval set on the next line
    // with off, and the flag falls with it.
    loginItem->afterRegistration.reset();
    loginItem->reported = State::needsApproval;
    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLoginNeedsSystemSettings());

    // Registered but not on (a failed registration): the flag shows right after the request only.
    loginItem->afterRegistration = State::off;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLoginNeedsSystemSettings());
    // The reload sees a plain off and no longer takes the earlier request into account, so the
    // flag clears.
    model->reload(now());
    EXPECT_FALSE(model->launchAtLoginNeedsSystemSettings());
}

TEST_F(SettingsModelTest, TwoTogglesWithinTheSettleTimeLeaveOneSettleTask) {
    loginItem->afterRegistration = State::needsApproval;
    model->setLaunchAtLogin(true);
    // The second request comes 0.2 s after the first, while the first settle task is still
    // waiting.
    main->fastForwardBy(Seconds(0.2));
    loginItem->afterRegistration.reset();
    model->setLaunchAtLogin(false);
    EXPECT_TRUE(model->isSettling());
    // The system settles on "on" meanwhile; only the second request's re-check runs.
    loginItem->reported = State::on;
    int changes = 0;
    // Hooked up after both toggles, so that changes they announce themselves are not counted.
    model->onChange = [&] { ++changes; };
    // This reaches 0.4 s after the first request and 0.2 s after the second; the step below
    // reaches 0.6 s and 0.4 s. A surviving first task would have shown up by the first check, and
    // the second task's change must fall between the two.
    main->fastForwardBy(Seconds(0.2));
    EXPECT_EQ(changes, 0);  // the first settle task was cancelled
    main->fastForwardBy(Seconds(0.2));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model->launchAtLogin(), State::on);
    EXPECT_FALSE(model->launchAtLoginNeedsSystemSettings());  // requested off: never flagged
    EXPECT_FALSE(model->isSettling());
}

TEST_F(SettingsModelTest, ResumingASiteRowLiftsThePauseUnderItsSiteKey) {
    for (const char* host : {"WWW.Example.COM.", "www.example.com", "example.com."}) {
        store.pause(GatingStore::Scope::site(host), PauseUntil::indefinite());
        model->reload(now());
        ASSERT_EQ(model->pausedRows().size(), 1u) << host;
        EXPECT_EQ(model->pausedRows()[0].id, "site:example.com");
        model->resume(model->pausedRows()[0].scope);
        // Neither a reload nor a run of the queue comes before this check, so resume() has to
        // refresh the rows itself.
        EXPECT_TRUE(model->pausedRows().empty()) << host;
        // Looks at the store too: a resume under another spelling of the host could leave the
        // pause in force behind an empty list.
        EXPECT_TRUE(store.policy().pause.sites.empty());
    }
}

TEST_F(SettingsModelTest, AccountFollowsTheSession) {
    session->signedIn = true;
    session->failure = marlow::account::SignInFailure::exchangeFailed;
    // Setting the fake's fields tells nobody. The model follows once the notification is posted
    // and the main queue has run.
    session->change();
    main->runUntilIdle();
    EXPECT_TRUE(model->isSignedIn());
    EXPECT_EQ(model->signInError(), "Could not finish signing in. Please try again.");
    EXPECT_EQ(session->emailLoads, 1);  // signed in without an address
    session->mail = "ada@example.com";
    session->change();
    main->runUntilIdle();
    EXPECT_EQ(model->email(), "ada@example.com");
    // The address is known by now, so the second change must not ask for it again.
    EXPECT_EQ(session->emailLoads, 1);
    // No runner is advanced between these calls and the counts, so each call has to reach its fake
    // directly.
    model->signIn();
    model->signOut();
    model->openAccountSettings();
    model->openDashboard();
    model->openLoginItemsSettings();
    EXPECT_EQ(session->signIns, 1);
    EXPECT_EQ(session->signOuts, 1);
    EXPECT_EQ(session->accountPages, 1);
    EXPECT_EQ(session->dashboards, 1);
    EXPECT_EQ(loginItem->settingsOpened, 1);
}

TEST_F(SettingsModelTest, UninstallStates) {
    uninstaller->result = {{"/Users/ada/Applications/Marlow.app"}, {"/Users/ada/Applications/Marlow.app"},
                           TransientLocation::diskImage};
    model->beginUninstall();
    EXPECT_TRUE(model->confirmingUninstall());
    EXPECT_TRUE(model->otherInstalledCopies().empty());  // read on the worker, applied on main
    // The worker's read is finished after this, but its result still waits in the main queue, so
    // the model must look unchanged until main runs.
    background->runUntilIdle();
    EXPECT_TRUE(model->otherInstalledCopies().empty());
    main->runUntilIdle();
    EXPECT_EQ(model->otherInstalledCopies().size(), 1u);
    EXPECT_EQ(model->folderConsentCopies().size(), 1u);
    EXPECT_EQ(model->transientLocation(), TransientLocation::diskImage);

    model->cancelUninstall();
    EXPECT_FALSE(model->confirmingUninstall());

    // Account deletion without sign-in: nothing runs.
    model->beginUninstall();
    // The session is signed out, so there is no address to pass on. The request is refused before
    // the uninstaller is called, and the confirmation stays open for another try.
    model->confirmUninstall(true);
    EXPECT_EQ(model->uninstallError(), "Marlow couldn't confirm which account to delete, so nothing was removed. "
                                       "Sign in again and retry.");
    EXPECT_TRUE(uninstaller->runs.empty());
    EXPECT_TRUE(model->confirmingUninstall());

    model->confirmUninstall(false);
    EXPECT_TRUE(model->uninstallInProgress());
    // Starting a run clears the error left by the refused attempt.
    EXPECT_FALSE(model->uninstallError());
    ASSERT_EQ(uninstaller->runs.size(), 1u);
    // No address means that the app is removed and the account is kept.
    EXPECT_EQ(uninstaller->runs[0], std::nullopt);
    // Once a run has started, neither a cancel nor a second confirmation may have an effect; a
    // second run would make the count 2.
    model->cancelUninstall();
    model->confirmUninstall(false);
    EXPECT_TRUE(model->uninstallInProgress());
    EXPECT_EQ(uninstaller->runs.size(), 1u);

    // The uninstaller throws.
    uninstaller->finish(std::unexpected(describeAccountDeletionFailure("Server said no.")));
    EXPECT_FALSE(model->uninstallInProgress());
    EXPECT_EQ(model->uninstallError(), "Your account couldn't be deleted, so Marlow wasn't removed. Server said no.");

    // It returns, but the app is still running three seconds later.
    session->signedIn = true;
    session->mail = "ada@example.com";
    // The session was changed without a notification, so the model has to be reloaded before it
    // knows the address.
    model->reload(now());
    model->confirmUninstall(true);
    EXPECT_EQ(uninstaller->runs.back(), "ada@example.com");
    uninstaller->finish({});
    // A successful answer does not end the progress by itself. At 2.9 s the model still waits; the
    // next 0.1 s completes the three seconds and brings up the error.
    main->fastForwardBy(Seconds(2.9));
    EXPECT_TRUE(model->uninstallInProgress());
    main->fastForwardBy(Seconds(0.1));
    EXPECT_FALSE(model->uninstallInProgress());
    EXPECT_EQ(model->uninstallError(), "Marlow removed your data but couldn't delete itself. Drag Marlow from your "
                                       "Applications folder to the Trash to finish.");
}

TEST(AppBuildTest, TrimmedVersionAndOptionalBuild) {
    using Dict = platform::PropertyValue::Dictionary;
    auto full = AppBuild::from(Dict{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "812"}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->displayText(), "Version 2.4.1 (812)");
    EXPECT_EQ(full->buildLabel(), "(812)");

    // Spaces and the newline around the version are cut off. Without a build number the text has
    // no parentheses.
    auto trimmed = AppBuild::from(Dict{{"CFBundleShortVersionString", "  2.4.1 \n"}});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->displayText(), "Version 2.4.1");
    EXPECT_FALSE(trimmed->build);

    // A build that is blank after trimming counts as missing, but the version alone still makes a
    // valid result.
    auto blankBuild = AppBuild::from(Dict{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", " \t"}});
    ASSERT_TRUE(blankBuild);
    EXPECT_FALSE(blankBuild->build);

    // The version is required: a blank one, a missing one, one that is not a string, or no
    // dictionary at all gives no result, even when a build is present.
    EXPECT_FALSE(AppBuild::from(Dict{{"CFBundleShortVersionString", " \n"}}));
    EXPECT_FALSE(AppBuild::from(Dict{{"CFBundleVersion", "812"}}));
    EXPECT_FALSE(AppBuild::from(Dict{{"CFBundleShortVersionString", 2}}));
    EXPECT_FALSE(AppBuild::from(std::nullopt));
}

}  // namespace settings_model_tests
