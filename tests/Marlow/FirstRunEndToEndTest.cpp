// The first run through the app's own assembly: the delegate shows the onboarding window at launch
// from empty defaults, and the user goes through it by clicks alone. The outside world is played by
// a loopback host (REST API, web sign-in page and distribution host) and by the test granting the
// permissions as the user would in System Settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Marlow/AppDelegate.hpp"
#include "Marlow/MenuBarCoachmarkController.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/OnboardingView.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "masking/ModelPin.hpp"
#include "masking/ModelStore.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/Window.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/Marlow/AppDelegateHarness.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ModelArchive.hpp"
#include "tests/support/TestSupport.hpp"

namespace first_run_tests {

using marlow::masking::ModelInstall;
using marlow::ui::OnboardingModel;
using marlow::ui::OnboardingView;
using testsupport::LoopbackServer;
using Step = OnboardingModel::Step;
namespace UIStrings = marlow::ui::UIStrings;
namespace kit = marlow::ui::testing;
namespace fs = std::filesystem;

class FirstRunTest : public marlow_app_testing::AppDelegateHarness {
protected:
    void SetUp() override {
        AppDelegateHarness::SetUp();
        // The model store is process-wide: it is configured for this test's home when the app
        // first needs it.
        Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
        env.world().setTrusted(false);
        env.desktop().simWindowServer().setScreenCaptureAllowed(true);
        serve();
    }
    void TearDown() override {
        download.open();
        AppDelegateHarness::TearDown();
        Hushmark::ModelStore::configure(Hushmark::ModelStore::Location::unconfigured());
    }

    // The REST API, the web app's login page and the distribution host with the pinned model: the
    // development model this build pins, packed by the build from the generated test model.
    void serve() {
        const fs::path packed = fs::path(MARLOW_GENERATED_DIR) / "dev-masking-model";
        model = testsupport::readArchive(packed / "gliner-dev.tar.gz", packed / "models/gliner-test");
        server.reply("GET", "/macos/manifest.json", {200, "{}"});
        server.route("GET", "/macos/models/gliner/" + marlow::masking::MaskerFactory::archiveName(Hushmark::ModelPin::current()),
                     [this](const LoopbackServer::Request&) {
                         download.wait();
                         return LoopbackServer::Reply{200, model.bytes, "application/gzip"};
                     });
        server.reply("POST", "/api/auth/extension/token",
                     {200, R"({"userId":"user-1","accessToken":"access-1","accessTokenExpiry":"2030-01-01T00:00:00Z",)"
                           R"("refreshToken":"refresh-1","refreshTokenExpiry":"2031-01-01T00:00:00Z"})"});
        server.reply("GET", "/api/user/me", {200, R"({"email":"ada@example.com","firstName":"Ada","lastName":"Lovelace"})"});
        server.reply("GET", "/api/legal/status", {200, R"({"upToDate":true})"});
    }

    marlow::ui::OnboardingWindowController& flow() { return *delegate->onboarding()->drawn(); }
    platform::Window& window() { return flow().window(); }
    Step step() { return flow().model().step(); }
    // A click on a screen's button, then the cross-fade to the next screen.
    void clickThrough(const std::string& label) {
        ASSERT_TRUE(driver.clickButton(window(), label)) << label;
        driver.settle();
        env.runner().fastForwardBy(OnboardingView::crossFade);
    }
    bool continueEnabled() {
        driver.settle();
        auto button = driver.button(window(), UIStrings::continueButton);
        return button && button->isEnabled();
    }
    // Tesseract reads the screen's title in the window as drawn; the picture is kept.
    void titleReads(const std::string& png, const std::string& words) {
        const std::string text = kit::recognize(driver.capture(window(), png));
        EXPECT_NE(text.find(words), std::string::npos) << png << ": " << text;
    }
    fs::path autostartEntry() const {
        return platform::Folders::autostart() / (marlow::InstallSupport::scopeID() + ".desktop");
    }

    LoopbackServer server;
    testsupport::ScopedEnv restURL{"REST_API_BASE_URL", server.url("/api")};
    testsupport::ScopedEnv webURL{"WEB_APP_BASE_URL", server.url("/web")};
    testsupport::ScopedEnv manifestURL{"MACOS_MANIFEST_URL", server.url("/macos/manifest.json")};
    testsupport::ScopedEnv modelRoot{"MARLOW_MODEL_ROOT", std::nullopt};
    testsupport::ScopedEnv watch{"MARLOW_WATCH", std::nullopt};
    testsupport::ModelArchive model;
    testsupport::Gate download;
    kit::WindowDriver driver{env.desktop(), env.runner()};
};

TEST_F(FirstRunTest, AFirstRunCompletesThroughTheAppByClicksAlone) {
    ASSERT_EQ(model.sha256, Hushmark::ModelPin::current().archiveSHA256) << "the build pins the development model";
    auto& d = launch();
    ASSERT_TRUE(d.onboarding());
    auto& defaults = platform::UserDefaults::standard();

    // The window: 588 × 470, centred on the main screen, key, the app a regular one meanwhile.
    const platform::Rect frame = window().frame();
    EXPECT_EQ(frame.size, (platform::Size{588, 470}));
    const platform::Rect visible = env.desktop().simWindowServer().screens().front().visibleFrame;
    EXPECT_DOUBLE_EQ(frame.minX() + frame.size.width / 2, visible.minX() + visible.size.width / 2);
    EXPECT_GE(frame.minY(), visible.minY());
    EXPECT_LE(frame.maxY(), visible.maxY());
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().isKey());
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::regular);
    titleReads("firstrun-app-1-welcome.png", "Welcome");
    clickThrough(UIStrings::getStarted);

    // Accessibility: Continue waits for the trust; the first press of the card's button asks the
    // system, the user grants it in System Settings and comes back to the app.
    ASSERT_EQ(step(), Step::accessibility);
    titleReads("firstrun-app-2-accessibility.png", "read the screen");
    EXPECT_FALSE(continueEnabled());
    ASSERT_TRUE(driver.clickButton(window(), UIStrings::openSystemSettings));
    EXPECT_EQ(env.world().trustPrompts(), 1);
    env.world().setTrusted(true);
    EXPECT_FALSE(continueEnabled());
    // The user switches to another application (System Settings) and clicks the onboarding window
    // again: the app becomes active and reads the grant at once, no time has passed.
    driver.otherApplication("System Settings");
    driver.clickOtherApplication();
    EXPECT_FALSE(app->isActive());
    driver.userClick(window(), {294, 20});
    EXPECT_TRUE(app->isActive());
    EXPECT_TRUE(continueEnabled());
    // Taken back and given again while the app stays in front: the poll sees each within 0.6 s.
    env.world().setTrusted(false);
    env.runner().fastForwardBy(OnboardingModel::pollInterval);
    EXPECT_FALSE(continueEnabled());
    env.world().setTrusted(true);
    env.runner().fastForwardBy(OnboardingModel::pollInterval);
    EXPECT_TRUE(continueEnabled());
    clickThrough(UIStrings::continueButton);

    // Screen Recording, granted when the process started: no restart needed.
    ASSERT_EQ(step(), Step::screen);
    titleReads("firstrun-app-3-screen.png", "see the screen");
    EXPECT_FALSE(driver.button(window(), UIStrings::quitAndReopen));
    EXPECT_TRUE(continueEnabled());
    clickThrough(UIStrings::continueButton);

    // The model comes from the loopback distribution host: the progress row while the download
    // waits, then "Installed" and 100 %.
    ASSERT_EQ(step(), Step::install);
    ASSERT_TRUE(pumpUntil([&] { return download.reached() == 1; }));
    driver.settle();
    EXPECT_TRUE(driver.hasText(window(), UIStrings::installing));
    EXPECT_TRUE(driver.hasText(window(), "0%"));
    EXPECT_FALSE(continueEnabled());
    titleReads("firstrun-app-4-installing.png", "Installing");
    download.open();
    ASSERT_TRUE(pumpUntil([&] { return flow().model().install().phase() == ModelInstall::Phase::complete; }))
        << static_cast<int>(flow().model().install().phase());
    env.runner().fastForwardBy(platform::Seconds(0.2));  // the track's fill animation
    EXPECT_TRUE(driver.hasText(window(), UIStrings::installed));
    EXPECT_TRUE(driver.hasText(window(), "100%"));
    titleReads("firstrun-app-5-installed.png", "Installing");
    EXPECT_EQ(server.count("/macos/models/gliner/" + marlow::masking::MaskerFactory::archiveName(Hushmark::ModelPin::current())), 1u);
    EXPECT_TRUE(continueEnabled());
    clickThrough(UIStrings::continueButton);

    // Updates: each switch writes its key at once; leaving the step applies the login-item opt-in.
    ASSERT_EQ(step(), Step::updates);
    titleReads("firstrun-app-6-updates.png", "forget");
    EXPECT_FALSE(defaults.hasObject(marlow::ui::SettingsKey::autoUpdateEnabled));
    driver.clickText(window(), UIStrings::autoUpdateTitle);
    EXPECT_TRUE(defaults.hasObject(marlow::ui::SettingsKey::autoUpdateEnabled));
    EXPECT_FALSE(defaults.boolForKey(marlow::ui::SettingsKey::autoUpdateEnabled));
    driver.clickText(window(), UIStrings::launchAtLoginTitle);
    EXPECT_FALSE(defaults.boolForKey(marlow::ui::SettingsKey::launchAtLoginOptIn));
    driver.clickText(window(), UIStrings::launchAtLoginTitle);
    EXPECT_TRUE(defaults.hasObject(marlow::ui::SettingsKey::launchAtLoginOptIn));
    EXPECT_TRUE(defaults.boolForKey(marlow::ui::SettingsKey::launchAtLoginOptIn));
    clickThrough(UIStrings::continueButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(autostartEntry()); }));
    // The user takes the entry away meanwhile; finishing puts it back.
    fs::remove(autostartEntry());

    // Sign-in: "Log in" opens the web app's login page in the browser; the browser comes back with
    // the app URL of that attempt.
    ASSERT_EQ(step(), Step::signin);
    titleReads("firstrun-app-7-signin.png", "Sign in");
    ASSERT_TRUE(driver.clickButton(window(), UIStrings::logIn));
    driver.settle();
    const auto opened = env.world().openedURLs();
    ASSERT_FALSE(opened.empty());
    const auto login = platform::URL::parse(opened.back());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->string().rfind(server.url("/web/login"), 0), 0u) << login->string();
    std::string state;
    for (const auto& item : login->queryItems())
        if (item.name == "state") state = item.value.value_or("");
    ASSERT_FALSE(state.empty());
    EXPECT_TRUE(driver.hasText(window(), UIStrings::waitingForBrowser));
    app->open({*platform::URL::parse("marlow://auth?code=code-1&state=" + state)});
    ASSERT_TRUE(pumpUntil([&] { return d.onboarding() && step() == Step::done; }));
    EXPECT_TRUE(d.auth().isSignedIn());
    EXPECT_TRUE(d.onboardingReachedDone());
    EXPECT_EQ(server.count("/api/auth/extension/token"), 1u);

    // Done: 0.4 s later the coachmark shows under the status item.
    auto& status = *d.statusItemController();
    EXPECT_FALSE(status.menuBarCoachmark());
    env.runner().fastForwardBy(platform::Seconds(0.39));
    EXPECT_FALSE(status.menuBarCoachmark());
    env.runner().fastForwardBy(platform::Seconds(0.01));
    auto coachmark = status.menuBarCoachmark();
    ASSERT_TRUE(coachmark && coachmark->isShown());
    const auto item = status.statusItem()->button()->windowFrame();
    ASSERT_TRUE(item);
    EXPECT_DOUBLE_EQ(coachmark->window()->frame().maxY(), item->minY() - 2);
    const auto bubble = coachmark->window()->backingImage();
    ASSERT_TRUE(bubble);
    platform::PNG::write(*bubble, kit::kitOutput("firstrun-app-8-coachmark.png"));
    const std::string hint = kit::recognize(*bubble);
    EXPECT_NE(hint.find("lives up here"), std::string::npos) << hint;
    env.runner().fastForwardBy(platform::Seconds(1));  // the check mark springs in
    titleReads("firstrun-app-9-done.png", "all set");

    // Finish: the window closes, the app is a menu-bar app again, the assistant starts and the
    // login item follows the opt-in.
    const auto shown = d.onboarding()->drawn();
    ASSERT_TRUE(driver.clickButton(window(), UIStrings::finish));
    env.runner().runUntilIdle();
    EXPECT_FALSE(d.onboarding());
    EXPECT_FALSE(shown->window().isVisible());
    for (const auto& listed : app->windows()) EXPECT_FALSE(listed->isVisible());
    EXPECT_FALSE(OnboardingModel::isNeeded(defaults));
    EXPECT_EQ(app->activationPolicy(), platform::ActivationPolicy::accessory);
    EXPECT_EQ(d.windowActivation().count(), 0);
    EXPECT_EQ(d.lastAllowed(), true);
    EXPECT_TRUE(d.assistantIsMonitoring());
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(autostartEntry()); }));
    // The assistant's masker loads the model the install step put in place.
    ASSERT_TRUE(testsupport::waitUntil([] { return Hushmark::ModelStore::state() != Hushmark::ModelStore::State::unknown; }));
    EXPECT_EQ(Hushmark::ModelStore::state(), Hushmark::ModelStore::State::loaded);
    app->terminate();
}

}  // namespace first_run_tests
