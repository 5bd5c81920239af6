/*
 * Runs the onboarding model through its steps against a simulated desktop, a fake session and
 * in-memory defaults. A test changes the outside world, then moves fake time or posts a
 * notification so the model notices, and checks the step, the stored resume key and the recorded
 * callbacks. Nothing queued on the main or background runner happens until the test runs that
 * runner. The last test stands apart and pins the text of the settings keys.
 */
#include "MarlowCore/ui/OnboardingModel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "MarlowCore/ui/SettingsKey.hpp"
#include "masking/ModelInstaller.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"

namespace onboarding_model_tests {

using namespace marlow::ui;
using marlow::masking::ModelInstall;
using marlow::ui::testing::FakeLoginItem;
using marlow::ui::testing::FakeSession;
using Step = OnboardingModel::Step;
namespace fs = std::filesystem;

// Members are built in declaration order, and two depend on it: the session takes the notification
// center, and root is derived from the environment's home. Keep env and center ahead of them.
class OnboardingModelTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(center);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    // Kept apart from the environment's runner, so a test can see that work was queued here and
    // has not run yet.
    std::shared_ptr<platform::MockTimeTaskRunner> background = std::make_shared<platform::MockTimeTaskRunner>();
    fs::path root = env.home() / "model";
    // One entry per call of the finish callback: true after the last step is completed, false
    // after a dismissal, and empty while neither has happened.
    std::vector<std::optional<bool>> finished;
    int relaunches = 0;
    int terminations = 0;

    // Both permissions start out denied. A test that wants one granted flips it and then lets the
    // model poll or become active.
    void SetUp() override {
        env.world().setTrusted(false);
        env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    }

    // A model install of its own for a root; no pin, so a run without a model in place fails.
    std::shared_ptr<ModelInstall> makeInstall() {
        ModelInstall::Dependencies deps;
        deps.main = env.sharedRunner();
        deps.defaults = defaults.get();
        // Hands back a null installer. Together with the absent pin this leaves files already
        // under root as the only way to a complete install.
        deps.makeInstaller = [](const fs::path&, const Hushmark::ModelPin&) {
            return std::shared_ptr<Hushmark::ModelInstaller>();
        };
        // Drops its callback, so a question about the connection's cost is never answered.
        deps.isExpensive = [](platform::Seconds, std::shared_ptr<platform::TaskRunner>, std::function<void(bool)>) {};
        deps.distributionSession = std::make_shared<platform::HttpSession>();
        return ModelInstall::make(root, std::nullopt, deps);
    }

    void placeCompleteModel() {
        fs::create_directories(root / "current");
        for (const std::string& file : Hushmark::ModelInstaller::requiredModelFiles()) {
            std::ofstream(root / "current" / file) << "x";
        }
    }

    // May be called more than once in a test. The models share the defaults, session, desktop and
    // runners, so a later one sees what an earlier one stored, but each gets its own install on
    // the same root.
    std::shared_ptr<OnboardingModel> make() {
        OnboardingModel::Dependencies deps;
        deps.session = session;
        deps.main = env.sharedRunner();
        deps.loginItem = loginItem;
        deps.install = makeInstall();
        deps.desktop = env.sharedDesktop();
        deps.defaults = defaults.get();
        deps.notifications = &center;
        deps.background = background;
        // Reports completion synchronously. Any delay before terminate is counted therefore comes
        // from the model, not from this stub.
        deps.relaunchApp = [this](std::function<void()> done) {
            ++relaunches;
            done();
        };
        deps.terminate = [this] { ++terminations; };
        return OnboardingModel::make(std::move(deps), [this](bool done) { finished.push_back(done); });
    }

    // Empty when no step is stored, which is the state after onboarding has been completed.
    std::optional<std::string> resumeKey() const {
        return defaults->stringForKey(SettingsKey::Onboarding::resumeStep);
    }
};

// The login-item opt-in runs on the worker it is given; there is no thread of its own to fall
// back on.
TEST_F(OnboardingModelTest, AModelWithoutItsBackgroundWorkerIsAWiringFault) {
    // The relaunch and terminate hooks are left out as well as the worker, so matching the message
    // matters: it shows which absence ended the process. The death check runs the call in a child
    // process, so the test itself goes on.
    OnboardingModel::Dependencies deps;
    deps.session = session;
    deps.main = env.sharedRunner();
    deps.loginItem = loginItem;
    deps.install = makeInstall();
    deps.desktop = env.sharedDesktop();
    deps.defaults = defaults.get();
    deps.notifications = &center;
    EXPECT_DEATH(OnboardingModel::make(deps, [](bool) {}), "OnboardingModel made without its background");
}

// These strings are what the resume key holds. Renaming one would make a stored step unreadable,
// and such a run starts over at welcome. Matching is exact, so "Welcome" with a capital is no
// step.
TEST_F(OnboardingModelTest, StepsHaveTheirRawValuesOnly) {
    std::vector<std::string> raw;
    for (Step s : OnboardingModel::allSteps) {
        raw.emplace_back(OnboardingModel::rawValue(s));
        EXPECT_EQ(OnboardingModel::step(raw.back()), s);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"welcome", "accessibility", "screen", "install", "updates", "signin", "done"}));
    EXPECT_EQ(OnboardingModel::step("Welcome"), std::nullopt);
    EXPECT_EQ(OnboardingModel::step(""), std::nullopt);
}

TEST_F(OnboardingModelTest, ResumeAtInstallStartsTheInstall) {
    defaults->set(SettingsKey::Onboarding::resumeStep, "install");
    auto model = make();
    EXPECT_EQ(model->step(), Step::install);
    // No pin and no model: the run started and failed at once.
    EXPECT_EQ(model->install().phase(), ModelInstall::Phase::error);
    EXPECT_FALSE(model->canContinue());
}

TEST_F(OnboardingModelTest, UnknownResumeTextStartsAtWelcome) {
    defaults->set(SettingsKey::Onboarding::resumeStep, "nowhere");
    auto model = make();
    EXPECT_EQ(model->step(), Step::welcome);
    // Still idle, because creating a model at an earlier step does not start the install.
    EXPECT_EQ(model->install().phase(), ModelInstall::Phase::idle);
}

TEST_F(OnboardingModelTest, ResumeAtSigninWhileSignedInWaitsForTheNextSessionChange) {
    session->signedIn = true;
    defaults->set(SettingsKey::Onboarding::resumeStep, "signin");
    auto model = make();
    EXPECT_EQ(model->step(), Step::signin);
    // Being signed in already is not enough: draining the runner leaves the step alone, and only
    // the session's change notice moves it on.
    env.runner().runUntilIdle();
    EXPECT_EQ(model->step(), Step::signin);
    session->change();
    env.runner().runUntilIdle();
    EXPECT_EQ(model->step(), Step::done);
    EXPECT_EQ(resumeKey(), "done");
}

TEST_F(OnboardingModelTest, ForwardPathWithPermissionsInstallAndSkippedSignIn) {
    placeCompleteModel();
    auto model = make();
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::accessibility);
    model->primaryAction();  // not trusted yet
    EXPECT_EQ(model->step(), Step::accessibility);
    EXPECT_FALSE(model->canContinue());

    env.world().setTrusted(true);
    // The model does not see the grant when the flag flips. Advancing 0.6 s gives the poll time to
    // tick and read it.
    env.runner().fastForwardBy(platform::Seconds(0.6));
    EXPECT_TRUE(model->axGranted());
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::screen);

    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    env.runner().fastForwardBy(platform::Seconds(0.6));
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::install);
    EXPECT_EQ(model->install().phase(), ModelInstall::Phase::complete);
    EXPECT_TRUE(model->canContinue());
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::updates);

    // Signed in while still on updates, so the next press goes past signin straight to done.
    session->signedIn = true;
    session->change();
    env.runner().runUntilIdle();
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::done);  // sign-in skipped
    EXPECT_EQ(resumeKey(), "done");
    // The opt-in is applied in the background, not waited for.
    EXPECT_EQ(loginItem->optInsApplied, 0);
    background->runUntilIdle();
    EXPECT_EQ(loginItem->optInsApplied, 1);

    model->primaryAction();
    // The press on done reports true once, marks onboarding as no longer needed and clears the
    // resume key.
    EXPECT_EQ(finished, (std::vector<std::optional<bool>>{true}));
    EXPECT_FALSE(OnboardingModel::isNeeded(*defaults));
    EXPECT_FALSE(resumeKey());

    // The poll stops with finish().
    EXPECT_FALSE(env.runner().hasPendingTask());

    // Since the resume key was cleared, a run that is asked for again begins at welcome and not at
    // done.
    OnboardingModel::markNeedsOnboarding(*defaults);
    EXPECT_TRUE(OnboardingModel::isNeeded(*defaults));
    EXPECT_EQ(make()->step(), Step::welcome);
}

TEST_F(OnboardingModelTest, SigninStepLeftOnlyBySigningIn) {
    defaults->set(SettingsKey::Onboarding::resumeStep, "signin");
    auto model = make();
    EXPECT_FALSE(model->canContinue());
    model->primaryAction();
    EXPECT_EQ(model->step(), Step::signin);
    // The failure reaches the model through the same change notice as a success does; it sets the
    // error text and leaves the step where it is.
    session->failure = marlow::account::SignInFailure::noMatchingAttempt;
    session->change();
    env.runner().runUntilIdle();
    EXPECT_EQ(model->signInError(), "That sign-in link has expired. Please sign in again.");
    model->logIn();
    // Starting a new attempt clears the previous error at once, before the session answers.
    EXPECT_FALSE(model->signInError());
    EXPECT_EQ(session->signIns, 1);
    model->signUp();
    EXPECT_EQ(session->signIns, 2);
    session->failure.reset();
    session->signedIn = true;
    session->change();
    env.runner().runUntilIdle();
    EXPECT_EQ(model->step(), Step::done);
}

TEST_F(OnboardingModelTest, DismissLeavesBothKeysAndStopsThePoll) {
    auto model = make();
    model->primaryAction();
    model->dismiss();
    EXPECT_EQ(finished, (std::vector<std::optional<bool>>{false}));
    // The key names the step that was showing, so the next model resumes at accessibility;
    // completion stays unset.
    EXPECT_EQ(resumeKey(), "accessibility");
    EXPECT_TRUE(OnboardingModel::isNeeded(*defaults));
    // A running poll would have its next tick queued here.
    EXPECT_FALSE(env.runner().hasPendingTask());
}

TEST_F(OnboardingModelTest, SecondPressOpensThePaneAndANewModelPromptsAgain) {
    auto model = make();
    model->openAccessibilitySettings();
    model->openAccessibilitySettings();
    model->openScreenRecordingSettings();
    model->openScreenRecordingSettings();
    // Of two presses on each button, the first asks the system and the second opens the settings
    // pane, hence one prompt, one request and two opened addresses.
    EXPECT_EQ(env.world().trustPrompts(), 1);
    EXPECT_EQ(env.desktop().simWindowServer().screenCaptureRequests(), 1);
    EXPECT_EQ(env.world().openedURLs(),
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
    // Whether a prompt was already shown is remembered by the model and not in the defaults, so a
    // new model over the same world prompts again.
    auto again = make();
    again->openAccessibilitySettings();
    EXPECT_EQ(env.world().trustPrompts(), 2);
}

TEST_F(OnboardingModelTest, DidStartSignInFollowsTheSessionOnThePoll) {
    auto model = make();
    session->awaitingCallback = true;
    env.runner().fastForwardBy(platform::Seconds(0.6));
    EXPECT_TRUE(model->didStartSignIn());
    // The attempt turns 900 s old: the session stops waiting, the next tick notices.
    env.runner().fastForwardBy(platform::Seconds(899.0));
    // Cleared by hand at 0.6 + 899 = 899.6 s of fake time; the next 0.6 s, up to 900.2 s, brings
    // the tick that reads it.
    session->awaitingCallback = false;
    env.runner().fastForwardBy(platform::Seconds(0.6));
    EXPECT_FALSE(model->didStartSignIn());
}

TEST_F(OnboardingModelTest, IdlePollAnnouncesNothingButActivationPollsAtOnce) {
    auto model = make();
    int changes = 0;
    model->onChange = [&] { ++changes; };
    // Several polls pass in 6 s, but onChange stays silent because no polled value differs from
    // the last one.
    env.runner().fastForwardBy(platform::Seconds(6.0));
    EXPECT_EQ(changes, 0);

    env.world().setTrusted(true);
    center.post(OnboardingModel::didBecomeActiveNotification);
    // Runs what is already due without moving time forward, so the grant is seen through the
    // activation notice and not through a later poll tick.
    env.runner().runUntilIdle();
    EXPECT_TRUE(model->axGranted());
    EXPECT_EQ(changes, 1);
}

TEST_F(OnboardingModelTest, ScreenRecordingRestartOnlyWhenNotGrantedAtStart) {
    auto model = make();
    EXPECT_FALSE(model->screenRecordingNeedsRestart());
    model->openScreenRecordingSettings();
    EXPECT_TRUE(model->screenRecordingNeedsRestart());

    // Allowed before the second model is created. That model starts with the permission, so
    // pressing the button does not ask for a restart, unlike the first model, which started
    // without it.
    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    auto granted = make();
    granted->openScreenRecordingSettings();
    EXPECT_FALSE(granted->screenRecordingNeedsRestart());

    model->relaunchForScreenRecording();
    // Stored before the app goes down, so the relaunched process resumes at the screen step.
    EXPECT_EQ(resumeKey(), "screen");
    EXPECT_EQ(relaunches, 1);
    // The relaunch hook has already reported back, yet termination waits for a turn of the main
    // runner.
    EXPECT_EQ(terminations, 0);
    env.runner().runUntilIdle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(OnboardingModelTest, ReleasedModelIgnoresLateTicksAndNotifications) {
    auto model = make();
    std::weak_ptr<OnboardingModel> weak = model;
    model.reset();
    // Expiry proves that neither the poll nor the observers keep the model alive. The events after
    // it have no expectations of their own: the test passes if they run without touching the freed
    // model.
    EXPECT_TRUE(weak.expired());
    session->change();
    center.post(OnboardingModel::didBecomeActiveNotification);
    env.runner().fastForwardBy(platform::Seconds(2.0));
}

// Values are stored under these strings, so a changed one would no longer find what earlier runs
// saved.
TEST(SettingsKeyTest, EveryKeyIsExact) {
    const std::pair<std::string_view, const char*> keys[] = {
        {SettingsKey::gating, "com.marlow.gatingPolicy"},
        {SettingsKey::launchAtLoginOptIn, "com.marlow.launchAtLogin.optIn"},
        {SettingsKey::autoUpdateEnabled, "com.marlow.autoUpdate.enabled"},
        {SettingsKey::updateProbation, "com.marlow.update.probation"},
        {SettingsKey::updateFailedBuilds, "com.marlow.update.failedBuilds"},
        {SettingsKey::gatingUnreadable, "com.marlow.gatingPolicy.unreadable"},
        {SettingsKey::gatingFromNewerBuild, "com.marlow.gatingPolicy.fromNewerBuild"},
        {SettingsKey::ModelUpdate::probation, "com.marlow.modelUpdate.probation"},
        {SettingsKey::ModelUpdate::failedVersions, "com.marlow.modelUpdate.failedVersions"},
        {SettingsKey::systemSupportWarnedMajor, "com.marlow.systemSupport.warnedMajor"},
        {SettingsKey::signedInIdentities, "com.marlow.settings.signedInIdentities"},
        {SettingsKey::Onboarding::completed, "com.marlow.onboarding.completed"},
        {SettingsKey::Onboarding::resumeStep, "com.marlow.onboarding.resumeStep"},
        {SettingsKey::RephraseCoachmark::acceptedCount, "com.marlow.rephraseCoachmark.acceptedCount"},
        {SettingsKey::RephraseCoachmark::impressions, "com.marlow.rephraseCoachmark.impressions"},
        {SettingsKey::RephraseCoachmark::lastShownAt, "com.marlow.rephraseCoachmark.lastShownAt"},
    };
    // Catches two members that share one string, which the comparison with the table alone would
    // let through if both rows held the same text.
    std::set<std::string_view> seen;
    for (const auto& [member, expected] : keys) {
        EXPECT_EQ(member, expected);
        EXPECT_TRUE(seen.insert(member).second) << member;
    }
}

}  // namespace onboarding_model_tests
