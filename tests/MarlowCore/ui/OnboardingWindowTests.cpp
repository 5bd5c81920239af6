/*
 * Drives the onboarding window and the model install window as a user would, on a simulated
 * desktop with a mock clock, and checks what is drawn, spoken, stored and called back. A test
 * usually seeds the in-memory defaults, permissions or model directory first, then builds a
 * controller, presents it, and sends clicks or keys through the window driver. Time moves when a
 * test advances the runner, so polls, fades and install tasks need an explicit step before their
 * result is checked. Completion, relaunch and opened-URL callbacks are recorded in fixture
 * members, which persist across the controllers built within one test.
 */
#include "MarlowCore/ui/OnboardingWindowController.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/InstallWindowController.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "masking/ModelInstaller.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"
#include "tests/support/ScreenReader.hpp"

namespace onboarding_window_tests {

using namespace marlow::ui;
using marlow::masking::ModelInstall;
using marlow::ui::testing::FakeLoginItem;
using marlow::ui::testing::FakeSession;
using marlow::ui::testing::WindowDriver;
using Step = OnboardingModel::Step;
namespace fs = std::filesystem;
namespace EventFlags = platform::EventFlags;
namespace KeyCode = platform::KeyCode;

// Holds the fakes shared by the controllers a test builds. Declaration order matters: members are
// constructed top to bottom, and session, root and driver are initialised from center and env
// above them. Controllers get raw pointers to app, center and the defaults, plus callbacks that
// capture the fixture, so a controller must not outlive the test body.
class OnboardingWindowTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    platform::NotificationCenter center;
    // In-memory, so a step or switch stored by one test cannot reach another. Within a test it
    // outlives each controller, which is how resumeStep chooses the first screen of the next one.
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(center);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    platform::Application app;
    std::shared_ptr<platform::MockTimeTaskRunner> background = std::make_shared<platform::MockTimeTaskRunner>();
    fs::path root = env.home() / "model";
    WindowDriver driver{env.desktop(), env.runner()};
    // One entry per completion callback: true after the Finish button, false when the window is
    // dismissed, even at the done step. Comparing the whole vector also catches a callback that
    // fires twice.
    std::vector<bool> completions;
    int reachedDone = 0;
    int relaunches = 0;

    // Starts with both permissions denied, so a test must grant what it needs. The accessory
    // policy gives a known starting point: presenting a window switches the app to regular, and
    // ending it should bring accessory back.
    void SetUp() override {
        marlow::ui::testing::useShippedBrandFonts();
        env.world().setTrusted(false);
        env.desktop().simWindowServer().setScreenCaptureAllowed(false);
        app.setActivationPolicy(platform::ActivationPolicy::accessory);
        app.setDesktop(env.sharedDesktop());
        app.setNotificationCenter(center);
    }

    // Builds install dependencies that stay off the network. The defaults are passed as a raw
    // pointer into the fixture, while the runner is shared with the windows, so advancing env's
    // clock drives the install as well.
    ModelInstall::Dependencies installDependencies() {
        ModelInstall::Dependencies deps;
        deps.main = env.sharedRunner();
        deps.defaults = defaults.get();
        // Hands back an empty pointer, so no installer exists to fetch anything; an install can
        // complete here only from files already on disk.
        deps.makeInstaller = [](const fs::path&, const Hushmark::ModelPin&) { return std::shared_ptr<Hushmark::ModelInstaller>(); };
        // Drops its callback without calling it, so the question whether the connection is
        // expensive stays unanswered for the whole test.
        deps.isExpensive = [](platform::Seconds, std::shared_ptr<platform::TaskRunner>, std::function<void(bool)>) {};
        deps.distributionSession = std::make_shared<platform::HttpSession>();
        return deps;
    }

    // Writes a one-byte file for each required name under root/current. That is enough for an
    // install made on root to reach Phase::complete, since the tests here get there with these
    // files and no installer. It is called before the install is created and started.
    void placeCompleteModel() {
        fs::create_directories(root / "current");
        for (const std::string& file : Hushmark::ModelInstaller::requiredModelFiles()) std::ofstream(root / "current" / file) << "x";
    }

    // Builds a controller on the fixture's fakes. Without an argument it gets a fresh ModelInstall
    // on root, so whether placeCompleteModel ran decides what the install step finds. Defaults,
    // permissions and model files have to be in place before the call, because the step machine
    // already reads its resume step during construction.
    std::shared_ptr<OnboardingWindowController> make(std::shared_ptr<ModelInstall> install = nullptr) {
        OnboardingWindowController::Dependencies deps;
        deps.model.session = session;
        deps.model.main = env.sharedRunner();
        deps.model.loginItem = loginItem;
        deps.model.install = install ? install : ModelInstall::make(root, std::nullopt, installDependencies());
        deps.model.desktop = env.sharedDesktop();
        deps.model.defaults = defaults.get();
        deps.model.notifications = &center;
        deps.model.background = background;
        // Counts the request and reports completion at once, in the same call, so a test can check
        // relaunches right after the click without advancing the clock.
        deps.model.relaunchApp = [this](std::function<void()> done) {
            ++relaunches;
            done();
        };
        // Does nothing, so a quit requested by the model cannot end the test process.
        deps.model.terminate = [] {};
        deps.application = &app;
        return OnboardingWindowController::make(
            deps, [this](bool done) { completions.push_back(done); }, [this] { ++reachedDone; });
    }

    // Returns the label of the footer's trailing button, or an empty string when none of the three
    // is present. The first match in list order wins, so Continue would hide a Quit and Reopen
    // shown beside it; getting quitAndReopen back therefore also proves that Continue is gone.
    std::string footerTrailing(OnboardingWindowController& c) {
        for (const char* label : {UIStrings::continueButton, UIStrings::quitAndReopen, UIStrings::finish})
            if (driver.button(c.window(), label)) return label;
        return "";
    }
};

TEST_F(OnboardingWindowTest, TheWindowIsAFixedCentredTitlelessWindowAndPresentMakesTheAppRegular) {
    auto c = make();
    platform::Window& w = c.get()->window();
    EXPECT_EQ(w.frame().size, (platform::Size{588, 470}));
    // Centred on a 1440-point-wide screen: (1440 - 588) / 2 puts the left edge at 426.
    EXPECT_DOUBLE_EQ(w.frame().minX(), (1440 - 588) / 2.0);
    EXPECT_TRUE(w.titlebarAppearsTransparent());
    EXPECT_TRUE(w.isTitleHidden());
    EXPECT_FALSE(w.isButtonEnabled(platform::WindowButton::zoom));
    EXPECT_FALSE(w.canEnterFullScreen());
    // Construction alone must not show the window or activate the app; the checks after present()
    // cover that change.
    EXPECT_FALSE(w.isVisible());
    c->present();
    EXPECT_TRUE(w.isKey());
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
    EXPECT_EQ(app.activationCount(), 1);
    EXPECT_TRUE(app.isActive());
    // The welcome screen has no footer; its own button starts the flow.
    EXPECT_FALSE(c->view().footer());
    // The text is recognised from the captured pixels, so this fails if the title exists in the
    // view tree but is not drawn.
    const std::string text = marlow::ui::testing::recognize(driver.capture(w, "onboarding-welcome.png"));
    EXPECT_NE(text.find("Welcome"), std::string::npos) << text;
}

TEST_F(OnboardingWindowTest, CommandQDismissesOnlyWithCommandAlone) {
    struct Case {
        std::uint64_t flags;
        bool closes;
    };
    // The second case adds 0x100 to Command and must still close, so comparing the raw flags with
    // Command for equality would be too strict. Shift, Option, Caps Lock and Function each spoil
    // the shortcut, and Control does not stand in for Command.
    for (const Case k : {Case{EventFlags::command, true}, Case{EventFlags::command | 0x100, true},
                         Case{EventFlags::command | EventFlags::shift, false}, Case{EventFlags::command | EventFlags::option, false},
                         Case{EventFlags::command | EventFlags::capsLock, false},
                         Case{EventFlags::command | EventFlags::function, false}, Case{EventFlags::control, false}}) {
        // The fixture outlives the loop's controllers, so the previous case's completion and
        // policy are reset here; otherwise a closing case would make the next one look closed too.
        completions.clear();
        app.setActivationPolicy(platform::ActivationPolicy::accessory);
        auto c = make();
        c->present();
        driver.key(KeyCode::q, k.flags, "q");
        EXPECT_EQ(!completions.empty(), k.closes) << std::hex << k.flags;
        EXPECT_EQ(c->window().isVisible(), !k.closes);
        if (k.closes) {
            // Quitting counts as a dismissal: the callback gets false, the accessory policy
            // returns, and onboarding is still needed, so it is offered again.
            EXPECT_EQ(completions, (std::vector<bool>{false}));
            EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
            EXPECT_TRUE(OnboardingModel::isNeeded(*defaults));
        }
        // Takes down the window in the cases where the key left it open. Whatever this adds to
        // completions is cleared at the top of the next pass.
        c->window().close();
    }
}

TEST_F(OnboardingWindowTest, FooterMarksLabelsAndTrailingControlFollowTheStep) {
    struct Row {
        Step step;
        std::string label;
    };
    // The fifth step reads "Last step" instead of a number, and welcome has an empty label.
    for (const Row& r : {Row{Step::accessibility, "Step 1 of 5"}, Row{Step::screen, "Step 2 of 5"}, Row{Step::install, "Step 3 of 5"},
                        Row{Step::updates, "Step 4 of 5"}, Row{Step::signin, "Last step"}, Row{Step::done, "Complete"},
                        Row{Step::welcome, ""}}) {
        EXPECT_EQ(OnboardingView::progressLabel(r.step), r.label);
    }
    using M = OnboardingView::Mark;
    std::vector<M> install;
    // Install is the third step, index 2: marks 0 and 1 lie behind it and are granted, 2 is
    // current, 3 and 4 are upcoming.
    for (int i = 0; i < 5; ++i) install.push_back(OnboardingView::mark(i, Step::install));
    EXPECT_EQ(install, (std::vector<M>{M::granted, M::granted, M::current, M::upcoming, M::upcoming}));
    EXPECT_EQ(OnboardingView::markColor(M::upcoming), colorHex(0xD8D9D0));
    // At done there is no current mark left; all five are granted.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(OnboardingView::mark(i, Step::done), M::granted);

    // The drawn marks on the install step: granted, granted, ink, grey, grey.
    placeCompleteModel();
    // The resume step is stored as a string and must be set before make(), which then opens
    // straight on that step without clicking through the earlier ones.
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("install")));
    auto c = make();
    c->present();
    const platform::Image image = driver.capture(c->window(), "onboarding-install-footer.png");
    // The row of marks is sampled 28 points above the bottom edge of the 470-point window, at y =
    // 442.
    const double y = 470 - 28;
    std::vector<platform::Color> expected{Brand::granted, Brand::granted, Brand::ink, colorHex(0xD8D9D0), colorHex(0xD8D9D0)};
    for (int i = 0; i < 5; ++i) {
        // The marks start at x = 18 and repeat every 23 points; sampling 8 points into each gives
        // x = 26, 49, 72, 95 and 118. The tolerance of 6 allows for small colour differences in
        // the captured image.
        EXPECT_TRUE(marlow::ui::testing::near(marlow::ui::testing::pixelAt(image, 18 + i * 23 + 8, y), expected[i], 6)) << i;
    }
}

TEST_F(OnboardingWindowTest, ContinueWaitsForTheGrantAndTheScreenStepOffersQuitAndReopen) {
    auto c = make();
    c->present();
    ASSERT_TRUE(driver.clickButton(c->window(), UIStrings::getStarted));
    driver.settle();
    // The step changes with a cross-fade on the mock clock. It has to run to its end before the
    // footer of the new screen is looked up.
    env.runner().fastForwardBy(OnboardingView::crossFade);
    ASSERT_EQ(c->model().step(), Step::accessibility);
    // Continue is already there while the permission is missing, but disabled. The lookup is
    // dereferenced directly, so a missing button would break the test here.
    EXPECT_FALSE(driver.button(c->window(), UIStrings::continueButton)->isEnabled());
    env.world().setTrusted(true);
    // Granting access sends the window nothing by itself in this test; the model finds it at its
    // next poll, so the clock moves one interval before Continue is checked again.
    env.runner().fastForwardBy(OnboardingModel::pollInterval);
    EXPECT_TRUE(driver.button(c->window(), UIStrings::continueButton)->isEnabled());
    driver.clickButton(c->window(), UIStrings::continueButton);
    env.runner().fastForwardBy(OnboardingView::crossFade);
    ASSERT_EQ(c->model().step(), Step::screen);
    const std::string text = marlow::ui::testing::recognize(driver.capture(c->window(), "onboarding-screen.png"));
    EXPECT_NE(text.find("SCREEN RECORDING"), std::string::npos) << text;

    // The first request in a process that started without the permission needs a restart, even
    // once it is granted.
    driver.clickButton(c->window(), UIStrings::openSystemSettings);
    // The order matters: the permission is requested with the button first and granted afterwards.
    // AFirstRunCompletesByClicksAlone grants it without pressing that button and gets Continue
    // instead of Quit and Reopen.
    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    env.runner().fastForwardBy(OnboardingModel::pollInterval);
    EXPECT_EQ(footerTrailing(*c), UIStrings::quitAndReopen);
    driver.clickButton(c->window(), UIStrings::quitAndReopen);
    EXPECT_EQ(relaunches, 1);
}

TEST_F(OnboardingWindowTest, TheHelpBubbleSwallowsClicksOnTheScreenButNotTheFooter) {
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("accessibility")));
    auto c = make();
    c->present();
    // With no permission granted the accessibility step shows its help link, and clicking the link
    // opens the bubble.
    driver.clickText(c->window(), UIStrings::cantEnable);
    EXPECT_TRUE(driver.hasText(c->window(), std::string(UIStrings::helpLead) + marlow::account::BackendConfig::supportEmail() + UIStrings::helpTrail));
    driver.capture(c->window(), "onboarding-help.png");
    // The status card's button lies under the clear layer: the click only closes the bubble.
    const int prompts = env.world().trustPrompts();
    // The same button is clicked twice. The first click closes the bubble and leaves the prompt
    // count alone; the second, with the bubble gone, reaches the button and raises the count by
    // exactly one.
    driver.clickButton(c->window(), UIStrings::openSystemSettings);
    EXPECT_EQ(env.world().trustPrompts(), prompts);
    EXPECT_FALSE(driver.hasText(c->window(), std::string(UIStrings::helpLead) + marlow::account::BackendConfig::supportEmail() + UIStrings::helpTrail));
    driver.clickButton(c->window(), UIStrings::openSystemSettings);
    EXPECT_EQ(env.world().trustPrompts(), prompts + 1);
}

// The bubble opens over its button, by a click, and closes by a click: nothing else on the screen
// moves, on either permission screen, and it stands above the button it explains.
TEST_F(OnboardingWindowTest, TheHelpBubbleOpensAndClosesWithoutMovingAnythingElse) {
    for (const char* step : {"accessibility", "screen"}) {
        defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string(step)));
        auto c = make();
        c->present();
        auto& w = c->window();
        driver.settle();
        // The baseline is taken after settling and before the bubble opens, so the two later
        // comparisons show only what opening and closing it moved.
        const auto closed = marlow::ui::testing::framesBesideOverlays(*w.contentView(), 500);
        const auto button = findText(*w.contentView(), UIStrings::cantEnable);
        ASSERT_TRUE(button);
        // Copied before the click, so the bubble is measured against the place where the link
        // stood when it was pressed.
        const platform::Rect anchor = button->frameInRoot();
        driver.userClickView(w, *button);
        const std::string help = std::string(UIStrings::helpLead) + marlow::account::BackendConfig::supportEmail() + UIStrings::helpTrail;
        ASSERT_TRUE(driver.hasText(w, help)) << step;
        EXPECT_EQ(marlow::ui::testing::framesBesideOverlays(*w.contentView(), 500), closed) << step;
        const platform::Rect bubble = findText(*w.contentView(), help)->frameInRoot();
        // Root coordinates grow downwards, so a bubble whose bottom edge is less than the link's
        // top edge lies entirely above it.
        EXPECT_LT(bubble.maxY(), anchor.minY()) << step;
        EXPECT_GE(bubble.minY(), 44) << step;  // below the title bar
        // x = 294 is the middle of the 588-point window; a click at this spot, away from the link,
        // must also close the bubble.
        driver.userClick(w, {294, 200});
        EXPECT_FALSE(driver.hasText(w, help)) << step;
        EXPECT_EQ(marlow::ui::testing::framesBesideOverlays(*w.contentView(), 500), closed) << step;
        // Closes this step's window and lets the desktop settle before the next pass builds
        // another controller for the second permission screen.
        c->window().performClose();
        driver.settle();
    }
}

// The pill's hover and the switch's fade run on the window's clock: a quarter of the way in, the
// pixels lie between the two ends.
TEST_F(OnboardingWindowTest, ThePillsHoverAndTheSwitchesFadeRunOnTheWindowsClock) {
    {
        auto c = make();
        c->present();
        auto& w = c->window();
        auto pill = driver.button(w, UIStrings::getStarted);
        ASSERT_TRUE(pill);
        const platform::Rect r = pill->frameInRoot();
        // Takes a way to read one pixel and an action that starts the change. The pixel lies 8
        // points inside the pill's left edge at mid-height, and moving the pointer over the pill
        // is the trigger. between() then requires the colour partway through to lie between the
        // start and the end colour.
        const auto samples = marlow::ui::testing::sampleAnimation(
            env.runner(), [&] { return marlow::ui::testing::pixelAt(driver.capture(w), r.minX() + 8, r.minY() + r.size.height / 2); },
            [&] { driver.pointAtView(w, *pill); });
        EXPECT_TRUE(samples.between()) << samples;
        c->window().performClose();
        driver.settle();
    }
    // Stored only now, after the welcome controller has gone out of scope, so that the first half
    // starts at welcome and this half opens on the updates step.
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("updates")));
    auto c = make();
    c->present();
    auto& w = c->window();
    // The switch as a screen reader finds it; its box leads its row, at the top of it.
    driver.settle();
    auto& api = env.desktop().accessibility();
    const auto heard = testsupport::hearWindowNumbered(api, env.desktop().simWindowServer().currentProcessIdentifier(),
                                                       w.panel().windowNumber());
    // The checkbox is found by role and label, and its frame comes from the accessibility tree.
    // The pixel sampled below therefore also depends on the reported frame matching what is drawn.
    const auto element = testsupport::heardElement(heard, "AXCheckBox", UIStrings::launchAtLoginTitle);
    ASSERT_TRUE(element);
    const auto frame = testsupport::heardFrameInWindow(api, heard, *element);
    ASSERT_TRUE(frame && frame->size.width > 0);
    const platform::Rect r = *frame;
    // Samples 3 points in from the top left corner of the reported frame, where the box is drawn,
    // and not the middle of the row.
    auto centre = [&] { return marlow::ui::testing::pixelAt(driver.capture(w), r.minX() + 3, r.minY() + 3); };
    // On (olive) to off (white), by a click on the row's title.
    const auto off = marlow::ui::testing::sampleAnimation(env.runner(), centre, [&] { driver.userClickView(w, *findText(*w.contentView(), UIStrings::launchAtLoginTitle)); });
    // The switch starts on, so one click on its title has to store false. rest is the colour
    // before the click and end the colour after the fade.
    EXPECT_FALSE(defaults->boolForKey(SettingsKey::launchAtLoginOptIn));
    EXPECT_TRUE(off.between()) << off;
    EXPECT_TRUE(marlow::ui::testing::near(off.rest, Brand::olive, 4)) << off;
    EXPECT_TRUE(marlow::ui::testing::near(off.end, Brand::white, 4)) << off;
}

// The support address is a setting: the configured one is the one the bubble names.
TEST_F(OnboardingWindowTest, TheHelpBubbleNamesTheConfiguredSupportAddress) {
    // Set before the bubble is opened and limited to this test's scope, so the other tests see the
    // usual address.
    platform::testkit::ScopedEnv support{"SUPPORT_EMAIL", "helpdesk@example.org"};
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("accessibility")));
    auto c = make();
    c->present();
    driver.clickText(c->window(), UIStrings::cantEnable);
    EXPECT_TRUE(driver.hasText(c->window(), std::string(UIStrings::helpLead) + "helpdesk@example.org" + UIStrings::helpTrail));
    // Guards against the bubble showing the built-in address while an override is configured.
    EXPECT_FALSE(driver.hasText(c->window(), std::string(UIStrings::helpLead) + "support@marlow.app" + UIStrings::helpTrail));
}

TEST_F(OnboardingWindowTest, ASignInErrorIsShownBeforeTheWaitingRow) {
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("signin")));
    auto c = make();
    c->present();
    EXPECT_FALSE(driver.hasText(c->window(), UIStrings::waitingForBrowser));
    // The sign-in step has none of the three trailing buttons; the flow moves on when the session
    // reports a signed-in user.
    EXPECT_EQ(footerTrailing(*c), "");
    driver.clickButton(c->window(), UIStrings::logIn);
    EXPECT_EQ(session->signIns, 1);
    // The fake's fields are set first and change() is called afterwards, so whoever reacts to the
    // change reads the new values. The same order is used for the failure below and in the
    // first-run test.
    session->awaitingCallback = true;
    session->change();
    driver.settle();
    EXPECT_TRUE(driver.hasText(c->window(), UIStrings::waitingForBrowser));
    // Still waiting, but the last attempt failed: the error wins.
    session->failure = marlow::account::SignInFailure::exchangeFailed;
    session->change();
    driver.settle();
    // Asserted rather than expected, because the next line dereferences the optional error text.
    ASSERT_TRUE(c->model().signInError());
    EXPECT_TRUE(driver.hasText(c->window(), *c->model().signInError()));
    EXPECT_FALSE(driver.hasText(c->window(), UIStrings::waitingForBrowser));
    driver.capture(c->window(), "onboarding-signin-error.png");
}

TEST_F(OnboardingWindowTest, TheUpdatesStepWritesItsSwitches) {
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("updates")));
    auto c = make();
    c->present();
    driver.capture(c->window(), "onboarding-updates.png");
    driver.clickText(c->window(), UIStrings::launchAtLoginTitle);
    // hasObject tells a stored false from a key that was not written, which the boolean check on
    // its own could not show.
    EXPECT_TRUE(defaults->hasObject(SettingsKey::launchAtLoginOptIn));
    EXPECT_FALSE(defaults->boolForKey(SettingsKey::launchAtLoginOptIn));
    // Two clicks turn the switch off and on again, so the stored true is the result of a click and
    // not merely of a default.
    driver.clickText(c->window(), UIStrings::autoUpdateTitle);
    driver.clickText(c->window(), UIStrings::autoUpdateTitle);
    EXPECT_TRUE(defaults->boolForKey(SettingsKey::autoUpdateEnabled));
}

TEST_F(OnboardingWindowTest, AFirstRunCompletesByClicksAlone) {
    placeCompleteModel();
    auto c = make();
    c->present();
    auto& w = c->window();
    // Run after each click that changes the step: delivers pending work, then moves the clock past
    // the cross-fade so that the new screen alone is captured and clicked.
    auto advance = [&] {
        driver.settle();
        env.runner().fastForwardBy(OnboardingView::crossFade);
    };
    // Recognises the words in the rendered capture and includes the full recognised text in the
    // failure message, so a misread word can be told from a wrong screen.
    auto titleReads = [&](const std::string& png, const std::string& words) {
        const std::string text = marlow::ui::testing::recognize(driver.capture(w, png));
        EXPECT_NE(text.find(words), std::string::npos) << png << ": " << text;
    };
    titleReads("firstrun-1-welcome.png", "Welcome");
    driver.clickButton(w, UIStrings::getStarted);
    advance();
    titleReads("firstrun-2-accessibility.png", "read the screen");
    env.world().setTrusted(true);
    // The user grants it in another application and comes back: the return reads the grant at once.
    driver.otherApplication("System Settings");
    driver.clickOtherApplication();
    EXPECT_FALSE(app.isActive());
    // The click lands at y = 20, inside the title bar, and brings the app back to the front. No
    // poll interval is advanced between the grant and the Continue click, so the step has to pick
    // up the permission from the reactivation.
    driver.userClick(w, {294, 20});
    EXPECT_TRUE(app.isActive());
    driver.clickButton(w, UIStrings::continueButton);
    advance();
    // Granted without pressing Open System Settings, so no request came from this process and the
    // step offers Continue instead of Quit and Reopen. Here the grant is found by the poll, unlike
    // the one above.
    env.desktop().simWindowServer().setScreenCaptureAllowed(true);
    env.runner().fastForwardBy(OnboardingModel::pollInterval);
    titleReads("firstrun-3-screen.png", "see the screen");
    driver.clickButton(w, UIStrings::continueButton);
    advance();
    ASSERT_EQ(c->model().step(), Step::install);
    // Gives the install time to find the prepared files and the progress row time to reach 100%.
    // The title still says "Installing" although the row already reads as installed.
    env.runner().fastForwardBy(platform::Seconds(1));
    titleReads("firstrun-4-install.png", "Installing");
    EXPECT_TRUE(driver.hasText(w, UIStrings::installed));
    EXPECT_TRUE(driver.hasText(w, "100%"));
    driver.clickButton(w, UIStrings::continueButton);
    advance();
    titleReads("firstrun-5-updates.png", "forget");
    driver.clickButton(w, UIStrings::continueButton);
    advance();
    titleReads("firstrun-6-signin.png", "Sign in");
    driver.clickButton(w, UIStrings::logIn);
    EXPECT_EQ(session->signIns, 1);
    session->signedIn = true;
    // Nothing is clicked to leave this step: the session's change to signed in carries the flow to
    // done.
    session->change();
    advance();
    ASSERT_EQ(c->model().step(), Step::done);
    // The done callback fires on arrival at the step, before Finish is pressed; the same check at
    // the end of the test shows that Finish does not fire it again.
    EXPECT_EQ(reachedDone, 1);
    env.runner().fastForwardBy(platform::Seconds(1));
    titleReads("firstrun-7-done.png", "all set");
    driver.clickButton(w, UIStrings::finish);
    // Pressing Finish reports true and clears the need for onboarding, in contrast to the false
    // reported when the window is closed.
    EXPECT_EQ(completions, (std::vector<bool>{true}));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
    EXPECT_FALSE(OnboardingModel::isNeeded(*defaults));
    EXPECT_EQ(reachedDone, 1);
}

TEST_F(OnboardingWindowTest, AStepMachineResumedAtDoneReachesItDuringConstruction) {
    defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("done")));
    auto c = make();
    // Checked before present(): the callback has already run inside make(), so its target must be
    // usable before the caller holds the controller.
    EXPECT_EQ(reachedDone, 1);
    c->present();
    // Closing at done is a dismissal.
    c->window().performClose();
    EXPECT_EQ(completions, (std::vector<bool>{false}));
    // Reaching done is not enough to end onboarding; without Finish it is still needed.
    EXPECT_TRUE(OnboardingModel::isNeeded(*defaults));
}

// --- the install screen and window --------------------------------------------------------------

class InstallWindowTest : public OnboardingWindowTest {
protected:
    // Builds the stand-alone install window around an install the test supplies and keeps, so the
    // test can start it or read its phase later. URLs go to opened instead of a browser.
    std::shared_ptr<InstallWindowController> makeWindow(std::shared_ptr<ModelInstall> install) {
        InstallWindowController::Dependencies deps;
        deps.install = std::move(install);
        deps.application = &app;
        deps.main = env.sharedRunner();
        deps.desktop = env.sharedDesktop();
        deps.openURL = [this](const platform::URL& url) { opened.push_back(url.string()); };
        return InstallWindowController::make(deps);
    }
    std::vector<std::string> opened;
};

TEST_F(InstallWindowTest, EveryFailureHasItsTitleMessageAndButton) {
    using F = ModelInstall::Failure;
    struct Case {
        std::optional<F> failure;
        std::string title;
        std::string button;
    };
    // An error without a failure value gets the offline text as its fallback. Misconfigured is the
    // one case whose button offers the latest download, because trying again is offered in all the
    // others.
    for (const Case& k : {Case{std::nullopt, UIStrings::offlineTitle, UIStrings::tryAgain},
                         Case{F::offline, UIStrings::offlineTitle, UIStrings::tryAgain},
                         Case{F::unreachable, UIStrings::unreachableTitle, UIStrings::tryAgain},
                         Case{F::corrupted, UIStrings::corruptedTitle, UIStrings::tryAgain},
                         Case{F::misconfigured, UIStrings::misconfiguredTitle, UIStrings::downloadLatest},
                         Case{F::needsSpace, UIStrings::needsSpaceTitle, UIStrings::tryAgain},
                         Case{F::storeUnwritable, UIStrings::storeUnwritableTitle, UIStrings::tryAgain}}) {
        // A preview is fixed at the given phase, progress and failure, so an error screen can be
        // shown without making a real install fail.
        auto install = ModelInstall::preview(ModelInstall::Phase::error, 0, k.failure, installDependencies());
        auto c = makeWindow(install);
        c->present();
        const InstallFailureText text = installFailureText(k.failure);
        EXPECT_EQ(text.title, k.title);
        EXPECT_TRUE(driver.hasText(c->window(), k.title)) << k.title;
        EXPECT_TRUE(driver.hasText(c->window(), text.message)) << text.message;
        ASSERT_TRUE(driver.button(c->window(), k.button)) << k.button;
        EXPECT_EQ(text.symbol, k.failure == F::misconfigured ? "arrow.up.right" : "arrow.clockwise");
        if (k.failure == F::misconfigured) {
            EXPECT_NE(text.message.find(ModelInstall::downloadURL().host()), std::string::npos);
            driver.clickButton(c->window(), k.button);
            // opened accumulates over the whole loop, so a count of 1 also shows that none of the
            // earlier cases opened a URL.
            EXPECT_EQ(opened.size(), 1u);
        }
        driver.capture(c->window(), "install-error.png");
        // Ends this case's window before the next one is built, so the lookups do not meet two
        // install windows.
        c->finish();
    }
}

// The error button's label is the symbol, 7 points, then the text, centred inside the button:
// white ink starts a symbol's width and the spacing before the text, and nothing of it lies
// outside the button.
TEST_F(InstallWindowTest, TheErrorButtonDrawsItsSymbolBeforeItsTextInsideIt) {
    for (auto failure : {ModelInstall::Failure::offline, ModelInstall::Failure::misconfigured}) {
        auto install = ModelInstall::preview(ModelInstall::Phase::error, 0, failure, installDependencies());
        auto c = makeWindow(install);
        c->present();
        const InstallFailureText text = installFailureText(failure);
        auto button = driver.button(c->window(), text.button);
        ASSERT_TRUE(button);
        const platform::Image image = driver.capture(c->window(), "install-error-button.png");
        const platform::Rect b = button->frameInRoot();
        // The light ink of the label inside the dark button, row by row.
        double left = b.maxX(), right = b.minX();
        // Scans in half-point steps, inset 4 points vertically and 16 horizontally so that the
        // button's own edges are not taken for ink.
        for (double y = b.minY() + 4; y < b.maxY() - 4; y += 0.5)
            for (double x = b.minX() + 16; x < b.maxX() - 16; x += 0.5) {
                const auto p = marlow::ui::testing::pixelAt(image, x, y);
                // A pixel counts as ink when its three channels add up to at least 450, an average
                // of 150. Grey 200 gives 600 and counts; grey 100 gives 300 and is skipped.
                if (p.r + p.g + p.b < 3 * 150) continue;
                left = std::min(left, x);
                right = std::max(right, x + 0.5);
            }
        // The text is measured alone, in the font the label is expected to use, so that whatever
        // ink is wider than this must come from the symbol and the gap.
        const double textWidth = platform::Desktop::current()->fonts().layout(text.button, Brand::sans(14.5, platform::FontWeight::semibold)).size.width;
        ASSERT_LT(left, right) << text.button;
        // Together the two bounds leave 8 to 15 points for the symbol beyond its 7-point gap. For
        // a text 60 points wide, the ink must span more than 75 and less than 82; a missing symbol
        // or one drawn over the text falls short.
        EXPECT_GT(right - left, textWidth + 7 + 8) << text.button;  // the symbol and its 7 points before the text
        EXPECT_LT(right - left, textWidth + 7 + 13 + 2) << text.button;
        EXPECT_NEAR((left + right) / 2, b.minX() + b.size.width / 2, 2) << text.button;
        // Nothing white is drawn over the window beside the button, along its row.
        for (double y = b.minY(); y < b.maxY(); y += 0.5)
            for (double x = 2; x < b.minX() - 8; x += 0.5) {
                const auto p = marlow::ui::testing::pixelAt(image, x, y);
                // Asserted, so the first stray pixel ends the test with its position instead of
                // reporting thousands of them.
                ASSERT_TRUE(marlow::ui::testing::near(p, Brand::windowBg, 3)) << text.button << " at " << x << "," << y;
            }
        c->finish();
    }
}

TEST_F(InstallWindowTest, ProgressRowsRoundAndTheWindowClosesOnComplete) {
    // The percentage is rounded to the nearest whole number, not cut off: 99.4 shows as 99% and
    // 99.6 as 100%. So 100% can appear while the phase is still installing.
    for (auto [progress, shown] : {std::pair{0.994, "99%"}, std::pair{0.996, "100%"}, std::pair{0.0, "0%"}}) {
        auto install = ModelInstall::preview(ModelInstall::Phase::installing, progress, std::nullopt, installDependencies());
        auto c = makeWindow(install);
        c->present();
        EXPECT_TRUE(driver.hasText(c->window(), shown)) << shown;
        EXPECT_TRUE(driver.hasText(c->window(), UIStrings::installing));
        c->finish();
    }
    // A real install that completes closes the window and restores the policy.
    placeCompleteModel();
    auto install = ModelInstall::make(root, std::nullopt, installDependencies());
    app.setActivationPolicy(platform::ActivationPolicy::accessory);
    auto c = makeWindow(install);
    int closes = 0;
    // Attached after construction and before the install starts, so the close caused by completion
    // is counted.
    c->onClose = [&] { ++closes; };
    c->present();
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
    driver.capture(c->window(), "install-window.png");
    // No click ends this window: starting the install finds the prepared files, and reaching
    // complete makes the controller close it once the queued tasks have run.
    install->start();
    env.runner().fastForwardBy(platform::Seconds(1));
    EXPECT_EQ(install->phase(), ModelInstall::Phase::complete);
    EXPECT_FALSE(c->window().isVisible());
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
    EXPECT_EQ(closes, 1);
}

TEST_F(InstallWindowTest, ClosingAndThenCompletingFinishesOnce) {
    placeCompleteModel();
    auto install = ModelInstall::make(root, std::nullopt, installDependencies());
    auto c = makeWindow(install);
    int closes = 0;
    c->onClose = [&] { ++closes; };
    c->present();
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
    const platform::Rect close = platform::Window::buttonFrame(platform::WindowButton::close);
    // Clicks the middle of the real close button, so the path from the pointer through the window
    // to the controller is covered, not just a call to close.
    driver.userClick(c->window(), {close.minX() + close.size.width / 2, close.minY() + close.size.height / 2});
    EXPECT_FALSE(c->window().isVisible());
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
    // The owner's close and the install completing ask again: nothing more happens.
    app.setActivationPolicy(platform::ActivationPolicy::regular);
    c->finish();
    install->start();
    env.runner().fastForwardBy(platform::Seconds(1));
    EXPECT_EQ(install->phase(), ModelInstall::Phase::complete);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
}

TEST_F(InstallWindowTest, MadeAtCompleteItFinishesInsideItsConstruction) {
    auto install = ModelInstall::preview(ModelInstall::Phase::complete, 1, std::nullopt, installDependencies());
    auto c = makeWindow(install);
    // Finishing happens before make() returns, so a caller has not yet been able to assign onClose
    // and must ask isFinished() instead.
    EXPECT_TRUE(c->isFinished());
    // A later present shows a window that stays until the user closes it.
    c->present();
    EXPECT_TRUE(c->window().isVisible());
    EXPECT_TRUE(driver.hasText(c->window(), UIStrings::installed));
    EXPECT_TRUE(driver.hasText(c->window(), "100%"));
    // The user's close still hides the window although the controller had already finished.
    c->window().performClose();
    EXPECT_FALSE(c->window().isVisible());
}

// A screen reader walks every screen of the first run: each heard line is a role with a label
// (controls) or a value (texts), in order.
TEST_F(OnboardingWindowTest, AScreenReaderHearsEveryScreen) {
    placeCompleteModel();
    auto& api = env.desktop().accessibility();
    const std::int32_t self = env.desktop().simWindowServer().currentProcessIdentifier();
    struct Line {
        std::string role, text;
    };
    struct Screen {
        std::string step;
        std::vector<Line> lines;
    };
    // Each list is the part that must be heard in this order, not the full reading; elements in
    // between are allowed. The welcome step is stored as a resume step like the others.
    const std::vector<Screen> screens{
        {"welcome", {{"AXStaticText", UIStrings::welcomeTitle}, {"AXButton", UIStrings::getStarted}}},
        {"accessibility",
         {{"AXStaticText", "ACCESSIBILITY"},
          {"AXStaticText", UIStrings::accessibilityTitle},
          {"AXStaticText", UIStrings::accessibilityName},
          {"AXStaticText", UIStrings::notGranted},
          {"AXButton", UIStrings::openSystemSettings},
          {"AXButton", UIStrings::cantEnable},
          {"AXStaticText", UIStrings::stepOneOfFive},
          {"AXButton", UIStrings::continueButton}}},
        {"screen", {{"AXStaticText", "SCREEN RECORDING"}, {"AXStaticText", UIStrings::screenTitle}, {"AXButton", UIStrings::openSystemSettings}}},
        {"install", {{"AXStaticText", UIStrings::installingTitle}, {"AXButton", UIStrings::continueButton}}},
        {"updates", {{"AXCheckBox", UIStrings::launchAtLoginTitle}, {"AXCheckBox", UIStrings::autoUpdateTitle}}},
        {"signin", {{"AXButton", UIStrings::signUp}, {"AXButton", UIStrings::logIn}}},
        {"done", {{"AXButton", UIStrings::finish}}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.step);
        defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(screen.step));
        auto c = make();
        c->present();
        driver.settle();
        // One second beyond the cross-fade also lets the install step advance, so the tree is read
        // after the old screen has gone.
        env.runner().fastForwardBy(OnboardingView::crossFade + platform::Seconds(1));
        const auto heard = testsupport::hearWindowNumbered(api, self, c->window().panel().windowNumber());
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard[0].role, "AXWindow");
        EXPECT_TRUE(testsupport::everyElementAnswers(heard));
        // The position moves forward across all expected lines, so an element that exists but is
        // read too early counts as missing. A line matches on role plus either label or value.
        // After a miss the position is at the end, and the remaining lines of that screen fail as
        // well.
        std::size_t at = 0;
        for (const Line& line : screen.lines) {
            while (at < heard.size() && !(heard[at].role == line.role && (heard[at].label == line.text || heard[at].value == line.text))) ++at;
            EXPECT_LT(at, heard.size()) << "not heard in order: " << line.role << " " << line.text;
            // Steps past the match, so one element cannot satisfy two expected lines.
            if (at < heard.size()) ++at;
        }
        if (screen.step == "accessibility") {
            // Continue waits for the grant, and says so.
            EXPECT_FALSE(testsupport::heardElement(heard, "AXButton", UIStrings::continueButton)->enabled);
        }
        if (screen.step == "updates") {
            // Both switches start on; clicking one is heard as "off".
            auto login = testsupport::heardElement(heard, "AXCheckBox", UIStrings::launchAtLoginTitle);
            ASSERT_TRUE(login);
            EXPECT_EQ(login->value, "on");
            EXPECT_TRUE(login->selected);
            driver.clickText(c->window(), UIStrings::launchAtLoginTitle);
            // What was heard before is a snapshot, so the window has to be read again to observe
            // the effect of the click.
            const auto after = testsupport::hearWindowNumbered(api, self, c->window().panel().windowNumber());
            EXPECT_EQ(testsupport::heardElement(after, "AXCheckBox", UIStrings::launchAtLoginTitle)->value, "off");
        }
        // Takes the window off the screen before the next step's controller is built.
        c->window().orderOut();
    }

    // Granted, the status card's badge is hidden from accessibility: no image more than without it.
    auto imagesOn = [&](bool trusted) {
        env.world().setTrusted(trusted);
        defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string("accessibility")));
        auto c = make();
        c->present();
        driver.settle();
        const auto heard = testsupport::hearWindowNumbered(api, self, c->window().panel().windowNumber());
        c->window().orderOut();
        std::size_t images = 0;
        for (const auto& h : heard) images += h.role == "AXImage";
        const bool settingsButton = testsupport::heardElement(heard, "AXButton", UIStrings::openSystemSettings).has_value();
        EXPECT_EQ(settingsButton, !trusted);
        EXPECT_EQ(testsupport::heardValue(heard, UIStrings::on), trusted);
        return images;
    };
    // The two calls may run in either order, because each sets the trust and the resume step
    // itself before building its own controller.
    EXPECT_EQ(imagesOn(true), imagesOn(false));
}

}  // namespace onboarding_window_tests
