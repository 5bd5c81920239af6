/*
 * Drives the application delegate of a menu bar app through launch, URL intake, quitting,
 * reopening, its windows and its menus, inside a simulated desktop with a mock clock. A test sets
 * harness fields such as incumbent, trusted or the environment first, because the delegate reads
 * them while it is made and launched, and then checks counters such as exits, runLoopStops and
 * waits. make() gives a delegate that has not launched yet, for tests that act before or during
 * the launch, while launch() brings it up. Mock time moves through env.runner(), whereas work that
 * crosses a real socket is awaited with pumpUntil. Later fixtures build on the first one by
 * wrapping the service factories or by clicking through the simulated menu bar.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "Marlow/AppDelegate.hpp"
#include "Marlow/AppWindowShell.hpp"
#include "Marlow/InstallWindowController.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "Marlow/WindowActivation.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/TokenStorage.hpp"
#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/World.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/desktop/TextField.hpp"
#include "platform/desktop/Window.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "Marlow/AboutWindowController.hpp"
#include "Marlow/StatusItemController.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/Marlow/AppDelegateHarness.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestSupport.hpp"

namespace appdelegatetest {

using platform::fourCharCode;
using platform::QuitEvent;
using platform::URL;
using testsupport::LoopbackServer;

// Stands for the login item so that a test can count opt-ins without touching the system. Its
// state stays off whatever is asked of it, so the counter is the one thing that changes.
class RecordingLoginItem final : public marlow::ui::LoginItem {
public:
    // Atomic because the test for finishing onboarding polls it while the opt-in may still be on
    // its way.
    std::atomic<int> applied{0};
    State status() override { return State::off; }
    // Answers off even for a request to enable, so no test can read a successful opt-in from the
    // state; they look at applied instead.
    State setEnabled(bool) override { return State::off; }
    void applyOptIn() override { ++applied; }
    void openSystemSettingsLoginItems() override {}
};

// A modal window of the app (an alert), for the reopen ladder.
class ModalWindow final : public platform::AppWindow {
public:
    bool isVisible() const override { return true; }
    bool isTitled() const override { return true; }
    // Visible, titled and modal together, so the window counts as an open alert when the delegate
    // decides how to answer a reopen.
    bool isModal() const override { return true; }
    void performClose() override {}
};

// Puts n into both tokens, so successive refreshes can be told apart: tokensJSON(1) carries
// access-1 and refresh-1. Both expiries are fixed, and the refresh token outlives the access
// token.
std::string tokensJSON(int n) {
    return R"({"userId":"user-1","accessToken":"access-)" + std::to_string(n) +
           R"(","accessTokenExpiry":"2030-01-01T00:00:00Z","refreshToken":"refresh-)" + std::to_string(n) +
           R"(","refreshTokenExpiry":"2031-01-01T00:00:00Z"})";
}

// Base fixture for the delegate tests: it feeds the harness a counting login item and permission
// answers that a test can change, and holds a loopback backend that stays without routes until
// serveBackend() is called.
class AppDelegateTest : public marlow_app_testing::AppDelegateHarness {
protected:
    AppDelegateTest() {
        // The qualified name is needed because this class has a member called loginItem too;
        // without it the line would assign the member to itself and the harness would keep its
        // own.
        AppDelegateHarness::loginItem = loginItem;
        // Reads axTrusted at the time of the call, so a test can withdraw the permission before it
        // launches the delegate.
        accessibilityTrusted = [this] { return axTrusted; };
        screenRecordingGranted = [] { return true; };
    }
    // Sets up the three answers a restored session needs: a token refresh, the user's profile and
    // the legal status. Tests that expect a signed-in delegate call it before launching.
    void serveBackend() {
        // The status is looked up per request, so a test can turn the refresh into an outage. The
        // counter rises on a 200 only: a session stored as refresh-0 gets access-1 and refresh-1
        // from its first successful refresh, and a failed one uses up no number.
        server.route("POST", "/api/user/refresh-token", [this](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{refreshStatus, refreshStatus == 200 ? tokensJSON(++issued) : "{}"};
        });
        server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com","firstName":"Ada","lastName":"Lovelace"})"});
        server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
    }
    // The copy that already holds the role. Its process identifier, 4242, is also the number from
    // which the hand-over tests build the socket path, so the two must stay equal.
    Instance runningCopy() { return Instance{4242, "com.marlow.Marlow", std::nullopt, std::filesystem::path("/Applications/Marlow.app")}; }

    // Must stay above restURL: members are built in declaration order, and restURL's initializer
    // asks the server for its address.
    LoopbackServer server;
    testsupport::ScopedEnv restURL{"REST_API_BASE_URL", server.url("/api")};
    bool axTrusted = true;
    // Status of the refresh route. Anything but 200 is sent with an empty JSON object in place of
    // tokens.
    int refreshStatus = 200;
    std::atomic<int> issued{0};
    std::shared_ptr<RecordingLoginItem> loginItem = std::make_shared<RecordingLoginItem>();
};

// --- Launch ---------------------------------------------------------------------------------------

TEST_F(AppDelegateTest, LaunchFromADiskImageStopsBeforeTheClaimAndRegistersNothing) {
    // Set before launch(), since the disk image question is answered during the launch.
    fromDiskImage = true;
    auto& d = launch();
    // The harness notes the claim's wait here, as the fresh copy test shows, so an empty list
    // means that the claim was not reached.
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(d.launched());
    EXPECT_EQ(d.observerCount(), 0u);
    EXPECT_EQ(heartbeats, 0);
    EXPECT_FALSE(d.hasOutageRetryTimer());
}

// A copy on a "disk image" (the home's volumes folder) on a system the makers have not verified:
// the warning first, then the offer; the move installs it, hands the URLs received meanwhile to
// it, and quits this copy for the relaunch without claiming anything.
TEST_F(AppDelegateTest, ACopyOnADiskImageWarnsThenMovesToApplicationsAndRelaunchesFromThere) {
    // The location is what makes this a disk image copy: the bundle lies below the volumes folder.
    // The file written next gives the move something to copy.
    const auto image = platform::Folders::volumes() / "Marlow/Marlow.app";
    env.homeDir().write("Volumes/Marlow/Marlow.app/Contents/MacOS/Marlow", "binary");
    env.setMainBundle(image, {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
    // The system version set below, 27, is not among the verified 15 and 26, so the warning is
    // due. The manifest address is unset so that this variable decides.
    testsupport::ScopedEnv verified{"MR_VERIFIED_MACOS", "15,26"};
    testsupport::ScopedEnv noManifest{"MACOS_MANIFEST_URL", std::nullopt};
    env.world().setOperatingSystemVersion({27, 0, 0});
    // Onboarding counts as done at this point, which gives the check after the move its meaning:
    // the move has to make it needed again.
    markOnboarded();
    // Lets the real steps run, so that their alerts appear in the simulated world. Without the
    // second flag the harness just counts the warning in systemWarnings.
    realSelfInstall = realSystemWarning = true;

    make().applicationDidFinishLaunching();
    env.runner().runUntilIdle();
    // One alert and not two: the offer to move has to wait until the warning is answered. The
    // assertion also guards the front() call on the next line.
    ASSERT_EQ(env.world().pendingAlerts().size(), 1u);
    EXPECT_EQ(env.world().pendingAlerts().front().message, "This version of macOS hasn\u2019t been tested yet.");
    // Arrives while the warning is still open, so the delegate has to keep it and later pass it to
    // the installed copy.
    app->open({*URL::parse("marlow://auth?code=c1&state=s1")});
    EXPECT_EQ(delegate->pendingURLs().size(), 1u);  // nothing is handled before the launch goes on
    // Button 0 is the warning's Continue; the offer to move comes up on a later turn, hence the
    // run until idle.
    ASSERT_TRUE(env.world().answerAlert(0));
    env.runner().runUntilIdle();
    ASSERT_EQ(env.world().pendingAlerts().size(), 1u);
    EXPECT_EQ(env.world().pendingAlerts().front().message, "Move Marlow to your Applications folder?");
    // Button 0 accepts the move. The next test answers the same alert with 1 to decline it.
    ASSERT_TRUE(env.world().answerAlert(0));
    env.runner().runUntilIdle();

    const auto installed = platform::Folders::applications() / "Marlow.app";
    // The file written below the volumes folder has to turn up here, which shows that the bundle's
    // contents were copied and not just its folder made.
    EXPECT_TRUE(std::filesystem::exists(installed / "Contents/MacOS/Marlow"));
    // Exactly one relaunch, and it names the installed bundle, not the one on the image.
    EXPECT_EQ(relaunches, (std::vector<Relaunch>{{installed, std::nullopt, 0}}));
    EXPECT_TRUE(delegate->intentionalQuit());
    // This copy leaves through the normal termination, which ends the run loop, unlike a copy that
    // stands down and is counted in exits.
    EXPECT_EQ(runLoopStops, 1);
    EXPECT_TRUE(delegate->pendingURLs().empty());
    // True although markOnboarded() ran above: after the move the installed copy starts with
    // onboarding.
    EXPECT_TRUE(marlow::ui::OnboardingModel::isNeeded(platform::UserDefaults::standard()));
    // The launch stopped before the claim, and a copy on a disk image is never registered.
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(delegate->launched());
    EXPECT_TRUE(marlow::lifecycle::Uninstaller::ApplicationRegistry::urlsForBundleIdentifier("com.marlow.Marlow").empty());
    // Counts answered alerts as well, so two means the warning and the offer and nothing after
    // them.
    EXPECT_EQ(env.world().presentedAlerts().size(), 2u);

    // The sign-in return waits for the installed copy, which takes it as it claims its role.
    TearDown();
    // From here the test plays the installed copy: the same identifier, now running from the
    // applications folder, with the folders and defaults that the first copy left behind.
    env.setMainBundle(installed, {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
    // The second launch is about the kept URL, so both steps go back to the harness and raise no
    // alerts.
    realSelfInstall = realSystemWarning = false;
    auto& log = env.log();
    auto& installedCopy = launch();
    EXPECT_TRUE(installedCopy.instanceRoleSettled());
    // State s1 belongs to no sign-in begun here, so the callback is refused, but the refusal
    // proves that the kept URL was delivered to this copy.
    EXPECT_TRUE(log.contains("auth callback ignored: no live sign-in matches it"));
    // The kept file must be gone once it has been taken, or a later launch would handle the same
    // URL again.
    EXPECT_FALSE(std::filesystem::exists(marlow::lifecycle::URLHandOver::keptPath(handOverFolder, ownSignature->team)));
}

// Declining the move is no reason to stop: the launch continues from the image with the claim and
// installs nothing.
TEST_F(AppDelegateTest, DontMoveGoesOnLaunchingFromTheDiskImage) {
    env.homeDir().write("Volumes/Marlow/Marlow.app/Contents/MacOS/Marlow", "binary");
    env.setMainBundle(platform::Folders::volumes() / "Marlow/Marlow.app",
                      {{"CFBundleIdentifier", platform::PropertyValue(std::string("com.marlow.Marlow"))}});
    markOnboarded();
    // Only the offer to move is real here; the system warning is still counted by the harness.
    realSelfInstall = true;
    make().applicationDidFinishLaunching();
    env.runner().runUntilIdle();
    // Already counted while the offer is open, so the warning's step comes before the offer.
    EXPECT_EQ(systemWarnings, 1);
    EXPECT_FALSE(delegate->launched());
    // Button 1 declines the move. Until then launched() is false, as the line above checks.
    ASSERT_TRUE(env.world().answerAlert(1));
    env.runner().runUntilIdle();
    EXPECT_TRUE(relaunches.empty());
    // The claim runs now, after the answer, and once.
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_TRUE(delegate->launched());
    EXPECT_FALSE(std::filesystem::exists(platform::Folders::applications() / "Marlow.app"));
}

// The warning stands before onboarding, shows once per major and leaves the rest of the launch running.
TEST_F(AppDelegateTest, AnUnverifiedSystemIsWarnedAboutOnceBeforeOnboarding) {
    // Verified versions 15 and 26 against a system at 27, so the warning is due on the first
    // launch and is held back on the second by the stored major.
    testsupport::ScopedEnv verified{"MR_VERIFIED_MACOS", "15,26"};
    testsupport::ScopedEnv noManifest{"MACOS_MANIFEST_URL", std::nullopt};
    env.world().setOperatingSystemVersion({27, 0, 0});
    realSystemWarning = true;
    auto& d = launch();
    // The open alert does not hold up the launch itself; just onboarding waits for the answer.
    EXPECT_TRUE(d.launched());
    ASSERT_EQ(env.world().pendingAlerts().size(), 1u);
    // Taken by value, because the alert leaves the pending list when it is answered.
    const auto alert = env.world().pendingAlerts().front();
    EXPECT_EQ(alert.message, "This version of macOS hasn\u2019t been tested yet.");
    EXPECT_NE(alert.informativeText.find("macOS 27.0 yet"), std::string::npos);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"Continue"});
    EXPECT_FALSE(d.onboarding());
    ASSERT_TRUE(env.world().answerAlert(0));
    env.runner().runUntilIdle();
    EXPECT_TRUE(d.onboarding());
    // Stored from version 27.0.0. The second launch compares against this value, so 27.1 would
    // count as warned while 28 would not.
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey("com.marlow.systemSupport.warnedMajor"), 27);

    // The next launch on the same major goes straight to onboarding.
    TearDown();
    // The simulated world and the defaults outlive TearDown(), so this launch finds the stored
    // major, and the count of presented alerts must still be the one from before.
    auto& again = launch();
    EXPECT_TRUE(again.onboarding());
    EXPECT_TRUE(env.world().pendingAlerts().empty());
    EXPECT_EQ(env.world().presentedAlerts().size(), 1u);
}

// The plain launch of an onboarded, signed-out copy with no other copy running. It is the
// counterpart of the stand-down test, where the same parts must be absent.
TEST_F(AppDelegateTest, AFreshCopyClaimsTheRoleAndBringsEverythingUp) {
    markOnboarded();
    auto& d = launch();
    // The launch registers the bundle, as the system would, so that an uninstall finds it.
    EXPECT_EQ(marlow::lifecycle::Uninstaller::ApplicationRegistry::urlsForBundleIdentifier("com.marlow.Marlow"),
              std::vector<std::filesystem::path>{env.home() / "Marlow.app"});
    // A single entry, so the role was claimed in one attempt with these two values.
    EXPECT_EQ(waits, (std::vector<std::pair<double, double>>{{2.0, 0.1}}));
    EXPECT_TRUE(d.instanceRoleSettled());
    EXPECT_TRUE(d.launched());
    EXPECT_EQ(d.observerCount(), 6u);  // five workspace observers and the uninstaller's
    EXPECT_TRUE(d.hasOutageRetryTimer());
    EXPECT_EQ(heartbeats, 1);
    EXPECT_TRUE(d.isListeningForHandOver());
    // 1111 is the process identifier this copy listens under, and the termination test looks for
    // the same socket to be removed.
    EXPECT_TRUE(std::filesystem::exists(marlow::lifecycle::URLHandOver::socketPath(handOverFolder, 1111)));
    // With no window open the app stays out of the Dock.
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::accessory);
    EXPECT_EQ(d.lastAllowed(), false);  // signed out
    EXPECT_FALSE(d.modelProbationCheckScheduled());  // no model on probation
}

TEST_F(AppDelegateTest, AModelOnProbationIsCheckedFifteenSecondsAfterLaunch) {
    markOnboarded();
    // Must be in the defaults before the launch, which decides then whether to schedule the check.
    platform::UserDefaults::standard().set(
        "com.marlow.modelUpdate.probation",
        platform::PropertyValue::Dictionary{{"new", platform::PropertyValue(std::string("2.0.0"))},
                                            {"previous", platform::PropertyValue(std::string("1.0.0"))},
                                            {"attempts", platform::PropertyValue(0LL)}});
    auto& d = launch();
    EXPECT_TRUE(d.modelProbationCheckScheduled());
    // Stops just short of the limit: 14.9 s leaves the check pending, and the further 0.1 s makes
    // 15 s and runs it.
    env.runner().fastForwardBy(platform::Seconds(14.9));
    EXPECT_TRUE(d.modelProbationCheckScheduled());
    env.runner().fastForwardBy(platform::Seconds(0.1));
    EXPECT_FALSE(d.modelProbationCheckScheduled());
}

// A copy that finds another one running gives way. Without URLs to hand over there is nothing to
// wait for, so it exits as soon as the main queue turns.
TEST_F(AppDelegateTest, ACopyThatStandsDownMakesNothingAndExitsOnTheNextTurnWithoutURLs) {
    incumbent = runningCopy();
    // Made and launched by hand, so that the state before the next turn of the queue can be
    // checked.
    auto& d = make();
    d.applicationDidFinishLaunching();
    EXPECT_EQ(exits, 0);  // the exit comes on a later turn of the main queue
    // The clean mark is set before the exit, because this path bypasses the application
    // termination that would otherwise set it.
    EXPECT_EQ(cleanMarks, 1);
    env.runner().runUntilIdle();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(d.standingDownFor());
    // The role is not settled here: it belongs to the other copy, so the parts that depend on it
    // must not exist.
    EXPECT_FALSE(d.instanceRoleSettled());
    EXPECT_FALSE(d.launched());
    EXPECT_EQ(d.observerCount(), 0u);
    EXPECT_FALSE(d.hasOutageRetryTimer());
    EXPECT_EQ(heartbeats, 0);
    EXPECT_FALSE(d.isListeningForHandOver());
    // It never went through application termination.
    EXPECT_FALSE(app->isTerminating());
    EXPECT_EQ(runLoopStops, 0);
}

TEST_F(AppDelegateTest, StandingDownHandsQueuedAndLaterURLsToTheRunningCopyThenExits) {
    std::vector<std::string> received;
    // Plays the running copy's end of the hand-over, listening on the socket for process 4242. The
    // URLs arrive through the test's runner, so received is filled while the test pumps.
    auto receiver = marlow::lifecycle::URLHandOver::Receiver::listen(
        marlow::lifecycle::URLHandOver::socketPath(handOverFolder, 4242), env.sharedRunner(),
        [&](std::vector<std::string> urls) { received.insert(received.end(), urls.begin(), urls.end()); });
    ASSERT_TRUE(receiver);
    incumbent = runningCopy();
    // Not launched yet, so the URLs opened next reach a delegate that does not know its role.
    make();
    // Opened before the claim: queued, other schemes dropped.
    app->open({*URL::parse("marlow://auth?code=c1&state=s1"), *URL::parse("https://example.com/x"), *URL::parse("marlow-dev://auth")});
    // One of three is kept: the web address and the development scheme are dropped on arrival,
    // before the role is known.
    EXPECT_EQ(delegate->pendingURLs().size(), 1u);
    delegate->applicationDidFinishLaunching();
    // Empty straight after the launch call: the queue has passed to the sender, although the
    // delivery itself takes longer.
    EXPECT_TRUE(delegate->pendingURLs().empty());
    // The hand-over crosses a real socket, so the test pumps until both the exit and the delivery
    // have happened.
    ASSERT_TRUE(pumpUntil([&] { return exits > 0 && !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"marlow://auth?code=c1&state=s1"});
    // A URL that arrives while standing down goes over too, not handled here.
    app->open({*URL::parse("marlow://uninstall")});
    // The harness counts exits and does not end the process, so the delegate is still there to
    // forward a URL that comes late.
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.back(), "marlow://uninstall");
    // Handled here, this URL would have opened Settings, as the uninstall URL test shows.
    EXPECT_FALSE(delegate->settingsWindow().isVisible());
}

TEST_F(AppDelegateTest, StandingDownEndsAfterThreeSecondsWhenTheRunningCopyNeverAnswers) {
    // A listener that never accepts: the sender waits for its confirmation.
    ASSERT_TRUE(marlow::lifecycle::URLHandOver::preparePrivateFolder(handOverFolder));
    // Bound to the path the sender will use for process 4242, so the connection reaches this
    // socket.
    const auto path = marlow::lifecycle::URLHandOver::socketPath(handOverFolder, 4242);
    // Once it listens, the system completes connections into the backlog without an accept, so the
    // sender connects and then waits for an answer that does not come.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied; as the structure starts zeroed, the path stays
    // terminated even if it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    incumbent = runningCopy();
    make();
    app->open({*URL::parse("marlow://auth?code=c&state=s")});
    delegate->applicationDidFinishLaunching();
    // At 2.9 s the copy still waits for the confirmation; the next 0.1 s reaches the limit of
    // three seconds and it exits.
    env.runner().fastForwardBy(platform::Seconds(2.9));
    EXPECT_EQ(exits, 0);
    env.runner().fastForwardBy(platform::Seconds(0.1));
    EXPECT_EQ(exits, 1);
    // The sender gives up once the listener goes away.
    ::close(silent);
    ::unlink(path.c_str());
    // The sender's own end also leads to an exit, which a real process would not live to see.
    // Waiting for it keeps the sender from running on past the test.
    ASSERT_TRUE(pumpUntil([&] { return exits == 2; }));
}

TEST_F(AppDelegateTest, AnUntrustedRunningCopyGetsNoURLsAndTheCopyStillExits) {
    // Makes the signature check on the running copy fail. The URL may carry a sign-in code, so it
    // must not reach a program that is not one of ours.
    trusted = false;
    incumbent = runningCopy();
    make();
    app->open({*URL::parse("marlow://auth?code=c&state=s")});
    auto& log = env.log();
    delegate->applicationDidFinishLaunching();
    env.runner().runUntilIdle();
    // The refusal does not keep this copy alive: with nothing to send, it exits as soon as the
    // queue runs.
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(log.contains("not handing the URL to com.marlow.Marlow: it is not signed as one of ours"));
}

TEST_F(AppDelegateTest, OnboardingAtLaunchFollowsTheTwoVariablesAndTheStoredState) {
    // One launch: the two variables, where nullopt is unset and "" is set but empty, the stored
    // state, and whether onboarding must show.
    struct Case {
        std::optional<std::string> onboarding;
        std::optional<std::string> watch;
        bool completed;
        bool shows;
    };
    // The presence of a variable counts, not its text. MARLOW_ONBOARDING shows onboarding even
    // when it is completed, MARLOW_WATCH hides it even when it is needed, and with both set, as in
    // the last case, MARLOW_ONBOARDING wins.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, true}, {std::nullopt, std::nullopt, true, false}, {"", std::nullopt, true, true},
        {"1", std::nullopt, true, true},           {std::nullopt, "", false, false},          {"", "", false, true},
    };
    for (const auto& c : cases) {
        // Runs before the first case too, so no case meets the delegate or the stored state of an
        // earlier one.
        TearDown();
        platform::UserDefaults::standard().removeObject(std::string(marlow::ui::SettingsKey::Onboarding::completed));
        if (c.completed) markOnboarded();
        environment.clear();
        // An empty string still adds the key, which keeps a variable that is set but empty apart
        // from one that is unset.
        if (c.onboarding) environment["MARLOW_ONBOARDING"] = *c.onboarding;
        if (c.watch) environment["MARLOW_WATCH"] = *c.watch;
        systemWarnings = 0;
        auto& d = launch();
        EXPECT_EQ(static_cast<bool>(d.onboarding()), c.shows) << c.onboarding.value_or("-") << " " << c.watch.value_or("-");
        // The system warning belongs to onboarding here: a launch that does not show onboarding
        // does not ask for it.
        EXPECT_EQ(systemWarnings, c.shows ? 1 : 0);
    }
}

TEST_F(AppDelegateTest, OnboardingNeededAtLaunchStartsNoInstallAndSuppressesAttention) {
    // Nothing is stored as completed, so this launch shows onboarding, and prompts and downloads
    // have to leave the start to it.
    auto& d = launch();
    ASSERT_TRUE(d.attention());
    EXPECT_TRUE(d.attention()->isSuppressed());
    EXPECT_EQ(d.modelInstall()->phase(), marlow::masking::ModelInstall::Phase::idle);
    EXPECT_FALSE(d.modelInstall()->hasTaskInFlight());
}

TEST_F(AppDelegateTest, StartRuleIsOffBeforeTheRestoreAndOnOneTurnAfterIt) {
    serveBackend();
    markOnboarded();
    // The stored token is what gives the launch a session to restore; without it the delegate
    // would settle as signed out.
    ASSERT_TRUE(marlow::account::TokenStorage::makeDefault()->save("refresh-0"));
    std::optional<bool> allowedAtChange;
    // The observer looks at the rule at the very moment the session reports the sign-in, which a
    // check after the pump would miss. The first value is kept, so later notifications do not
    // overwrite it.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        marlow::account::AuthSession::didChangeNotification, [&](const platform::Notification&) {
            if (delegate && delegate->auth().isSignedIn() && !allowedAtChange) allowedAtChange = delegate->lastAllowed();
        });
    auto& d = make();
    d.applicationDidFinishLaunching();
    EXPECT_EQ(d.lastAllowed(), false);
    EXPECT_FALSE(d.assistantIsMonitoring());
    ASSERT_TRUE(pumpUntil([&] { return d.authSettled(); }));
    // The optional starts empty, and empty is not equal to false, so this also proves that the
    // notification came.
    EXPECT_EQ(allowedAtChange, false);  // the session change re-applies the rule a turn later
    env.runner().runUntilIdle();
    EXPECT_EQ(d.lastAllowed(), true);
    EXPECT_TRUE(d.assistantIsMonitoring());
    // Termination stops the assistant and lets its parts go before the run loop ends.
    app->terminate();
    // The controller is already gone when terminate() returns, not on a later turn.
    EXPECT_FALSE(d.controller());
    EXPECT_EQ(runLoopStops, 1);
}

// Two kinds of token request: a forced one refreshes once for itself, while an ordinary one starts
// a background refresh if the session is stale.
TEST_F(AppDelegateTest, AnOrdinaryProxyTokenRequestAlsoRefreshesAStaleSessionAForcedOneOnlyItself) {
    serveBackend();
    markOnboarded();
    ASSERT_TRUE(marlow::account::TokenStorage::makeDefault()->save("refresh-0"));
    auto& d = launch();
    ASSERT_TRUE(pumpUntil([&] { return d.authSettled() && d.auth().isSignedIn(); }));
    ASSERT_TRUE(d.proxy());
    // Counts what reached the server, so a second refresh running beside the forced one would
    // show.
    auto refreshes = [&] { return server.count("/api/user/refresh-token"); };
    ASSERT_EQ(refreshes(), 1u);
    // Two levels on purpose: the outer optional says that the callback has run, the inner one is
    // the token it got, which may be missing.
    std::optional<std::optional<std::string>> token;
    d.proxy()->token(true, [&](std::optional<std::string> t) { token = std::move(t); });
    ASSERT_TRUE(pumpUntil([&] { return token.has_value(); }));
    EXPECT_EQ(refreshes(), 2u);  // the forced refresh, and no background one beside it
    // The 30 s ticks find the session fresh enough (60 s) and refresh nothing.
    env.runner().fastForwardBy(platform::Seconds(61));
    EXPECT_EQ(refreshes(), 2u);
    token.reset();
    // 61 s have passed, just over the 60 s for which the session counts as fresh, so this request
    // brings a third refresh with it.
    d.proxy()->token(false, [&](std::optional<std::string> t) { token = std::move(t); });
    ASSERT_TRUE(pumpUntil([&] { return token.has_value() && refreshes() == 3u; }));
}

TEST_F(AppDelegateTest, ASignedOutThirtySecondTickSendsNoRequest) {
    serveBackend();
    auto& d = launch();
    // Two full periods of the retry timer. No token was stored, so there is no session for a tick
    // to refresh.
    env.runner().fastForwardBy(platform::Seconds(30));
    env.runner().fastForwardBy(platform::Seconds(30));
    EXPECT_TRUE(d.hasOutageRetryTimer());
    // The list covers the launch as well: being signed out, it sent nothing either.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppDelegateTest, AnotherApplicationsActivationRetriesAFailedRestore) {
    serveBackend();
    // Must be set before the launch, whose restore is the first request to see it.
    refreshStatus = 500;  // an outage: the stored session stays
    markOnboarded();
    ASSERT_TRUE(marlow::account::TokenStorage::makeDefault()->save("refresh-0"));
    auto& d = launch();
    ASSERT_TRUE(pumpUntil([&] { return d.authSettled(); }));
    // One failed attempt, and the delegate counts as settled all the same; the second request
    // below can then be put down to the activation.
    EXPECT_EQ(server.count("/api/user/refresh-token"), 1u);
    auto other = env.world().addApplication({.processIdentifier = 77, .bundleIdentifier = "com.example.Notes", .name = "Notes", .bundleURL = std::nullopt});
    // The other app has to be in the world before it can be activated. The mock clock is not moved
    // by the test here, so the retry answers the activation and not a timer period.
    env.world().activate(77);
    ASSERT_TRUE(pumpUntil([&] { return server.count("/api/user/refresh-token") == 2u; }));
}

// --- URL intake -----------------------------------------------------------------------------------

TEST_F(AppDelegateTest, UninstallURLShowsOnboardingUntilItsDoneStepThenSettings) {
    auto& d = launch();  // onboarding needed: it shows at launch
    ASSERT_TRUE(d.onboarding());
    // Compared as a difference, because the launch has already presented the window.
    const int before = d.onboarding()->presentations();
    app->open({*URL::parse("marlow://uninstall")});
    EXPECT_EQ(d.onboarding()->presentations(), before + 1);
    EXPECT_FALSE(d.settingsWindow().isVisible());
    // From the done step on, the same URL is allowed to open Settings, although the onboarding
    // window has not been closed.
    d.onboarding()->reachDone();
    EXPECT_TRUE(d.onboardingReachedDone());
    app->open({*URL::parse("marlow://uninstall")});
    EXPECT_TRUE(d.settingsWindow().isVisible());
    EXPECT_EQ(d.settingsWindow().tab(), marlow::ui::SettingsView::Tab::general);
}

TEST_F(AppDelegateTest, URLsOfOtherSchemesAndUnknownHostsChangeNothing) {
    markOnboarded();
    auto& d = launch();
    auto& log = env.log();
    // One scheme merely begins with the app's own, so a prefix comparison would let it in; the
    // other has the known host under a foreign scheme.
    app->open({*URL::parse("marlowx://uninstall"), *URL::parse("https://uninstall")});
    EXPECT_FALSE(d.settingsWindow().isVisible());
    // Other schemes are dropped before their host is looked at, so they leave no message. The
    // app's own scheme with a strange host does, as the next URL shows.
    EXPECT_FALSE(log.contains("unknown host"));
    app->open({*URL::parse("marlow://settings")});
    EXPECT_TRUE(log.contains("ignoring marlow:// URL with unknown host settings"));
    EXPECT_FALSE(d.settingsWindow().isVisible());
}

// A link of the app's scheme written without a host ("marlow:uninstall", "marlow:///auth", "marlow:")
// names no host: it is logged and ignored, whatever its path says.
TEST_F(AppDelegateTest, AppLinksWithoutAHostAreLoggedAsHostNoneAndIgnored) {
    serveBackend();
    markOnboarded();
    auto& d = launch();
    const int activations = app->activationCount();
    auto& log = env.log();
    for (const char* link : {"marlow:uninstall", "marlow:///auth?code=c&state=s", "marlow:auth?code=c&state=s", "marlow:", "marlow:/auth"}) {
        SCOPED_TRACE(link);
        // Cleared for each link, so a message left by the one before cannot satisfy the check.
        log.clear();
        auto url = URL::parse(link);
        // The links parse, so it is the delegate that turns them away and not the URL parser.
        ASSERT_TRUE(url);
        app->open({*url});
        env.runner().runUntilIdle();
        EXPECT_TRUE(log.contains("ignoring marlow:// URL with unknown host (none)"));
        EXPECT_FALSE(log.contains("auth callback"));
        EXPECT_FALSE(d.settingsWindow().isVisible());
        EXPECT_FALSE(d.auth().isSignedIn());
        EXPECT_EQ(app->activationCount(), activations);
    }
}

TEST_F(AppDelegateTest, AFailedSignInCallbackDoesNotBringTheAppForward) {
    serveBackend();
    markOnboarded();
    auto& d = launch();
    const int activations = app->activationCount();
    auto& log = env.log();
    // No sign-in was begun, so no state can match, and the app must not come to the front for it.
    app->open({*URL::parse("marlow://auth?code=c&state=unknown")});
    env.runner().runUntilIdle();
    EXPECT_TRUE(log.contains("auth callback ignored: no live sign-in matches it"));
    EXPECT_FALSE(d.auth().isSignedIn());
    EXPECT_EQ(app->activationCount(), activations);
}

// --- Quit, reopen, termination --------------------------------------------------------------------

TEST_F(AppDelegateTest, QuitWithSettingsOpenOnlyClosesItUnlessTheSystemIsGoingDown) {
    // One quit request: the event that came with it, if there was one, and whether the app may end
    // while Settings is open.
    struct Case {
        std::optional<QuitEvent> event;
        bool terminates;
    };
    // Just the two known reasons get through. A request without an event, without a reason or with
    // an unfamiliar one counts as the user's and closes the window.
    const Case cases[] = {
        {std::nullopt, false},
        {QuitEvent::quitApplication(fourCharCode("rlgo")), true},
        {QuitEvent::quitApplication(fourCharCode("shut")), true},
        {QuitEvent::quitApplication(fourCharCode("abcd")), false},
        {QuitEvent::quitApplication(std::nullopt), false},
    };
    for (const auto& c : cases) {
        TearDown();
        markOnboarded();
        // A fresh application object per case: a terminated one stays terminated.
        app = std::make_unique<platform::Application>();
        app->setStopRunLoop([this] { ++runLoopStops; });
        // The counter belongs to the fixture, so a stop from the case before would carry over.
        runLoopStops = 0;
        auto& d = launch();
        d.settingsWindow().show(std::nullopt);
        ASSERT_TRUE(d.settingsWindow().isVisible());
        app->terminate(c.event);
        EXPECT_EQ(runLoopStops, c.terminates ? 1 : 0);
        // Settings stays open exactly when the app terminates: closing the window takes the place
        // of the quit and does not come before it.
        EXPECT_EQ(d.settingsWindow().isVisible(), c.terminates);
    }
}

TEST_F(AppDelegateTest, QuitWhileOnboardingShowsTerminatesAndWithoutWindowsToo) {
    auto& d = launch();
    ASSERT_TRUE(d.onboarding());
    // No event is given. With Settings open the same call would just close the window, but
    // onboarding does not hold the quit back.
    app->terminate();
    EXPECT_EQ(runLoopStops, 1);
    EXPECT_EQ(cleanMarks, 1);
}

TEST_F(AppDelegateTest, TheUninstallersNoticeQuitsOnTheNextTurnEvenWithSettingsOpen) {
    markOnboarded();
    auto& d = launch();
    d.settingsWindow().show(std::nullopt);
    platform::NotificationCenter::defaultCenter().post(AppDelegate::uninstallerWillTerminateNotification);
    // The flag and the closing of the window take effect within the post, so the termination on
    // the next turn is not mistaken for a quit that should only close Settings.
    EXPECT_TRUE(d.intentionalQuit());
    EXPECT_FALSE(d.settingsWindow().isVisible());
    EXPECT_EQ(runLoopStops, 0);
    env.runner().runUntilIdle();
    EXPECT_EQ(runLoopStops, 1);
}

TEST_F(AppDelegateTest, ReopenFollowsItsLadder) {
    // Made but not launched: the role is unsettled, so the delegate leaves the reopen to the
    // system.
    make();
    EXPECT_TRUE(app->reopen());  // before the role is settled: default handling
    markOnboarded();
    launch();
    auto& d = *delegate;
    d.settingsWindow().show(marlow::ui::SettingsView::Tab::pausedApps);
    // Hiding keeps the chosen tab, and the reopen below has to come back to it instead of the
    // first one.
    d.settingsWindow().hide();
    EXPECT_FALSE(app->reopen());  // no window: Settings on its current tab
    EXPECT_TRUE(d.settingsWindow().isVisible());
    EXPECT_EQ(d.settingsWindow().tab(), marlow::ui::SettingsView::Tab::pausedApps);
    EXPECT_TRUE(app->reopen());  // a window shows: default handling
    auto modal = std::make_shared<ModalWindow>();
    app->addWindow(modal);
    EXPECT_TRUE(app->reopen());
    // Taken away again so that the last step is decided by onboarding and not by the alert.
    app->removeWindow(modal.get());
    // Settings is still visible here and answered true a moment ago, so the false that follows
    // shows that onboarding is asked about before open windows.
    platform::UserDefaults::standard().removeObject(std::string(marlow::ui::SettingsKey::Onboarding::completed));
    EXPECT_FALSE(app->reopen());  // onboarding needed: it shows
    EXPECT_TRUE(d.onboarding());
}

TEST_F(AppDelegateTest, TerminationMarksTheCleanQuitAndStopsListening) {
    markOnboarded();
    auto& d = launch();
    // Fetched before the quit so that the same path can be checked on both sides of it.
    const auto socket = marlow::lifecycle::URLHandOver::socketPath(handOverFolder, 1111);
    ASSERT_TRUE(std::filesystem::exists(socket));
    app->terminate();
    EXPECT_EQ(cleanMarks, 1);
    EXPECT_FALSE(d.isListeningForHandOver());
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(d.hasOutageRetryTimer());
}

// --- Onboarding window and actions ----------------------------------------------------------------

TEST_F(AppDelegateTest, PresentingOnboardingTwiceMakesOneWindowCountedOnce) {
    markOnboarded();
    auto& d = launch();
    d.presentOnboarding();
    auto first = d.onboarding();
    d.presentOnboarding();
    EXPECT_EQ(d.onboarding(), first);
    EXPECT_EQ(first->presentations(), 2);
    // Two presentations but one window. Counted twice, the app would not return to being an
    // accessory when the window closes.
    EXPECT_EQ(d.windowActivation().count(), 1);
    EXPECT_TRUE(d.attention()->isSuppressed());
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::regular);
}

TEST_F(AppDelegateTest, ClosingOnboardingUnfinishedRestoresAttentionOnly) {
    // Set before the launch. The missing permission is what keeps the prompts deferred after the
    // window is closed.
    axTrusted = false;
    auto& d = launch();
    ASSERT_TRUE(d.onboarding());
    const auto allowed = d.lastAllowed();
    // Closes the drawn window the way its close button would, not through the controller's
    // finish().
    d.onboarding()->drawn()->window().performClose();
    EXPECT_FALSE(d.onboarding());
    EXPECT_EQ(d.windowActivation().count(), 0);
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::accessory);
    EXPECT_FALSE(d.attention()->isSuppressed());
    EXPECT_TRUE(d.attention()->deferPermissionPrompts);  // Accessibility still missing
    // Compared with the value from before the close: leaving onboarding halfway must not change
    // whether the assistant may start.
    EXPECT_EQ(d.lastAllowed(), allowed);
    EXPECT_EQ(d.modelInstall()->phase(), marlow::masking::ModelInstall::Phase::idle);
    EXPECT_EQ(loginItem->applied.load(), 0);
}

TEST_F(AppDelegateTest, FinishingOnboardingAppliesTheLoginItemOptIn) {
    auto& d = launch();
    ASSERT_TRUE(d.onboarding());
    // Stored before finish(), so that the delegate finds onboarding completed when it reacts to
    // the end.
    markOnboarded();
    d.onboarding()->finish();
    EXPECT_FALSE(d.onboarding());
    EXPECT_FALSE(d.attention()->deferPermissionPrompts);
    // Waited for in real time and not read at once, since the opt-in need not be done when
    // finish() returns.
    ASSERT_TRUE(testsupport::waitUntil([&] { return loginItem->applied.load() == 1; }));
}

TEST_F(AppDelegateTest, InstallWindowShowsOnlyOnceOnboardedAndIsMadeAgainAfterClosing) {
    auto& d = launch();
    // Ignored and not remembered: after onboarding is completed the window needs a new call.
    d.presentInstallWindow();
    EXPECT_FALSE(d.installWindow());  // onboarding needed: its own install step shows progress
    markOnboarded();
    d.presentInstallWindow();
    ASSERT_TRUE(d.installWindow());
    auto first = d.installWindow();
    first->close();
    env.runner().runUntilIdle();  // the window reports its close on the next turn
    EXPECT_FALSE(d.installWindow());
    d.presentInstallWindow();
    ASSERT_TRUE(d.installWindow());
    // A closed window is not shown again; the next request makes another.
    EXPECT_NE(d.installWindow(), first);
}

TEST_F(AppDelegateTest, CallbacksHandedOutDoNothingOnceTheDelegateIsGone) {
    markOnboarded();
    auto& d = launch();
    auto& session = d.auth();
    // The application must let go of the delegate before it is destroyed, or it would hold a
    // pointer to a dead object.
    app->setDelegate(nullptr);
    delegate.reset();
    session.onChange();
    platform::NotificationCenter::defaultCenter().post(AppDelegate::uninstallerWillTerminateNotification);
    // Covers two periods of the 30 s retry timer and the turn on which the notice would have ended
    // the app.
    env.runner().fastForwardBy(platform::Seconds(60));
    EXPECT_EQ(runLoopStops, 0);
}

// --- Services -------------------------------------------------------------------------------------

// Each service factory wrapped to record when the delegate makes it; what they make stays real.
class RecordingServices {
public:
    std::vector<std::string> made;
    std::vector<std::string> openedInBrowser;
    // Filled when the delegate makes its update controller, so a test can raise an update alert
    // without an update.
    std::function<void(const marlow::lifecycle::AppUpdateController::Alert&)> updateAlert;
    // Compared by address alone, to show that the assistant and the delegate share one session.
    marlow::account::AuthSession* assistantSession = nullptr;

    // Replaces the factories in place. Each lambda takes the real factory into its own capture
    // before the assignment overwrites the member, so calling real does not come back to the
    // wrapper.
    void wrap(AppDelegate::Services& s) {
        s.makeSession = [this, real = s.makeSession](marlow::account::AuthSession::Options options) {
            made.push_back("session");
            // The browser is the user's: the test notes what the session opens.
            options.openURL = [this](const URL& url) { openedInBrowser.push_back(url.string()); };
            return real(std::move(options));
        };
        s.makeModelInstall = [this, real = s.makeModelInstall](marlow::masking::ModelInstallDependencies dependencies) {
            made.push_back("modelInstall");
            return real(std::move(dependencies));
        };
        s.makeAttention = [this, real = s.makeAttention](marlow::ui::AttentionCoordinator::Dependencies dependencies) {
            made.push_back("attention");
            return real(std::move(dependencies));
        };
        s.makeHeartbeat = [this, real = s.makeHeartbeat](std::int32_t, std::shared_ptr<platform::TaskRunner>) {
            made.push_back("heartbeat");
            return std::shared_ptr<marlow::lifecycle::Heartbeat>();  // no beat thread from a test
        };
        s.makeAppUpdate = [this, real = s.makeAppUpdate](marlow::lifecycle::AppUpdateController::Environment environment, auto onChange,
                                                         auto hasWorkInFlight, auto relaunch) {
            made.push_back("appUpdate");
            // Copied before the environment is moved into the real factory, which leaves it
            // unusable.
            updateAlert = environment.showAlert;
            return real(std::move(environment), std::move(onChange), std::move(hasWorkInFlight), std::move(relaunch));
        };
        s.makeAssistant = [this, real = s.makeAssistant](marlow::controller::AppAssistantServices services) {
            made.push_back("assistant");
            // Taken before services is moved on, for the same reason.
            assistantSession = &services.session();
            return real(std::move(services));
        };
    }
};

class AppDelegateServicesTest : public AppDelegateTest {
protected:
    AppDelegateServicesTest() {
        // Just stored here. The harness applies it when it makes a delegate, so the recording
        // begins with the next make() or launch().
        adjustServices = [this](AppDelegate::Services& s) { recorded.wrap(s); };
    }
    RecordingServices recorded;
};

TEST_F(AppDelegateServicesTest, TheLaunchMakesItsServicesInOrderAndACopyThatStandsDownOnlyTheConstructorsOwn) {
    // One launch: whether another copy runs, whether a session is stored, and the factories
    // expected in the order of their calls.
    struct Case {
        const char* name;
        bool standsDown;
        bool signedIn;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"signed out", false, false, {"session", "modelInstall", "attention", "heartbeat", "appUpdate"}},
        // The assistant is made at its first allowed start: a turn after the restore.
        {"signed in", false, true, {"session", "modelInstall", "attention", "heartbeat", "appUpdate", "assistant"}},
        {"standing down", true, false, {"session", "modelInstall"}},
    };
    serveBackend();
    for (const auto& c : cases) {
        TearDown();
        // Without this the names would add up: the second case would begin with the five of the
        // first.
        recorded = {};
        app = std::make_unique<platform::Application>();
        app->setStopRunLoop([this] { ++runLoopStops; });
        markOnboarded();
        incumbent = c.standsDown ? std::optional(runningCopy()) : std::nullopt;
        auto store = marlow::account::TokenStorage::makeDefault();
        // The store outlives a case. The signed-in one leaves a token behind, which clear()
        // removes so that the case after it starts signed out.
        if (c.signedIn) {
            ASSERT_TRUE(store->save("refresh-0"));
        } else {
            store->clear();
        }
        auto& d = launch();
        if (c.signedIn) {
            ASSERT_TRUE(pumpUntil([&] { return d.authSettled(); })) << c.name;
            // Being settled is not enough: the rule that starts the assistant is applied a turn
            // later, and the assistant is not made before that.
            env.runner().runUntilIdle();
            EXPECT_TRUE(d.assistantIsMonitoring()) << c.name;
            // The assistant reads the delegate's own session.
            EXPECT_EQ(recorded.assistantSession, &d.auth()) << c.name;
        }
        EXPECT_EQ(recorded.made, c.made) << c.name;
    }
}

// The return from the browser sign-in: the session the delegate made opens the login page in the
// user's browser, and the "auth" URL the browser hands back reaches that session, which signs in
// and brings the app forward.
TEST_F(AppDelegateServicesTest, TheSignInReturnURLReachesTheDelegatesSessionAndBringsTheAppForward) {
    serveBackend();
    // The exchange of a sign-in code for tokens, on its own route, so its count stays apart from
    // that of refreshes.
    server.route("POST", "/api/auth/extension/token",
                 [this](const LoopbackServer::Request&) { return LoopbackServer::Reply{200, tokensJSON(++issued)}; });
    // The session builds the login page's address from this, and the test reads the state back out
    // of it.
    testsupport::ScopedEnv webApp{"WEB_APP_BASE_URL", server.url("/web/")};
    markOnboarded();
    auto& d = launch();
    ASSERT_TRUE(pumpUntil([&] { return d.authSettled(); }));
    d.auth().signIn();
    ASSERT_EQ(recorded.openedInBrowser.size(), 1u);
    const auto login = URL::parse(recorded.openedInBrowser.front());
    ASSERT_TRUE(login);
    // The state is chosen by the session for this sign-in. The return URL must carry the same one,
    // or it is ignored like the callback with an unknown state.
    std::string state;
    for (const auto& item : login->queryItems())
        if (item.name == "state") state = item.value.value_or("");
    ASSERT_FALSE(state.empty());

    const int activations = app->activationCount();
    app->open({*URL::parse("marlow://auth?code=c-1&state=" + state)});
    // The session finishes its sign-in (tokens, then the profile) before the app comes forward.
    ASSERT_TRUE(pumpUntil([&] { return app->activationCount() > activations; }));
    EXPECT_TRUE(d.auth().isSignedIn());
    EXPECT_EQ(server.count("/api/auth/extension/token"), 1u);
    // Exactly one step forward, not one for the tokens and another for the profile.
    EXPECT_EQ(app->activationCount(), activations + 1);
    EXPECT_TRUE(pumpUntil([&] { return d.lastAllowed() == true; }));
}

// An update alert comes forward: the app turns regular and active for it, the alert floats on every
// Space, and the app goes back to an accessory after the answer.
TEST_F(AppDelegateServicesTest, AnUpdateAlertMakesTheAppRegularAndFloatsUntilAnswered) {
    markOnboarded();
    launch();
    ASSERT_TRUE(recorded.updateAlert);
    ASSERT_EQ(app->activationPolicy(), platform::ActivationPolicy::accessory);
    const int activations = app->activationCount();
    // Calls the delegate's own function with a title, a text and a button, as the update
    // controller would.
    recorded.updateAlert({"Update didn’t complete", "Marlow has gone back to 2.0 and is working normally.", "OK"});
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::regular);
    EXPECT_EQ(app->activationCount(), activations + 1);
    // A copy of the list, which stays valid after the alert is answered.
    const auto alerts = env.world().pendingAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().message, "Update didn’t complete");
    EXPECT_EQ(alerts.front().buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(alerts.front().windowLevel, 3);
    EXPECT_EQ(alerts.front().collectionBehavior, 257u);
    ASSERT_TRUE(env.world().answerAlert(0));
    env.runner().runUntilIdle();
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::accessory);
}

// --- Menus ----------------------------------------------------------------------------------------

class AppMenusTest : public AppDelegateTest {
protected:
    platform::sim::SimMenuBar& bar() { return env.world().menuBar(); }
    // The centre of a rectangle: origin (10, 20) and size 40 by 8 give (30, 24).
    static platform::Point middle(platform::Rect r) { return {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }
    // Sends the press alone, which is enough for the simulated bar to open a menu or choose an
    // item, and then lets the reaction run.
    void click(platform::Point p) {
        env.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::leftMouseDown, p));
        env.runner().runUntilIdle();
    }
    // Opens the main menu by its title in the bar and picks the item, as the user would.
    void pick(const std::string& menu, const std::string& item) {
        const auto title = bar().frameOfMainMenuTitle(menu);
        // An assertion in a helper returns from the helper and not from the test, so after a
        // failure here the caller goes on.
        ASSERT_TRUE(title) << "no main menu " << menu;
        click(middle(*title));
        ASSERT_FALSE(bar().openMenus().empty()) << menu;
        auto entry = bar().openMenus().front()->item(item);
        ASSERT_TRUE(entry) << "no item " << item << " in " << menu;
        click(middle(*bar().frameOfItem(*entry)));
    }
    // Titles of the first open menu in order, without its separators; empty if no menu is open.
    std::vector<std::string> titlesOfOpenMenu() {
        std::vector<std::string> titles;
        if (bar().openMenus().empty()) return titles;
        for (const auto& item : bar().openMenus().front()->items())
            if (!item->isSeparator()) titles.push_back(item->title());
        return titles;
    }
    marlow::ui::testing::WindowDriver driver{env.desktop(), env.runner()};
};

TEST_F(AppMenusTest, TheMainMenuShowsWhileAWindowIsOpenItsAboutOpensTheWindowAndItsQuitOnlyClosesWindows) {
    markOnboarded();
    auto& d = launch();
    // As an accessory without windows the app has no main menu, so its titles have no place in the
    // bar.
    EXPECT_FALSE(bar().isMainMenuVisible());
    EXPECT_FALSE(bar().frameOfMainMenuTitle("Edit"));
    d.settingsWindow().show(std::nullopt);
    ASSERT_TRUE(bar().isMainMenuVisible());
    for (const char* title : {"Marlow", "Edit", "Window"}) EXPECT_TRUE(bar().frameOfMainMenuTitle(title)) << title;

    pick("Marlow", "About Marlow");
    ASSERT_TRUE(d.aboutWindow().window());
    EXPECT_TRUE(d.aboutWindow().window()->isVisible());

    // The Window menu lists the open windows.
    click(middle(*bar().frameOfMainMenuTitle("Window")));
    // The two windows follow the fixed items. The entry called Marlow is the settings window, as
    // choosing it makes that window key.
    EXPECT_EQ(titlesOfOpenMenu(), (std::vector<std::string>{"Minimize", "Close", "About Marlow", "Marlow"}));
    click(middle(*bar().frameOfItem(*bar().openMenus().front()->item("Marlow"))));
    EXPECT_TRUE(d.settingsWindow().window()->isKey());

    // Not one of the app's own quit paths: with windows open it only closes them.
    pick("Marlow", "Quit Marlow");
    // Same rule as for a quit from the system: the request is used up by closing the windows, and
    // the flag for a deliberate quit stays unset.
    EXPECT_EQ(runLoopStops, 0);
    EXPECT_FALSE(d.intentionalQuit());
    EXPECT_FALSE(d.settingsWindow().isVisible());
    EXPECT_FALSE(d.aboutWindow().window()->isVisible());
    EXPECT_FALSE(bar().isMainMenuVisible());
}

// The main menu as the user opens it from the bar: an application menu without a title of its own,
// which the bar shows under the application's name, with About, a separator and Quit; Edit with
// Cut, Copy, Paste and Select All on their letters; Window with Minimize and Close.
TEST_F(AppMenusTest, TheMainMenusItemsInTheirOrderUnderTheApplicationsName) {
    markOnboarded();
    auto& d = launch();
    d.settingsWindow().show(std::nullopt);
    ASSERT_TRUE(bar().isMainMenuVisible());
    auto main = bar().mainMenu();
    ASSERT_TRUE(main);
    ASSERT_EQ(main->items().size(), 3u);
    // The title is empty, yet pick() finds this menu as Marlow, because the bar puts the
    // application's name there.
    EXPECT_EQ(main->items()[0]->title(), "");
    ASSERT_TRUE(main->items()[0]->submenu());
    EXPECT_EQ(main->items()[0]->submenu()->title(), "");
    // What an open menu must show, from top to bottom; an empty key means that the item has no
    // shortcut.
    struct Shown {
        std::string menu;
        std::vector<std::pair<std::string, std::string>> items;  // title ("-": separator) and key
    };
    const std::vector<Shown> shown{
        {"Marlow", {{"About Marlow", ""}, {"-", ""}, {"Quit Marlow", ""}}},
        {"Edit", {{"Cut", "x"}, {"Copy", "c"}, {"Paste", "v"}, {"Select All", "a"}}},
    };
    for (const Shown& menu : shown) {
        const auto title = bar().frameOfMainMenuTitle(menu.menu);
        ASSERT_TRUE(title) << menu.menu;
        click(middle(*title));
        ASSERT_EQ(bar().openMenus().size(), 1u) << menu.menu;
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto& item : bar().openMenus().front()->items())
            items.emplace_back(item->isSeparator() ? "-" : item->title(), item->keyEquivalent());
        EXPECT_EQ(items, menu.items) << menu.menu;
        // Closes the menu, so that the next one is again the single open menu.
        env.world().userKey(platform::KeyCode::escape);
        env.runner().runUntilIdle();
    }
    click(middle(*bar().frameOfMainMenuTitle("Window")));
    ASSERT_EQ(bar().openMenus().size(), 1u);
    const auto& items = bar().openMenus().front()->items();
    // At least two and not exactly two, since the open settings window is listed here as well.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0]->title(), "Minimize");
    EXPECT_EQ(items[0]->keyEquivalent(), "m");
    EXPECT_EQ(items[1]->title(), "Close");
    EXPECT_EQ(items[1]->keyEquivalent(), "w");
    env.world().userKey(platform::KeyCode::escape);
    env.runner().runUntilIdle();
    // The name in the bar is drawn there, readable.
    auto image = bar().barPanel()->backingImage();
    ASSERT_TRUE(image);
    // Reads the text back from the drawn pixels, which a check of the title alone would not cover.
    EXPECT_NE(marlow::ui::testing::recognize(*image).find("Marlow"), std::string::npos);
}

TEST_F(AppMenusTest, TheMainMenusQuitEndsTheAppWhileOnboardingShows) {
    auto& d = launch();
    ASSERT_TRUE(d.onboarding());
    ASSERT_TRUE(bar().isMainMenuVisible());
    // The same item that just closes windows when Settings is open; onboarding does not hold it
    // back.
    pick("Marlow", "Quit Marlow");
    EXPECT_EQ(runLoopStops, 1);
    EXPECT_EQ(cleanMarks, 1);
}

TEST_F(AppMenusTest, TheStatusMenusQuitEndsTheDelegatesApplicationEvenWithSettingsOpen) {
    markOnboarded();
    auto& d = launch();
    d.settingsWindow().show(std::nullopt);
    auto item = d.statusItemController()->statusItem();
    // The status item is no main menu, so it is clicked through the frame of its own button.
    click(middle(*item->button()->windowFrame()));
    ASSERT_FALSE(bar().openMenus().empty());
    click(middle(*bar().frameOfItem(*bar().openMenus().front()->item("Quit Marlow"))));
    // This quit is marked as deliberate, and that is why it ends the app although Settings is
    // open.
    EXPECT_TRUE(d.intentionalQuit());
    EXPECT_EQ(runLoopStops, 1);
    EXPECT_EQ(cleanMarks, 1);
}

// The running app's windows animate on the window's clock: a quarter of the way into the hover's
// 0.12 s, the settings window's uninstall entry is part-way red.
TEST_F(AppMenusTest, TheAppsWindowsAnimateOnTheirWindowsClock) {
    markOnboarded();
    auto& d = launch();
    d.settingsWindow().show(marlow::ui::SettingsView::Tab::general);
    auto& window = *d.settingsWindow().window();
    // Lets the window's opening finish, so that the hover is the one thing changing the sampled
    // pixel.
    driver.settle();
    auto entry = driver.button(window, marlow::ui::UIStrings::uninstallMarlow);
    ASSERT_TRUE(entry);
    const platform::Rect r = entry->frameInRoot();
    // Watches a point 4 from the button's left edge at half its height, which shows its background
    // and not its label. The second function starts the hover.
    const auto samples = marlow::ui::testing::sampleAnimation(
        env.runner(), [&] { return marlow::ui::testing::pixelAt(driver.capture(window), r.minX() + 4, r.minY() + r.size.height / 2); },
        [&] { driver.pointAtView(window, *driver.button(window, marlow::ui::UIStrings::uninstallMarlow)); });
    // True if a sample lies between the two end colours; a jump straight to red would give none.
    EXPECT_TRUE(samples.between()) << samples;
}

// The Edit menu's key equivalents reach the key window's text field: the address the user copied
// is pasted into the uninstall sheet's confirmation field, then selected and cut.
TEST_F(AppMenusTest, EditKeysReachTheUninstallSheetsEmailField) {
    namespace EventFlags = platform::EventFlags;
    namespace KeyCode = platform::KeyCode;
    serveBackend();
    markOnboarded();
    ASSERT_TRUE(marlow::account::TokenStorage::makeDefault()->save("refresh-0"));
    auto& d = launch();
    ASSERT_TRUE(pumpUntil([&] { return d.auth().isSignedIn(); }));
    auto& settings = d.settingsWindow();
    settings.show(marlow::ui::SettingsView::Tab::general);
    // The address comes with the profile, after the sign-in, and the sheet needs it to compare
    // with what is typed.
    ASSERT_TRUE(pumpUntil([&] { return settings.model().email().has_value(); }));
    auto& window = *settings.window();
    driver.clickButton(window, marlow::ui::UIStrings::uninstallMarlow);
    ASSERT_TRUE(pumpUntil([&] { return settings.view()->uninstallSheet() != nullptr; }));
    auto sheet = settings.view()->uninstallSheet();
    std::shared_ptr<marlow::ui::BrandCheckbox> deleteAccount;
    // The sheet offers no accessor used here for its checkbox, so the test walks its views and
    // keeps a shared pointer to the one of that type.
    marlow::ui::forEachView(*sheet, [&](platform::View& v) {
        if (auto* box = dynamic_cast<marlow::ui::BrandCheckbox*>(&v))
            deleteAccount = std::static_pointer_cast<marlow::ui::BrandCheckbox>(box->shared_from_this());
    });
    ASSERT_TRUE(deleteAccount);
    // The address is asked for in order to delete the account, so the box is ticked before the
    // field is used.
    driver.clickView(window, *deleteAccount);
    ASSERT_TRUE(sheet->alsoDeleteAccount());
    auto field = sheet->emailField();
    driver.clickView(window, *field);
    // The edit commands go to the first responder, so without the focus the key presses below
    // would prove nothing.
    ASSERT_EQ(window.firstResponder(), field);

    auto& pasteboard = env.desktop().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString("ada@example.com", platform::PasteboardType::string);
    driver.key(KeyCode::v, EventFlags::command, "v");
    EXPECT_EQ(field->text(), "ada@example.com");
    // The pasted text equals the address that serveBackend() gives for the user.
    EXPECT_TRUE(sheet->typedEmailMatches());

    // Emptied so that the text found on it at the end can only have come from the cut.
    pasteboard.clearContents();
    driver.key(KeyCode::a, EventFlags::command, "a");
    driver.key(KeyCode::x, EventFlags::command, "x");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(sheet->typedEmailMatches());
    EXPECT_EQ(pasteboard.string(platform::PasteboardType::string), "ada@example.com");
}

}  // namespace appdelegatetest
