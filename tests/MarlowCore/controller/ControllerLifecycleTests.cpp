/*
 * Moves a controller between stopped and monitoring and checks what it keeps or drops on stop, app
 * switch, focus loss and motion. Tests often write pending state straight into the controller and
 * the fakes' flags, trigger an event, then read the fakes' counters and the captured log. Time is
 * virtual, so armed timers wait until a test advances the clock, and an advance of zero runs work
 * that is already due. The fixture holds its own reference to the controller beside the test's
 * local one, so releasing a controller means dropping both.
 */
#include "platform/sim/SimWorkspace.hpp"
#include "tests/MarlowCore/controller/ControllerTestSupport.hpp"

namespace controller_lifecycle_tests {
using namespace platform;
using namespace controller_test;

namespace {

using Lifecycle = ControllerTest;

TEST_F(Lifecycle, ConstructedStateAndAutoStart) {
    auto c = make(false);
    EXPECT_FALSE(c->isMonitoring());
    EXPECT_EQ(c->monitor(), nullptr);
    EXPECT_FALSE(c->interceptor().isStarted());
    // Drops the fixture's reference while c still holds the first controller, so both exist side
    // by side on the same fakes. The single proactive start counted below must then come from the
    // auto-started one.
    controller.reset();
    auto started = make(true);
    EXPECT_TRUE(started->isMonitoring());
    EXPECT_TRUE(started->interceptor().isStarted());
    EXPECT_EQ(proactive->starts, 1);
}

TEST_F(Lifecycle, StartTwiceInstallsOnceAndStopThenStartInstallsAgain) {
    auto c = make(false);
    std::vector<bool> seen;
    auto token = c->observeMonitoring([&](bool on) { seen.push_back(on); });
    c->start();
    auto firstMonitor = c->monitor();
    // The fake detector counts calls without any guard of its own, so a count of 1 after this
    // second start shows that the controller itself ignored the repeat. The observer also saw no
    // second "true".
    c->start();
    EXPECT_EQ(c->monitor(), firstMonitor);
    EXPECT_EQ(proactive->starts, 1);
    c->stop();
    EXPECT_EQ(c->monitor(), nullptr);
    EXPECT_FALSE(c->interceptor().isStarted());
    // From the stopped state a toggle acts as a start, which supplies the last "true" in the
    // observed sequence.
    c->toggle();
    EXPECT_TRUE(c->isMonitoring());
    EXPECT_NE(c->monitor(), nullptr);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(Lifecycle, StopWhileShownHidesForgetsAndLetsTabPass) {
    auto c = make(true);
    // The suggestion is planted by hand in the controller, the interceptor and the renderer,
    // because stop() has to clear all three places.
    c->pendingFocused = fieldHandle();
    c->pendingCompletion = result(" world", "hello world");
    c->pendingFinalText = "hello world";
    c->pendingSuggestionId = "s-1";
    c->interceptor().hasPendingSuggestion = true;
    renderer->popupVisible = true;
    c->stop();
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_FALSE(c->pendingFocused.has_value());
    EXPECT_EQ(c->pendingGhost(), "");
    EXPECT_FALSE(c->interceptor().hasPendingSuggestion);
    // Tab must turn up as the last delivered event, which shows that nothing consumed it on its
    // way to the application once monitoring stopped.
    world.userKey(KeyCode::tab);
    EXPECT_EQ(world.deliveredEvents().back().event.keyCode, KeyCode::tab);
}

TEST_F(Lifecycle, TimersArmedBeforeStopNeverFire) {
    auto c = make(true);
    setField("Thanks for the");
    c->scheduleCompletionIdle();
    c->fireCompletion(false, true, std::nullopt);  // placeholder with its reveal armed
    EXPECT_TRUE(c->hasLoadingRevealTask());
    // The count is taken after the explicit fire and before stop(), so the later comparison
    // isolates the idle timer armed first. Five virtual seconds then pass with both that timer and
    // the reveal cancelled.
    const int firesBefore = completion->fires;
    c->stop();
    advance(5);
    EXPECT_EQ(completion->fires, firesBefore) << "the idle timer was cancelled by stop()";
    EXPECT_FALSE(c->hasLoadingRevealTask());
    EXPECT_FALSE(renderer->loading) << "the reveal never ran";
}

TEST_F(Lifecycle, HeadlessEntryPointsWorkWhileConstructed) {
    auto c = make(false);
    setField("Thanks for the");
    bool done = false;
    // No clock advance follows, so the callback must run inside the call itself. The fake pipeline
    // counts the fire but delivers no result, which is why the pending ghost is still the
    // placeholder text.
    c->runOnce(0, [&] { done = true; });
    EXPECT_TRUE(done) << "timeout 0 returns without waiting";
    EXPECT_EQ(completion->fires, 1);
    EXPECT_EQ(c->pendingGhost(), " Thinking");
}

TEST_F(Lifecycle, HasWorkInFlightAndSurface) {
    auto c = make(false);
    EXPECT_FALSE(c->hasWorkInFlight());
    renderer->popupVisible = true;
    EXPECT_TRUE(c->hasWorkInFlight()) << "the visible popup alone";
    EXPECT_EQ(c->suggestionBarWindowID(), 77u);
    renderer->popupVisible = false;
    // The popup is hidden again first, so the correction request is the sole reason for the answer
    // to be true.
    correction->inFlightFlag = true;
    EXPECT_TRUE(c->hasWorkInFlight());
    correction->inFlightFlag = false;

    // Without a monitor there is no browser host to report. After start() the same call picks up
    // the host stored in the monitor.
    EXPECT_EQ(c->currentSurface(), (CurrentSurface{"Notes", "com.example.Notes", std::nullopt}));
    c->start();
    c->monitor()->currentBrowserHost = "example.com";
    EXPECT_EQ(c->currentSurface(), (CurrentSurface{"Notes", "com.example.Notes", "example.com"}));
}

TEST_F(Lifecycle, ReleasedControllerCallbacksAnswerNeutrally) {
    auto c = make(false);
    // Both references have to go, or the controller would stay alive and answer for itself. The
    // tracker fake outlives it and still holds the installed callbacks, which must fall back to
    // false, 0.7 seconds and no field.
    controller.reset();
    c.reset();
    EXPECT_FALSE(tracker->isPopupVisible());
    EXPECT_DOUBLE_EQ(tracker->typingQuietSeconds(), 0.7);
    EXPECT_EQ(tracker->pendingFocused(), std::nullopt);
}

// --- App switch, focus and motion ---

TEST_F(Lifecycle, AppSwitchClearsStateAndStartsTheCooldown) {
    auto c = make(true);
    c->pendingFocused = fieldHandle();
    c->pendingCompletion = result(" world", "hello world");
    c->suppression().markIgnored();
    c->suppression().recordWordBoundary();
    c->suppression().resetOnAccept();
    const auto accepted = c->suppression().lastAcceptedAt;
    // Marked again after the accept so that the ignored count is above zero going into the switch;
    // otherwise the zero expected afterwards could be the accept's doing. The accept time, in
    // contrast, has to survive the switch.
    c->suppression().markIgnored();
    c->cacheWindowContext("ctx", "com.example.Notes", std::nullopt);
    c->handleAppSwitch("Mail");
    EXPECT_EQ(c->pendingGhost(), "");
    EXPECT_FALSE(c->pendingFocused);
    EXPECT_EQ(c->suppression().consecutiveIgnored, 0);
    EXPECT_TRUE(c->suppression().recentWordTimes.empty());
    EXPECT_EQ(c->suppression().lastAcceptedAt, accepted);
    EXPECT_EQ(c->lastWindowContext, "");
    EXPECT_EQ(renderer->geometryForgets, 1);
    EXPECT_EQ(proactive->suspends, 1);
    EXPECT_EQ(proactive->retries, 1);
    // Runs due tasks without moving the clock, so the engine clear can be checked and the cooldown
    // still measures its full 3.0 seconds.
    advance(0);
    EXPECT_EQ(engine->intendedClears, 1);
    EXPECT_NEAR(secondsSince(env.clock().now(), c->appSwitchCooldownUntil), 3.0, 1e-6);

    setField("Thanks for the");
    // At 2.9 of 3.0 seconds the cooldown has 0.1 left, so an ordinary fire is refused and the
    // count stays 0. The proactive fire then raises it to 1, and a keystroke resets the deadline
    // to the default time, meaning no cooldown.
    advance(2.9);
    c->fireCompletion(false, true, std::nullopt);
    EXPECT_EQ(completion->fires, 0);
    EXPECT_TRUE(logged("fireCompletion skipped — within app-switch cooldown"));
    c->fireCompletion(true, false, std::nullopt);
    EXPECT_EQ(completion->fires, 1) << "a proactive fire ignores the cooldown";
    c->handleKeystroke(InputEvent::key(KeyCode::a, true, 0, "a"));
    EXPECT_EQ(c->appSwitchCooldownUntil, WallTime{});
}

TEST_F(Lifecycle, SwitchBackToThePendingAppKeepsTheSuggestion) {
    auto c = make(true);
    c->pendingFocused = fieldHandle();
    c->pendingCompletion = result(" world", "hello world");
    // The name matches the app being switched to, and that match is what spares the suggestion,
    // the ignored count and the cooldown. The test does not set the tracker's running flag, so the
    // controller must have started it.
    c->pendingAppName = "Notes";
    c->suppression().markIgnored();
    c->handleAppSwitch("Notes");
    EXPECT_EQ(c->pendingGhost(), " world");
    EXPECT_TRUE(tracker->running);
    EXPECT_EQ(c->suppression().consecutiveIgnored, 1);
    EXPECT_EQ(c->appSwitchCooldownUntil, WallTime{});
}

TEST_F(Lifecycle, DeactivationOfAnotherAppKeepsThePendingSuggestion) {
    // Only the focus observers: the input monitor's own app-switch handling is left out.
    auto c = make(false);
    c->installFocusObservers();
    c->pendingFocused = fieldHandle();
    c->pendingCompletion = result(" world", "hello world");
    c->interceptor().hasPendingSuggestion = true;
    c->interceptor().userEnteredText = true;
    tracker->running = true;
    renderer->popupVisible = true;
    // Posted by hand while Notes stays in front, so the focus check finds the pending app still
    // active. The popup hides and the typed-text flag drops, but the suggestion and the tracker
    // remain.
    env.desktop().workspace().notificationCenter().post("NSWorkspaceDidDeactivateApplicationNotification");
    advance(0);
    EXPECT_FALSE(renderer->popupVisible) << "the overlay windows hide";
    EXPECT_FALSE(c->interceptor().userEnteredText);
    EXPECT_EQ(c->pendingGhost(), " world");
    EXPECT_TRUE(tracker->running);

    // Focus really left: another application is in front.
    auto other = world.addApplication({777, "com.example.Other", "Other", std::nullopt});
    world.activate(other->pid());
    advance(0);
    EXPECT_FALSE(tracker->running);
    EXPECT_EQ(c->pendingGhost(), " world") << "the app switch clears it, not the focus check";
    EXPECT_TRUE(logged("focus left pending app — clearing state and hiding overlay"));
}

TEST_F(Lifecycle, HidingThePendingAppThroughTheWorkspaceLeavesTheField) {
    auto c = make(false);
    c->installFocusObservers();
    c->pendingFocused = fieldHandle();
    c->pendingCompletion = result(" world", "hello world");
    tracker->running = true;
    std::vector<std::string> names;
    auto& center = env.desktop().workspace().notificationCenter();
    std::vector<NotificationCenter::Token> tokens;
    // Each pass captures its own n by value, so the two observers record different names into the
    // shared list.
    for (const char* n : {sim::SimWorkspace::didDeactivateApplicationNotification, sim::SimWorkspace::didHideApplicationNotification}) {
        tokens.push_back(center.addObserver(n, [&names, n](const Notification&) { names.emplace_back(n); }));
    }
    auto& workspace = static_cast<sim::SimWorkspace&>(env.desktop().workspace());
    // Hiding the front application leaves nothing in front and posts both a deactivation and a
    // hide, hence two names.
    ASSERT_TRUE(workspace.hide(app->pid()));
    advance(0);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_FALSE(env.desktop().workspace().frontmostApplication());
    EXPECT_FALSE(tracker->running);
    EXPECT_TRUE(logged("focus left pending app — clearing state and hiding overlay"));

    // Cleared so that the exact list below covers just the two activations. Bringing Notes back
    // posts neither name, as nothing was in front, and moving to the other app posts one
    // deactivation and no hide.
    names.clear();
    ASSERT_TRUE(workspace.activate(app->pid()));
    auto other = world.addApplication({778, "com.example.Other", "Other", std::nullopt});
    ASSERT_TRUE(workspace.activate(other->pid()));
    EXPECT_EQ(names, std::vector<std::string>{sim::SimWorkspace::didDeactivateApplicationNotification});
}

TEST_F(Lifecycle, MotionHidesAShownSuggestionOnly) {
    auto c = make(false);
    c->handleMotion();
    EXPECT_FALSE(tracker->hiddenByMotion);
    // A writing issue alone makes the suggestion count as shown; no ghost is pending here.
    c->pendingIssues = {WritingIssue{"teh", "the", "spelling", Range{0, 3}}};
    renderer->popupVisible = true;
    advance(1);
    c->handleMotion();
    EXPECT_TRUE(tracker->hiddenByMotion);
    EXPECT_FALSE(renderer->popupVisible);
    EXPECT_EQ(tracker->lastMotionAt, env.clock().monotonicNow());
    tracker->hiddenByMotion = false;
    // The clock moves between motions so that the new timestamp differs from the old one. It must
    // be updated even when there is no popup left to hide.
    advance(1);
    c->handleMotion();
    EXPECT_FALSE(tracker->hiddenByMotion) << "already hidden";
    EXPECT_EQ(tracker->lastMotionAt, env.clock().monotonicNow());
}

}  // namespace

namespace {

TEST_F(Lifecycle, OnlyTheInterceptLogWritesOutsideDevelopmentEnvironments) {
    // Undoes the setting made by SetUp, and must come before make(true) because starting already
    // writes log lines. The switch and the refused fire that follow would log in a development
    // environment.
    platform::Log::setDevelopmentEnvironment(false);
    auto c = make(true);
    c->handleAppSwitch("Mail");
    setField("Thanks for the");
    c->fireCompletion(false, true, std::nullopt);
    c->interceptor().hasPendingSuggestion = true;
    world.userKey(KeyCode::tab);
    advance(0.4);
    EXPECT_FALSE(logged("fireCompletion skipped — within app-switch cooldown"));
    EXPECT_FALSE(logged("monitor started"));
    EXPECT_FALSE(logged("app switch"));
    EXPECT_TRUE(logged("keystroke interceptor started"));
}

}  // namespace

}  // namespace controller_lifecycle_tests
