#include <gtest/gtest.h>

#include "Marlow/AboutWindowController.hpp"
#include "Marlow/AttentionWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/ui/AboutView.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/InstallWindowController.hpp"
#include "MarlowCore/ui/OnboardingWindowController.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "masking/ModelInstaller.hpp"
#include "platform/foundation/Http.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "platform/foundation/Calendar.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "masking/ModelPin.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Menu.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"
#include "tests/support/ScreenReader.hpp"

namespace window_controllers_tests {

using namespace marlow;
using namespace marlow::ui;
using marlow::gating::GatingStore;
using marlow::gating::PauseUntil;
using marlow::ui::testing::WindowDriver;
// The core's window controllers, not the app's of the same names.
using marlow::ui::InstallWindowController;
using marlow::ui::OnboardingWindowController;
namespace EventFlags = platform::EventFlags;
namespace KeyCode = platform::KeyCode;
namespace kit = marlow::ui::testing;

using marlow::ui::testing::InkLine;
using marlow::ui::testing::inkLines;

// The text view of a window's content that shows exactly this text.
std::shared_ptr<platform::TextView> textView(const platform::Window& window, const std::string& text) {
    return std::dynamic_pointer_cast<platform::TextView>(findText(*window.contentView(), text));
}

// The darkest red of the pixels in a rectangle of a capture: the tone of a text drawn there.
int darkestTone(const platform::Image& image, platform::Rect r) {
    int darkest = 255;
    for (double y = r.minY(); y < r.maxY(); y += 0.5)
        for (double x = r.minX(); x < r.maxX(); x += 0.5) darkest = std::min(darkest, kit::pixelAt(image, x, y).r);
    return darkest;
}

class WindowsTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    platform::Application app;
    std::shared_ptr<WindowActivation> activation = std::make_shared<WindowActivation>(app);
    WindowDriver driver{env.desktop(), env.runner()};
    platform::PropertyValue::Dictionary info{{"CFBundleShortVersionString", platform::PropertyValue(std::string("2.4.1"))},
                                             {"CFBundleVersion", platform::PropertyValue(std::string("812"))},
                                             {"NSHumanReadableCopyright", platform::PropertyValue(std::string("  © 2026 Marlow\n"))}};
    Hushmark::ModelPin pin{"1.2.0", "https://models.example/m.zip", std::string(64, 'a'), "0123456789abcdef" + std::string(48, 'b')};

    void SetUp() override {
        kit::useShippedBrandFonts();
        app.setActivationPolicy(platform::ActivationPolicy::accessory);
        app.setDesktop(env.sharedDesktop());
    }

    // What a screen reader hears of a window of the app, through the accessibility interface.
    std::vector<testsupport::HeardElement> hearWindow(const platform::Window& window) {
        env.runner().runUntilIdle();
        auto heard = testsupport::hearWindowNumbered(env.desktop().accessibility(), env.desktop().simWindowServer().currentProcessIdentifier(),
                                                     window.panel().windowNumber());
        EXPECT_TRUE(testsupport::everyElementAnswers(heard));
        return heard;
    }

    std::shared_ptr<AboutWindowController> makeAbout(std::optional<platform::PropertyValue::Dictionary> withInfo = std::nullopt) {
        AboutWindowController::Dependencies deps;
        deps.activation = activation;
        deps.main = env.sharedRunner();
        deps.desktop = env.sharedDesktop();
        auto plist = withInfo.value_or(info);
        deps.content = [this, plist] {
            const auto bundle = env.home() / "Marlow.app";
            std::filesystem::create_directories(bundle / "Contents/Resources");
            std::filesystem::copy_file(std::filesystem::path(MARLOW_SOURCE_DIR) / "resources/bundle/AppIcon.svg",
                                       bundle / "Contents/Resources/AppIcon.svg", std::filesystem::copy_options::overwrite_existing);
            return AboutView::make(AboutView::Inputs{plist, bundle, &pin});
        };
        return AboutWindowController::make(deps);
    }
    // The attention window, its actions recorded.
    std::shared_ptr<AttentionWindowController> makeAttentionWindow(platform::NotificationCenter& center,
                                                                   std::vector<AttentionActionKind>& actions) {
        AttentionWindowController::Dependencies deps;
        deps.activation = activation;
        deps.main = env.sharedRunner();
        deps.desktop = env.sharedDesktop();
        deps.notifications = &center;
        auto c = AttentionWindowController::make(deps);
        c->onAction = [&actions](AttentionActionKind k) { actions.push_back(k); };
        return c;
    }
};

TEST_F(WindowsTest, AboutShowsIconNameVersionModelAndCopyrightRaisedTwelvePercent) {
    auto about = makeAbout();
    about->show();
    platform::Window& w = *about->window();
    EXPECT_EQ(AboutView::modelLine(pin), "Privacy model 1.2.0\n0123456789abcdef…");
    EXPECT_TRUE(driver.hasText(w, "Version 2.4.1 (812)"));
    EXPECT_TRUE(driver.hasText(w, "© 2026 Marlow"));
    EXPECT_FALSE(w.isButtonShown(platform::WindowButton::zoom));
    EXPECT_FALSE(w.isButtonShown(platform::WindowButton::miniaturize));
    EXPECT_TRUE(w.isButtonShown(platform::WindowButton::close));
    // Horizontally centred, raised by 12 % of the 875-point visible height.
    const platform::Rect f = w.frame();
    EXPECT_NEAR(f.minX() + f.size.width / 2, 720, 0.5);
    EXPECT_NEAR(f.minY() + f.size.height / 2, 875 / 2.0 + 0.12 * 875, 0.5);
    EXPECT_EQ(f.size.width, 360);
    const platform::Image image = driver.capture(w, "about.png");
    const std::string text = kit::recognize(image);
    EXPECT_NE(text.find("Marlow"), std::string::npos) << text;
    // The icon is drawn from the bundle's SVG: the dark tile fills the middle of its frame.
    EXPECT_TRUE(kit::near(kit::pixelAt(image, 180, 44 + 26 + 10), colorHex(0x1C1D17), 8));

    // The version line copies with Command-C once selected: a click gives it the keyboard,
    // Command-A selects it.
    driver.clickText(w, "Version 2.4.1 (812)");
    driver.key(KeyCode::a, EventFlags::command, "a");
    driver.key(KeyCode::c, EventFlags::command, "c");
    EXPECT_EQ(env.desktop().pasteboard().string(platform::PasteboardType::string), "Version 2.4.1 (812)");
}

TEST_F(WindowsTest, AboutWithoutVersionOrCopyrightLeavesThoseLinesOut) {
    EXPECT_EQ(AboutView::copyright({{"NSHumanReadableCopyright", platform::PropertyValue(std::string(" \n "))}}), std::nullopt);
    EXPECT_EQ(AboutView::copyright({{"NSHumanReadableCopyright", platform::PropertyValue(true)}}), std::nullopt);
    auto about = makeAbout(platform::PropertyValue::Dictionary{});
    about->show();
    bool version = false;
    forEachView(*about->window()->contentView(), [&](platform::View& v) {
        if (auto* t = dynamic_cast<platform::TextView*>(&v); t && t->text().starts_with("Version")) version = true;
    });
    EXPECT_FALSE(version);
    EXPECT_TRUE(driver.hasText(*about->window(), AboutView::modelLine(pin)));
}

// The version's digits have one width and the model line is set in a fixed-width face, as the
// window draws them: versions of ones and of eights make lines of one width, and so do digests of
// narrow and of wide letters.
TEST_F(WindowsTest, AboutDrawsTabularVersionDigitsAndAMonospacedModelLine) {
    struct Drawn {
        double version = 0, digest = 0;
    };
    auto draw = [&](const std::string& digits, const std::string& letters) {
        auto plist = info;
        plist["CFBundleShortVersionString"] = platform::PropertyValue(digits + "." + digits);
        plist["CFBundleVersion"] = platform::PropertyValue(digits + digits);
        pin.weightsSHA256 = std::string(16, letters[0]) + std::string(48, 'b');
        auto about = makeAbout(plist);
        about->show();
        const platform::Window& w = *about->window();
        const platform::Image image = driver.capture(w, "about-" + digits + ".png");
        const std::string versionText = "Version " + digits + "." + digits + " (" + digits + digits + ")";
        auto version = textView(w, versionText);
        auto model = textView(w, AboutView::modelLine(pin));
        EXPECT_TRUE(version && model);
        if (!version || !model) return Drawn{};
        const auto versionLines = inkLines(image, version->frameInRoot());
        const auto modelLines = inkLines(image, model->frameInRoot());
        EXPECT_EQ(versionLines.size(), 1u);
        EXPECT_EQ(modelLines.size(), 2u);
        if (versionLines.size() != 1 || modelLines.size() != 2) return Drawn{};
        // Both lines of the model text are centred in the window.
        for (const InkLine& l : modelLines) EXPECT_NEAR(l.centre(), 180, 1.5);
        about->hide();
        return Drawn{versionLines[0].width(), modelLines[1].width()};
    };
    // Letters without dots, so each line of ink is one band.
    const Drawn ones = draw("1", "l"), eights = draw("8", "m");
    EXPECT_NEAR(ones.version, eights.version, 1);
    EXPECT_NEAR(ones.digest, eights.digest, 1);
    // The brand face's own digits differ in width: the equal lines are the tabular figures.
    auto& fonts = platform::Desktop::current()->fonts();
    EXPECT_GT(fonts.layout("8888", Brand::sans(12.5)).size.width, fonts.layout("1111", Brand::sans(12.5)).size.width + 2);
}

TEST_F(WindowsTest, AboutClaimsOnceAndClosingOnlyHides) {
    auto about = makeAbout();
    about->show();
    about->show();
    EXPECT_EQ(activation->count(), 1);
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::regular);
    driver.key(KeyCode::q, EventFlags::command, "q");
    EXPECT_FALSE(about->window()->isVisible());
    EXPECT_EQ(activation->count(), 0);
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
    // The same window comes back.
    platform::Window* first = about->window();
    about->show();
    EXPECT_EQ(about->window(), first);
}

// --- attention -----------------------------------------------------------------------------------

class AttentionWindowTest : public WindowsTest {
protected:
    platform::NotificationCenter center;
    std::vector<AttentionActionKind> actions;
    std::shared_ptr<AttentionWindowController> make() {
        app.setNotificationCenter(center);
        return makeAttentionWindow(center, actions);
    }
    static AttentionContent hero(std::string message, bool secondary, bool caption) {
        AttentionContent c;
        c.symbol = "person.crop.circle";
        c.title = "Sign in again";
        c.message = std::move(message);
        AttentionBody::Hero h{{"Sign in", AttentionActionKind::signIn, true}, std::nullopt, std::nullopt};
        if (secondary) h.secondary = AttentionAction{"Not now", AttentionActionKind::dismiss, true};
        if (caption) h.caption = "It takes a minute.";
        c.body.value = h;
        return c;
    }
};

TEST_F(AttentionWindowTest, TwoShowsOneClaimAndTheCloseButtonOnlyAsks) {
    auto c = make();
    c->show(hero("Your session ended.", false, false));
    c->show(hero("Your session ended.", true, true));
    EXPECT_EQ(activation->count(), 1);
    EXPECT_EQ(c->window()->level(), platform::WindowLevel::floating);
    driver.capture(*c->window(), "attention-hero.png");
    ASSERT_TRUE(driver.clickAt(*c->window(), {14, 14}));
    EXPECT_EQ(actions, (std::vector<AttentionActionKind>{AttentionActionKind::dismiss}));
    EXPECT_TRUE(c->window()->isVisible());
    driver.clickButton(*c->window(), "Not now");
    driver.clickButton(*c->window(), "Sign in");
    EXPECT_EQ(actions.back(), AttentionActionKind::signIn);
    c->hide();
    c->hide();
    EXPECT_EQ(activation->count(), 0);
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
}

TEST_F(AttentionWindowTest, TheLevelFollowsActivationAndTheSizeFollowsTheCard) {
    auto c = make();
    c->update(hero("x", false, false));
    EXPECT_FALSE(c->window());
    driver.otherApplication("Notes");
    c->show(hero("Short.", false, false));
    EXPECT_TRUE(app.isActive());
    const double shortHeight = c->window()->frame().size.height;
    // The user switches to another application's window: the card drops to the normal level and
    // stops taking the keyboard.
    driver.clickOtherApplication();
    EXPECT_FALSE(app.isActive());
    EXPECT_EQ(c->window()->level(), platform::WindowLevel::normal);
    EXPECT_FALSE(c->window()->isKey());
    // A click on the card brings the app back, and the card floats again.
    driver.userClick(*c->window(), {560, 30});
    EXPECT_TRUE(app.isActive());
    EXPECT_EQ(c->window()->level(), platform::WindowLevel::floating);
    c->show(hero("A much longer message that takes several lines in the card, because it goes on and on about what "
                 "happened and what the user can do about it now.",
                 true, true));
    const platform::Rect f = c->window()->frame();
    EXPECT_GT(f.size.height, shortHeight);
    EXPECT_EQ(f.size.width, 588);
    EXPECT_NEAR(f.minY() + f.size.height / 2, 875 / 2.0 + 0.06 * 875, 0.5);
    // An update while hidden changes nothing.
    c->hide();
    c->update(hero("Other", false, false));
    EXPECT_EQ(c->card()->content().message.substr(0, 6), "A much");
}

// A message that wraps in the card shows every line centred under the title, wrapped lines too.
TEST_F(AttentionWindowTest, AWrappedMessageHasEveryLineCentred) {
    auto c = make();
    const std::string message = "A much longer message that takes several lines in the card, because it goes on and on about "
                                "what happened and what the user can do about it now.";
    c->show(hero(message, false, false));
    const platform::Image image = driver.capture(*c->window(), "attention-wrapped.png");
    auto text = textView(*c->window(), message);
    ASSERT_TRUE(text);
    const auto lines = inkLines(image, text->frameInRoot());
    ASSERT_GE(lines.size(), 3u);
    double shortest = 588, longest = 0;
    for (const InkLine& l : lines) {
        EXPECT_NEAR(l.centre(), 588 / 2.0, 1.5) << l.left << " … " << l.right;
        shortest = std::min(shortest, l.width());
        longest = std::max(longest, l.width());
    }
    // Lines of different lengths, so lines kept at the leading edge could not pass.
    EXPECT_GT(longest - shortest, 20);
}

TEST_F(AttentionWindowTest, CardLayoutsAndPageDots) {
    EXPECT_EQ(pageDots({1, 2}).dots, 2);
    EXPECT_EQ(pageDots({1, 2}).solid, 1);
    EXPECT_EQ(pageDots({2, 2}).solid, 2);
    EXPECT_EQ(pageDots({1, 1}).dots, 1);
    EXPECT_EQ(pageDots({1, 0}).dots, 1);

    auto c = make();
    AttentionContent permission = AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, {});
    auto& body = std::get<AttentionBody::Permission>(permission.body.value);
    ASSERT_TRUE(body.primary);
    body.primary->enabled = false;
    c->show(permission);
    EXPECT_EQ(c->window()->frame().size.height, 470);
    const std::string text = kit::recognize(driver.capture(*c->window(), "attention-permission.png"));
    EXPECT_NE(text.find("ACCESSIBILITY"), std::string::npos) << text;
    // The footer bar lies along the bottom: its disabled button is drawn there and reports nothing.
    auto next = driver.button(*c->window(), body.primary->label);
    ASSERT_TRUE(next);
    EXPECT_GT(next->frameInRoot().minY(), 470 - 56);
    EXPECT_FALSE(next->isEnabled());
    actions.clear();
    driver.clickView(*c->window(), *next);
    EXPECT_TRUE(actions.empty());
    // Without a primary: no footer bar and no dots, still 426 points under the title bar.
    body.primary.reset();
    c->show(permission);
    EXPECT_EQ(c->window()->frame().size.height, 470);
    EXPECT_FALSE(driver.button(*c->window(), "Next"));
    // A hero card is as tall as its content, without the secondary and caption when absent.
    c->show(hero("Short.", false, false));
    EXPECT_FALSE(driver.hasText(*c->window(), "It takes a minute."));
    EXPECT_LT(c->window()->frame().size.height, 470);
}

bool helpBubbleShows(platform::Window& window) {
    bool shows = false;
    forEachView(*window.contentView(), [&](platform::View& v) {
        if (auto* t = dynamic_cast<platform::TextView*>(&v); t && t->text().find("managed by your employer") != std::string::npos)
            shows = true;
    });
    return shows;
}

// The status box's button and the footer's can carry the same label: told apart by their style.
std::shared_ptr<marlow::ui::BrandButton> styledButton(platform::Window& window, const std::string& label,
                                                      marlow::ui::BrandButtonStyle style) {
    std::shared_ptr<marlow::ui::BrandButton> found;
    forEachView(*window.contentView(), [&](platform::View& v) {
        if (auto* b = dynamic_cast<marlow::ui::BrandButton*>(&v); b && b->label() == label && b->style() == style)
            found = std::static_pointer_cast<marlow::ui::BrandButton>(b->shared_from_this());
    });
    return found;
}

TEST_F(AttentionWindowTest, TheStatusBoxButtonAndTheHelpLinkAnswerClicksOverTheFooterBar) {
    auto c = make();
    const AttentionContent permission = AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, {});
    const auto& body = std::get<AttentionBody::Permission>(permission.body.value);
    ASSERT_TRUE(body.row.action);
    ASSERT_TRUE(body.helpLink);
    ASSERT_TRUE(body.primary);
    c->show(permission);
    platform::Window& w = *c->window();
    auto open = styledButton(w, body.row.action->label, marlow::ui::BrandButtonStyle::smallOutline);
    auto footer = styledButton(w, body.primary->label, marlow::ui::BrandButtonStyle::footer);
    ASSERT_TRUE(open);
    ASSERT_TRUE(footer);
    driver.userClickView(w, *open);
    EXPECT_EQ(actions, std::vector<AttentionActionKind>{body.row.action->kind});
    // The help link opens the bubble and reports nothing.
    auto link = findText(*w.contentView(), body.helpLink->label);
    ASSERT_TRUE(link);
    EXPECT_FALSE(helpBubbleShows(w));
    driver.userClickView(w, *link);
    EXPECT_TRUE(helpBubbleShows(w));
    EXPECT_EQ(actions.size(), 1u);
    // While it shows, a click on the button only closes it.
    driver.userClickView(w, *open);
    EXPECT_FALSE(helpBubbleShows(w));
    EXPECT_EQ(actions.size(), 1u);
    // The footer's own button answers as its step allows: this step's stays disabled until the
    // permission is granted, and then takes no click.
    ASSERT_EQ(footer->isEnabled(), body.primary->enabled);
    driver.userClickView(w, *footer);
    EXPECT_EQ(actions.size(), body.primary->enabled ? 2u : 1u);
    if (body.primary->enabled) {
        EXPECT_EQ(actions.back(), body.primary->kind);
    }
}

TEST_F(AttentionWindowTest, HoveringAButtonChangesItsPixelsAndLeavingRestoresThem) {
    auto c = make();
    c->show(hero("Your session ended.", true, false));
    platform::Window& w = *c->window();
    auto button = driver.button(w, "Not now");
    ASSERT_TRUE(button);
    const platform::Rect r = button->frameInRoot();
    const platform::Point probe{r.minX() + 6, r.minY() + r.size.height / 2};
    auto sample = [&] {
        env.runner().fastForwardBy(platform::Seconds(0.3));
        return kit::pixelAt(driver.capture(w), probe.x, probe.y);
    };
    auto close = [](kit::RGB a, kit::RGB b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    };
    driver.pointAway();
    const auto rest = sample();
    driver.pointAtView(w, *button);
    const auto hovered = sample();
    EXPECT_FALSE(close(hovered, rest, 2)) << "hover shows no change";
    driver.pointAway();
    EXPECT_TRUE(close(sample(), rest, 1));
    // Moving from the button onto the card's empty part leaves it too.
    driver.pointAtView(w, *button);
    EXPECT_FALSE(close(sample(), rest, 2));
    driver.pointAt(w, {10, 200});
    EXPECT_TRUE(close(sample(), rest, 1));
}

// --- settings ------------------------------------------------------------------------------------

class SettingsWindowTest : public WindowsTest {
protected:
    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<platform::MockTimeTaskRunner> background = std::make_shared<platform::MockTimeTaskRunner>();
    GatingStore store{*defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), env.sharedRunner()};
    std::shared_ptr<kit::FakeSession> session = std::make_shared<kit::FakeSession>(center);
    std::shared_ptr<kit::FakeLoginItem> loginItem = std::make_shared<kit::FakeLoginItem>();
    std::shared_ptr<kit::FakeUninstaller> uninstaller = std::make_shared<kit::FakeUninstaller>();
    std::optional<std::optional<AppBuild>> build = std::optional<AppBuild>(AppBuild{"2.4.1", "812"});

    std::shared_ptr<SettingsWindowController> make() {
        SettingsWindowController::Dependencies deps;
        deps.model.main = env.sharedRunner();
        deps.model.gating = &store;
        deps.model.session = session;
        deps.model.loginItem = loginItem;
        deps.model.uninstaller = uninstaller;
        deps.model.notifications = &center;
        deps.model.background = background;
        deps.model.bundlePath = "/Applications/Marlow.app";
        deps.model.scopeID = "com.marlow.Marlow";
        deps.activation = activation;
        deps.desktop = env.sharedDesktop();
        deps.view.defaults = defaults.get();
        deps.view.build = build;
        return SettingsWindowController::make(deps);
    }
};

TEST_F(SettingsWindowTest, PlacementClaimAndReloads) {
    env.desktop().simWindowServer().setScreens(
        {platform::Screen{platform::Rect::make(0, 0, 1440, 900), platform::Rect::make(0, 25, 1440, 875), 2}});
    session->signedIn = true;  // without an address yet: every reload asks for it
    auto c = make();
    c->show();
    c->show(SettingsView::Tab::general);
    // Once per show, not again for the window becoming key.
    EXPECT_EQ(session->emailLoads, 2);
    EXPECT_EQ(activation->count(), 1);
    // The content sets the size; the window sits centred, raised by 6 % of the visible height.
    const platform::Rect f = c->window()->frame();
    EXPECT_EQ(f.size.width, 520);
    EXPECT_NEAR(f.minX(), 720 - f.size.width / 2, 1e-9);
    EXPECT_NEAR(f.minY(), 25 + 437.5 - f.size.height / 2 + 52.5, 1e-9);
    EXPECT_EQ(c->model().tab, SettingsView::Tab::general);
    // Coming back to the front from another application reloads once.
    driver.otherApplication("Notes");
    driver.clickOtherApplication();
    EXPECT_FALSE(c->window()->isKey());
    driver.userClick(*c->window(), {260, 20});
    EXPECT_EQ(session->emailLoads, 3);
    const std::string text = kit::recognize(driver.capture(*c->window(), "settings-general.png"));
    EXPECT_TRUE(text.find("General") != std::string::npos || text.find("Proactive") != std::string::npos) << text;

    // Three tabs in order, one selected; a click selects another.
    std::vector<std::string> tabs;
    for (auto tab : SettingsView::allTabs) tabs.push_back(SettingsView::title(tab));
    EXPECT_EQ(tabs, (std::vector<std::string>{"Account", "General", "Paused apps"}));
    driver.clickText(*c->window(), "Paused apps");
    EXPECT_EQ(c->model().tab, SettingsView::Tab::pausedApps);
    EXPECT_TRUE(driver.hasText(*c->window(), UIStrings::nothingPaused));

    // Command-Q hides; the claim is given back.
    driver.key(KeyCode::q, EventFlags::command, "q");
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_EQ(activation->count(), 0);
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::accessory);
}

TEST_F(WindowsTest, ARaisedWindowOnTheMainScreensVisibleFrame) {
    env.desktop().simWindowServer().setScreens(
        {platform::Screen{platform::Rect::make(0, 0, 1440, 900), platform::Rect::make(0, 25, 1440, 875), 2}});
    auto window = platform::Window::make(env.desktop().windowServer(), env.sharedRunner(), platform::Rect{{0, 0}, {520, 470}},
                                         titledWindowMask);
    positionRaised(*window, 0.06);
    EXPECT_EQ(window->frame().origin, (platform::Point{460, 280}));
    // Without a main screen the platform centres it (here: it stays where it is).
    env.desktop().simWindowServer().setScreens({});
    positionRaised(*window, 0.06);
    EXPECT_EQ(window->frame().origin, (platform::Point{460, 280}));
}

TEST_F(SettingsWindowTest, CommandShiftQIsNotTakenAndCommandQCancelsAnUnconfirmedUninstall) {
    auto c = make();
    c->show(SettingsView::Tab::general);
    driver.key(KeyCode::q, EventFlags::command | EventFlags::shift, "q");
    EXPECT_TRUE(c->window()->isVisible());
    driver.clickButton(*c->window(), UIStrings::uninstallMarlow);
    background->runUntilIdle();
    driver.settle();
    ASSERT_TRUE(c->model().confirmingUninstall());
    driver.capture(*c->window(), "settings-uninstall.png");
    driver.key(KeyCode::q, EventFlags::command, "q");
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_FALSE(c->model().confirmingUninstall());
}

TEST_F(SettingsWindowTest, CommandQWithCapsLockOrFunctionClosesNothingAndGoesToTheQuitPath) {
    // The app's quit path as the main menu offers it.
    int quits = 0;
    auto menu = platform::Menu::make("Main");
    menu->addItem("Quit Marlow", "terminate", [&](platform::MenuItem&) { ++quits; }, "q");
    env.desktop().menuBar().setMainMenu(menu);
    auto c = make();
    c->show(SettingsView::Tab::general);
    driver.key(KeyCode::q, EventFlags::command | EventFlags::capsLock, "Q");
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(quits, 1);
    driver.key(KeyCode::q, EventFlags::command | EventFlags::function, "q");
    EXPECT_TRUE(c->window()->isVisible());
    EXPECT_EQ(quits, 2);
    // Command alone is the window's: it hides, the app keeps running.
    driver.key(KeyCode::q, EventFlags::command, "q");
    EXPECT_FALSE(c->window()->isVisible());
    EXPECT_EQ(quits, 2);
}

// The General pane's entry opens the drawn confirmation over the dimmed settings; what the user
// chose survives the model's changes, Escape cancels unless the uninstall runs.
TEST_F(SettingsWindowTest, TheUninstallEntryOpensTheConfirmationSheetThatEscapeCancelsUnlessItRuns) {
    session->signedIn = true;
    session->mail = "ada@example.com";
    auto c = make();
    c->show(SettingsView::Tab::general);
    driver.clickButton(*c->window(), UIStrings::uninstallMarlow);
    background->runUntilIdle();
    driver.settle();
    ASSERT_TRUE(c->model().confirmingUninstall());
    env.runner().fastForwardBy(SettingsView::overlayFade);  // faded in
    auto sheet = c->view()->uninstallSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(c->window()->firstResponder(), sheet);
    const std::string text = kit::recognize(driver.capture(*c->window(), "settings-uninstall-sheet.png"));
    EXPECT_NE(text.find("Remove Marlow from this Mac?"), std::string::npos) << text;
    driver.key(KeyCode::escape);
    EXPECT_FALSE(c->model().confirmingUninstall());
    EXPECT_FALSE(c->view()->uninstallSheet());

    driver.clickButton(*c->window(), UIStrings::uninstallMarlow);
    background->runUntilIdle();
    driver.settle();
    sheet = c->view()->uninstallSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->alsoDeleteAccount());  // a fresh sheet
    std::shared_ptr<BrandCheckbox> deleteAccount;
    forEachView(*sheet, [&](platform::View& v) {
        if (auto* box = dynamic_cast<BrandCheckbox*>(&v)) deleteAccount = std::static_pointer_cast<BrandCheckbox>(box->shared_from_this());
    });
    ASSERT_TRUE(deleteAccount);
    driver.clickView(*c->window(), *deleteAccount);
    EXPECT_TRUE(sheet->alsoDeleteAccount());
    session->change();  // the model reloads: the same sheet, the choice kept
    driver.settle();
    EXPECT_EQ(c->view()->uninstallSheet(), sheet);
    EXPECT_TRUE(sheet->alsoDeleteAccount());
    EXPECT_EQ(sheet->subviews().size(), 1u);  // only the current content: no earlier state drawn below it
    sheet->setTypedEmail("ADA@example.com");
    driver.clickButton(*c->window(), "Uninstall");
    ASSERT_EQ(uninstaller->runs, std::vector<std::optional<std::string>>{std::string("ada@example.com")});
    ASSERT_TRUE(c->model().uninstallInProgress());
    // While it runs neither Escape nor the backdrop closes it.
    driver.key(KeyCode::escape);
    driver.clickAt(*c->window(), {12, 240});
    EXPECT_TRUE(c->model().confirmingUninstall());
    EXPECT_TRUE(driver.hasText(*c->window(), "Removing\u2026"));
    driver.capture(*c->window(), "settings-uninstall-in-progress.png");

    // A failure makes it usable again, with the error shown; the backdrop cancels.
    uninstaller->finish(std::unexpected(std::string("Couldn't delete your account.")));
    driver.settle();
    EXPECT_TRUE(driver.hasText(*c->window(), "Couldn't delete your account."));
    driver.clickAt(*c->window(), {12, 240});
    EXPECT_FALSE(c->model().confirmingUninstall());
}

// The dimmed backdrop and the sheet fade in over 0.12 s of the window's clock, and out again
// when the confirmation closes: a point of the backdrop darkens gradually and is fully dimmed
// only once the time has passed.
TEST_F(SettingsWindowTest, TheUninstallOverlayFadesInAndOut) {
    auto c = make();
    c->show(SettingsView::Tab::general);
    const platform::Point backdrop{12, 240};
    auto grey = [&] {
        const kit::RGB p = kit::pixelAt(driver.capture(*c->window()), backdrop.x, backdrop.y);
        return (p.r + p.g + p.b) / 3.0;
    };
    const double light = grey();
    driver.clickButton(*c->window(), UIStrings::uninstallMarlow);
    background->runUntilIdle();
    driver.settle();
    ASSERT_TRUE(c->model().confirmingUninstall());
    EXPECT_NEAR(grey(), light, 1);  // nothing drawn yet
    env.runner().fastForwardBy(platform::Seconds(0.06));
    const double halfway = grey();
    env.runner().fastForwardBy(platform::Seconds(0.04));
    const double nearly = grey();
    env.runner().fastForwardBy(platform::Seconds(0.04));
    const double dimmed = grey();
    EXPECT_NEAR(dimmed, light * 0.72, 3);  // black at 28 %
    EXPECT_LT(halfway, light - 10);
    EXPECT_GT(halfway, dimmed + 5);
    EXPECT_GT(nearly, dimmed + 0.5);
    env.runner().fastForwardBy(platform::Seconds(0.5));
    EXPECT_NEAR(grey(), dimmed, 0.5);  // nothing changes once the time has passed

    // Closing: the sheet is gone at once (keys and clicks reach the settings), its picture fades.
    driver.key(KeyCode::escape);
    EXPECT_FALSE(c->view()->uninstallSheet());
    EXPECT_LT(grey(), light - 10);
    ASSERT_TRUE(driver.clickButton(*c->window(), UIStrings::uninstallMarlow));
    background->runUntilIdle();
    driver.settle();
    EXPECT_TRUE(c->model().confirmingUninstall());
    driver.key(KeyCode::escape);
    env.runner().fastForwardBy(platform::Seconds(0.14));
    EXPECT_NEAR(grey(), light, 1);
}

TEST_F(SettingsWindowTest, TheFooterCopiesTheVersionAndKeepsTheCheckmarkForAWhile) {
    auto c = make();
    c->show();
    driver.clickText(*c->window(), "Version 2.4.1 (812)");
    EXPECT_EQ(env.desktop().pasteboard().string(platform::PasteboardType::string), "Version 2.4.1 (812)");
    EXPECT_TRUE(c->view()->copied());
    EXPECT_EQ(c->view()->footerHelp(), "Copied");
    env.runner().fastForwardBy(platform::Seconds(1));
    driver.clickText(*c->window(), "Version 2.4.1 (812)");
    env.runner().fastForwardBy(platform::Seconds(1.7));
    EXPECT_TRUE(c->view()->copied());
    env.runner().fastForwardBy(platform::Seconds(0.2));
    EXPECT_FALSE(c->view()->copied());
    EXPECT_EQ(c->view()->footerHelp(), "Click to copy");
}

TEST_F(SettingsWindowTest, TheFootersHoverDarkensTheVersionAndItsTooltipTellsWhatAClickDoes) {
    auto c = make();
    c->show();
    platform::Window& w = *c->window();
    auto version = findText(*w.contentView(), "Version 2.4.1 (812)");
    ASSERT_TRUE(version);
    const platform::Rect r = version->frameInRoot();
    auto tone = [&] { return darkestTone(driver.capture(w), r); };
    auto tip = [&]() -> std::string {
        auto panel = w.toolTipPanel();
        if (!panel) return "";
        auto* label = dynamic_cast<platform::LabelView*>(panel->contentView()->subviews().at(0).get());
        return label ? label->text() : "?";
    };
    driver.pointAway();
    const int rest = tone();
    driver.pointAt(w, {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2});
    env.runner().fastForwardBy(platform::Seconds(0.2));  // past the 0.12 s fade
    EXPECT_LT(tone(), rest);
    EXPECT_EQ(tip(), "");
    env.runner().fastForwardBy(platform::Seconds(platform::Window::toolTipDelay + 0.1));
    EXPECT_EQ(tip(), "Click to copy");
    driver.userClick(w, {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2});
    EXPECT_TRUE(c->view()->copied());
    EXPECT_EQ(tip(), "");
    driver.pointAt(w, {r.minX() + r.size.width / 2 + 2, r.minY() + r.size.height / 2});
    env.runner().fastForwardBy(platform::Seconds(platform::Window::toolTipDelay + 0.1));
    EXPECT_EQ(tip(), "Copied");
    driver.pointAway();
    EXPECT_EQ(tip(), "");
    env.runner().fastForwardBy(platform::Seconds(2));
    EXPECT_EQ(tone(), rest);
}

TEST_F(SettingsWindowTest, PanesShowTheModelAndPassTheirActions) {
    auto c = make();
    session->signedIn = true;
    c->show(SettingsView::Tab::account);
    EXPECT_TRUE(driver.hasText(*c->window(), UIStrings::loading));
    session->mail = "ada@example.com";
    session->change();
    driver.settle();
    EXPECT_TRUE(driver.hasText(*c->window(), "ada@example.com"));
    driver.capture(*c->window(), "settings-account.png");

    // General: the login item waiting for approval reads unchecked; the update switch writes its key.
    loginItem->reported = LoginItem::State::needsApproval;
    c->show(SettingsView::Tab::general);
    EXPECT_EQ(c->model().launchAtLogin(), LoginItem::State::needsApproval);
    // The link to System Settings is underlined only while the pointer is over it.
    auto link = findText(*c->window()->contentView(), UIStrings::allowInSystemSettings);
    ASSERT_TRUE(link);
    const platform::Rect lr = link->frameInRoot();
    auto inkedAlongTheBottom = [&] {
        const auto image = driver.capture(*c->window());
        int inked = 0;
        for (double x = lr.minX() + 1; x < lr.maxX() - 1; x += 1) inked += kit::pixelAt(image, x, lr.maxY() - 0.5).r < 200;
        return inked;
    };
    driver.pointAway();
    const int plain = inkedAlongTheBottom();
    driver.pointAtView(*c->window(), *link);
    EXPECT_GT(inkedAlongTheBottom(), plain + lr.size.width / 2);
    driver.pointAway();
    EXPECT_EQ(inkedAlongTheBottom(), plain);
    driver.clickText(*c->window(), UIStrings::autoUpdateTitle);
    EXPECT_FALSE(defaults->boolForKey(SettingsKey::autoUpdateEnabled));

    // Paused apps: rows in the model's order, midnight said as such, Resume passes the scope.
    const auto now = env.clock().now();
    const auto midnight = *platform::Calendar::current().startOfDay(now + std::chrono::hours(24));
    store.pause(GatingStore::Scope::global(), PauseUntil::until(midnight));
    store.pause(GatingStore::Scope::app("com.example.mail", "Mail"), PauseUntil::indefinite());
    c->show(SettingsView::Tab::pausedApps);
    EXPECT_TRUE(driver.hasText(*c->window(), "All apps"));
    EXPECT_TRUE(driver.hasText(*c->window(), "Paused until midnight"));
    EXPECT_TRUE(driver.hasText(*c->window(), "Paused indefinitely"));
    driver.capture(*c->window(), "settings-paused.png");
    auto mail = findText(*c->window()->contentView(), "Mail");
    ASSERT_TRUE(mail);
    std::shared_ptr<BrandButton> resume;
    forEachView(*c->window()->contentView(), [&](platform::View& v) {
        auto* b = dynamic_cast<BrandButton*>(&v);
        if (b && b->label() == UIStrings::resume && std::abs(b->frameInRoot().minY() - mail->frameInRoot().minY()) < 20)
            resume = std::static_pointer_cast<BrandButton>(b->shared_from_this());
    });
    ASSERT_TRUE(resume);
    driver.clickView(*c->window(), *resume);
    driver.settle();
    EXPECT_FALSE(driver.hasText(*c->window(), "Mail"));
    EXPECT_TRUE(driver.hasText(*c->window(), "All apps"));
}

// The update switch reads the preference as the update controller does: a stored value that is not
// a boolean counts as on, so the first click turns automatic updates off.
TEST_F(SettingsWindowTest, TheUpdateSwitchReadsTheStoredPreferenceAsTheUpdaterDoes) {
    for (const auto& stored : {std::optional<platform::PropertyValue>{}, std::optional(platform::PropertyValue(std::string("no"))),
                               std::optional(platform::PropertyValue(true))}) {
        if (stored) defaults->set(SettingsKey::autoUpdateEnabled, *stored);
        else defaults->removeObject(SettingsKey::autoUpdateEnabled);
        ASSERT_TRUE(marlow::masking::UpdatePreferences::autoInstall(*defaults));
        auto c = make();
        c->show(SettingsView::Tab::general);
        driver.clickText(*c->window(), UIStrings::autoUpdateTitle);
        EXPECT_TRUE(defaults->hasObject(SettingsKey::autoUpdateEnabled));
        EXPECT_FALSE(defaults->boolForKey(SettingsKey::autoUpdateEnabled)) << (stored ? "stored value" : "nothing stored");
        EXPECT_FALSE(marlow::masking::UpdatePreferences::autoInstall(*defaults));
        c->hide();
        driver.settle();
    }
}

TEST_F(WindowsTest, AScreenReaderHearsAboutWithoutItsIcon) {
    auto about = makeAbout();
    about->show();
    const auto heard = hearWindow(*about->window());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].title, "About Marlow");
    testsupport::expectHeardInOrder(heard, {{"AXStaticText", "", "Marlow", ""},
                                            {"AXStaticText", "", "Version 2.4.1 (812)", ""},
                                            {"AXStaticText", "", AboutView::modelLine(pin), ""},
                                            {"AXStaticText", "", "© 2026 Marlow", ""}});
    // The icon is hidden from accessibility: no image is heard at all.
    EXPECT_EQ(testsupport::countRole(heard, "AXImage"), 0u);
}

TEST_F(AttentionWindowTest, AScreenReaderHearsTheCardsPageDotsAndNotTheGrantedBadge) {
    auto c = make();
    const platform::WallTime now = env.clock().now();
    c->show(AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, now));
    platform::Window& w = *c->window();
    auto heard = hearWindow(w);
    testsupport::expectHeardInOrder(heard, {{"AXStaticText", "", "ACCESSIBILITY", ""},
                               {"AXStaticText", "", "Let Marlow read the screen", ""},
                               {"AXStaticText", "", "Accessibility", ""},
                               {"AXStaticText", "", UIStrings::notGranted, ""},
                               {"AXButton", "Open System Settings", "", ""},
                               {"AXButton", "Can't enable this?", "", ""},
                               {"AXGroup", "Step 1 of 2", "", ""},
                               {"AXButton", "Next", "", ""}});
    auto next = testsupport::heardElement(heard, "AXButton", "Next");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->enabled);

    // Granted: the row says "On" and the badge that replaces the button is not heard.
    const std::size_t imagesBefore = testsupport::countRole(heard, "AXImage");
    c->show(AttentionPresentation::wizardContent(RequiredPermission::accessibility, true, 1, 2, now));
    heard = hearWindow(w);
    EXPECT_TRUE(testsupport::heardValue(heard, UIStrings::on));
    EXPECT_FALSE(testsupport::heardElement(heard, "AXButton", "Open System Settings"));
    EXPECT_EQ(testsupport::countRole(heard, "AXImage"), imagesBefore);
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", "Next")->enabled);

    // A hero card: its buttons by their labels.
    c->show(AttentionPresentation::content(AttentionCase::sessionExpired, false, now));
    heard = hearWindow(w);
    ASSERT_GE(testsupport::countRole(heard, "AXButton"), 1u);
    EXPECT_FALSE(testsupport::heardElement(heard, "AXGroup", ""));
}

TEST_F(SettingsWindowTest, AScreenReaderHearsTheTabsPanesFooterAndConfirmation) {
    session->signedIn = true;
    session->mail = "ada@example.com";
    auto c = make();
    c->show(SettingsView::Tab::account);
    platform::Window& w = *c->window();

    auto heard = hearWindow(w);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].role, "AXWindow");
    EXPECT_EQ(heard[0].title, "Marlow");
    testsupport::expectHeardInOrder(heard, {
                                  {"AXButton", "Account", "*", ""},
                                  {"AXButton", "General", "*", ""},
                                  {"AXButton", "Paused apps", "*", ""},
                                  {"AXStaticText", "", "Email", ""},
                                  {"AXStaticText", "", "ada@example.com", ""},
                                  {"AXButton", "Open dashboard", "", ""},
                                  {"AXButton", "Manage account", "", ""},
                                  {"AXButton", "Sign out", "", ""},
                                  {"AXButton", "Version 2.4.1 (812)", "", "Copies the version for a bug report"},
                              });
    // Exactly one tab carries the selected trait: the one shown.
    std::vector<std::string> selected;
    for (const auto& h : heard)
        if (h.role == "AXButton" && h.selected) selected.push_back(h.label);
    EXPECT_EQ(selected, (std::vector<std::string>{"Account"}));
    EXPECT_EQ(testsupport::heardElement(heard, "AXButton", "Open dashboard")->title, "Dashboard");

    // The user clicks the General tab: its selection and its pane are heard.
    ASSERT_TRUE(driver.clickText(w, "General"));
    heard = hearWindow(w);
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", "General")->selected);
    EXPECT_FALSE(testsupport::heardElement(heard, "AXButton", "Account")->selected);
    testsupport::expectHeardInOrder(heard, {
                                  {"AXCheckBox", "Proactive drafts", "*", ""},
                                  {"AXCheckBox", "Launch Marlow at login", "off", ""},
                                  {"AXCheckBox", "Automatically install updates", "on", ""},
                                  {"AXButton", "Uninstall Marlow", "", "Asks for confirmation before removing anything"},
                              });
    // The subtitle is not part of a checkbox's label, nor heard apart from it.
    EXPECT_FALSE(testsupport::heardValue(heard, "New versions install in the background."));

    // Clicking the automatic-updates box turns what is heard to "off", and back.
    auto box = *testsupport::heardElement(heard, "AXCheckBox", "Automatically install updates");
    ASSERT_TRUE(box.selected);
    for (const std::string expected : {"off", "on"}) {
        ASSERT_TRUE(driver.clickText(w, UIStrings::autoUpdateTitle));
        heard = hearWindow(w);
        auto now = testsupport::heardElement(heard, "AXCheckBox", "Automatically install updates");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->value, expected);
        EXPECT_EQ(now->selected, expected == "on");
    }

    // The login item waits for approval: the link and its hint are heard beside the box.
    loginItem->reported = LoginItem::State::needsApproval;
    c->show(SettingsView::Tab::general);
    heard = hearWindow(w);
    testsupport::expectHeardInOrder(heard, {{"AXCheckBox", "Launch Marlow at login", "off", ""},
                               {"AXButton", "Allow in System Settings", "", "Opens Login Items, where Marlow has to be switched on"}});

    // The uninstall confirmation: ticking its account-deletion box is heard, and so is the
    // labelled field it brings.
    c->show(SettingsView::Tab::general);
    ASSERT_TRUE(driver.clickButton(w, UIStrings::uninstallMarlow));
    background->runUntilIdle();
    driver.settle();
    env.runner().fastForwardBy(SettingsView::overlayFade);
    heard = hearWindow(w);
    auto deleteAccount = testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(deleteAccount);
    EXPECT_EQ(deleteAccount->value, "off");
    EXPECT_FALSE(testsupport::heardElement(heard, "AXTextField", UninstallSheet::emailFieldLabel));
    ASSERT_TRUE(driver.clickText(w, "Also delete my Marlow account"));
    heard = hearWindow(w);
    EXPECT_EQ(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account")->value, "on");
    EXPECT_TRUE(testsupport::heardElement(heard, "AXTextField", UninstallSheet::emailFieldLabel));
    driver.key(KeyCode::escape);
    driver.settle();
    env.runner().fastForwardBy(SettingsView::overlayFade);

    // Paused apps: each Resume button names what it resumes.
    store.pause(GatingStore::Scope::global(), marlow::gating::PauseUntil::indefinite());
    c->show(SettingsView::Tab::pausedApps);
    heard = hearWindow(w);
    testsupport::expectHeardInOrder(heard, {{"AXStaticText", "", "Marlow is off for these. Resume any time.", ""},
                               {"AXStaticText", "", "All apps", ""},
                               {"AXButton", "Resume All apps", "", ""}});
}

// --- what every window and card draws --------------------------------------------------------------

// Every window and card the app shows, made as the app makes them, with a short build number so
// that the footer's version is the one of a first release.
class AllWindowsTest : public SettingsWindowTest {
protected:
    std::vector<AttentionActionKind> actions;
    std::shared_ptr<platform::UserDefaults> onboardingDefaults = platform::UserDefaults::inMemory();
    std::shared_ptr<platform::MockTimeTaskRunner> onboardingBackground = std::make_shared<platform::MockTimeTaskRunner>();
    std::shared_ptr<kit::FakeLoginItem> onboardingLoginItem = std::make_shared<kit::FakeLoginItem>();

    void SetUp() override {
        SettingsWindowTest::SetUp();
        build = std::optional<AppBuild>(AppBuild{"0.1.0", "525"});
        info["CFBundleShortVersionString"] = platform::PropertyValue(std::string("0.1.0"));
        info["CFBundleVersion"] = platform::PropertyValue(std::string("525"));
        app.setNotificationCenter(center);
        env.world().setTrusted(false);
        env.desktop().simWindowServer().setScreenCaptureAllowed(false);
    }
    std::shared_ptr<AttentionWindowController> makeAttention() { return makeAttentionWindow(center, actions); }
    marlow::masking::ModelInstall::Dependencies installDependencies() {
        marlow::masking::ModelInstall::Dependencies deps;
        deps.main = env.sharedRunner();
        deps.defaults = onboardingDefaults.get();
        deps.makeInstaller = [](const std::filesystem::path&, const Hushmark::ModelPin&) { return std::shared_ptr<Hushmark::ModelInstaller>(); };
        deps.isExpensive = [](platform::Seconds, std::shared_ptr<platform::TaskRunner>, std::function<void(bool)>) {};
        deps.distributionSession = std::make_shared<platform::HttpSession>();
        return deps;
    }
    // The onboarding window resumed at a step.
    std::shared_ptr<OnboardingWindowController> makeOnboarding(const std::string& step) {
        onboardingDefaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(step));
        OnboardingWindowController::Dependencies deps;
        deps.model.session = session;
        deps.model.main = env.sharedRunner();
        deps.model.loginItem = onboardingLoginItem;
        deps.model.install = marlow::masking::ModelInstall::preview(marlow::masking::ModelInstall::Phase::installing, 0.4,
                                                                    std::nullopt, installDependencies());
        deps.model.desktop = env.sharedDesktop();
        deps.model.defaults = onboardingDefaults.get();
        deps.model.notifications = &center;
        deps.model.background = onboardingBackground;
        deps.model.relaunchApp = [](std::function<void()> done) { done(); };
        deps.model.terminate = [] {};
        deps.application = &app;
        return OnboardingWindowController::make(deps, [](bool) {}, [] {});
    }
    std::shared_ptr<InstallWindowController> makeInstallWindow(marlow::masking::ModelInstall::Failure failure) {
        InstallWindowController::Dependencies deps;
        deps.install = marlow::masking::ModelInstall::preview(marlow::masking::ModelInstall::Phase::error, 0, failure, installDependencies());
        deps.application = &app;
        deps.main = env.sharedRunner();
        deps.desktop = env.sharedDesktop();
        deps.openURL = [](const platform::URL&) {};
        return InstallWindowController::make(deps);
    }
};

// Labels drawn on one line in every window and card: each is laid out one line high and its ink is
// one line, nothing broken off under it (`below`: the free room under the label where a broken-off
// rest would show). Tracked capitals and tabular digits included.
TEST_F(AllWindowsTest, EveryOneLineLabelIsDrawnOnOneLine) {
    struct Line {
        std::string text;
        double below;
    };
    auto expectLines = [&](const platform::Window& window, const std::string& where, const std::vector<Line>& lines) {
        driver.capture(window, where + ".png");
        for (const Line& line : lines) kit::expectOneLine(driver, window, line.text, line.below, where);
    };

    auto about = makeAbout();
    about->show();
    expectLines(*about->window(), "lines-about", {{"Marlow", 4}, {"Version 0.1.0 (525)", 10}});
    about->hide();

    auto settings = make();
    settings->show(SettingsView::Tab::account);
    expectLines(*settings->window(), "lines-settings",
                {{"Account", 8}, {"General", 8}, {"Paused apps", 8}, {"Version 0.1.0 (525)", 8}});
    settings->hide();

    auto attention = makeAttention();
    for (auto permission : {RequiredPermission::accessibility, RequiredPermission::screenRecording}) {
        const AttentionContent card = AttentionPresentation::wizardContent(permission, false, 1, 2, {});
        const auto& body = std::get<AttentionBody::Permission>(card.body.value);
        attention->show(card);
        expectLines(*attention->window(), "lines-attention-" + body.eyebrow,
                    {{body.eyebrow, 20}, {card.title, 6}, {UIStrings::notGranted, 8}});
    }
    AttentionContent hero;
    hero.symbol = "person.crop.circle";
    hero.title = "Sign in again";
    hero.message = "Your session ended.";
    hero.body.value = AttentionBody::Hero{{"Sign in", AttentionActionKind::signIn, true}, std::nullopt, "It takes a minute."};
    attention->show(hero);
    expectLines(*attention->window(), "lines-attention-hero", {{"Sign in again", 6}, {"It takes a minute.", 10}});
    attention->hide();

    struct Screen {
        const char* step;
        std::string eyebrow;
        const char* title;
        const char* progress;
    };
    for (const Screen& screen : {Screen{"accessibility", "ACCESSIBILITY", UIStrings::accessibilityTitle, UIStrings::stepOneOfFive},
                                 Screen{"screen", "SCREEN RECORDING", UIStrings::screenTitle, UIStrings::stepTwoOfFive}}) {
        auto onboarding = makeOnboarding(screen.step);
        onboarding->present();
        expectLines(onboarding->window(), std::string("lines-onboarding-") + screen.step,
                    {{screen.eyebrow, 20}, {screen.title, 6}, {UIStrings::notGranted, 8}, {screen.progress, 10}});
        onboarding->window().performClose();
        driver.settle();
    }

    auto install = makeInstallWindow(marlow::masking::ModelInstall::Failure::offline);
    install->present();
    expectLines(install->window(), "lines-install-error", {{UIStrings::offlineTitle, 6}});
    install->finish();
}

// The help link opens the bubble by a click and a click closes it: nothing else on the card moves
// either time, and the bubble stands above the link, under the title bar.
TEST_F(AllWindowsTest, TheCardsHelpBubbleOpensAndClosesWithoutMovingAnythingElse) {
    auto c = makeAttention();
    const AttentionContent card = AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, {});
    const auto& body = std::get<AttentionBody::Permission>(card.body.value);
    ASSERT_TRUE(body.helpLink);
    c->show(card);
    platform::Window& w = *c->window();
    driver.settle();
    const auto closed = kit::framesBesideOverlays(*w.contentView(), 500);
    auto link = findText(*w.contentView(), body.helpLink->label);
    ASSERT_TRUE(link);
    const platform::Rect anchor = link->frameInRoot();
    driver.userClickView(w, *link);
    ASSERT_TRUE(helpBubbleShows(w));
    EXPECT_EQ(kit::framesBesideOverlays(*w.contentView(), 500), closed);
    platform::Rect bubble;
    forEachView(*w.contentView(), [&](platform::View& v) {
        if (auto* t = dynamic_cast<platform::TextView*>(&v); t && t->text().find("managed by your employer") != std::string::npos)
            bubble = v.frameInRoot();
    });
    EXPECT_LT(bubble.maxY(), anchor.minY());
    EXPECT_GE(bubble.minY(), 44);
    driver.userClick(w, {294, 300});
    EXPECT_FALSE(helpBubbleShows(w));
    EXPECT_EQ(kit::framesBesideOverlays(*w.contentView(), 500), closed);
    EXPECT_TRUE(actions.empty());
}

// Hover changes run on the window's clock in the windows as the app makes them: a quarter of the
// way into the 0.12 s, the pixels under the pointer lie between the two ends.
TEST_F(AllWindowsTest, HoverFadesRunOnTheWindowsClock) {
    struct Case {
        std::string where;
        std::function<platform::Window&()> show;
        std::function<std::shared_ptr<platform::View>(platform::Window&)> find;
        platform::Point probe;  // from the view's top left
    };
    auto attention = makeAttention();
    auto settings = make();
    auto button = [this](const std::string& label) {
        return [this, label](platform::Window& w) -> std::shared_ptr<platform::View> { return driver.button(w, label); };
    };
    AttentionContent hero;
    hero.symbol = "person.crop.circle";
    hero.title = "Sign in again";
    hero.message = "Your session ended.";
    hero.body.value = AttentionBody::Hero{{"Sign in", AttentionActionKind::signIn, true}, std::nullopt, std::nullopt};
    const AttentionContent permission = AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, {});
    std::vector<Case> cases{
        {"the card's primary button", [&]() -> platform::Window& { attention->show(hero); return *attention->window(); },
         button("Sign in"), {8, 20}},
        {"the status box's outline button", [&]() -> platform::Window& { attention->show(permission); return *attention->window(); },
         button(UIStrings::openSystemSettings), {4, 14}},
        {"the uninstall entry", [&]() -> platform::Window& {
             attention->hide();  // the card floats over the settings
             settings->show(SettingsView::Tab::general);
             return *settings->window();
         },
         button(UIStrings::uninstallMarlow), {4, 14}},
        {"an unselected tab", [&]() -> platform::Window& { settings->show(SettingsView::Tab::account); return *settings->window(); },
         [](platform::Window& w) { return findText(*w.contentView(), "General"); }, {-27, 7}},
    };
    for (const Case& k : cases) {
        driver.pointAway();
        platform::Window& w = k.show();
        driver.settle();
        auto view = k.find(w);
        ASSERT_TRUE(view) << k.where;
        const platform::Rect r = view->frameInRoot();
        const auto samples = kit::sampleAnimation(
            env.runner(), [&] { return kit::pixelAt(driver.capture(w), r.minX() + k.probe.x, r.minY() + k.probe.y); },
            [&] { driver.pointAtView(w, *k.find(w)); });
        EXPECT_TRUE(samples.between()) << k.where << ": " << samples;
    }

    // The footer's version darkens under the pointer over the same time.
    settings->show(SettingsView::Tab::account);
    platform::Window& w = *settings->window();
    auto version = findText(*w.contentView(), "Version 0.1.0 (525)");
    ASSERT_TRUE(version);
    const platform::Rect r = version->frameInRoot();
    auto tone = [&] {
        const int darkest = darkestTone(driver.capture(w), r);
        return kit::RGB{darkest, darkest, darkest};
    };
    driver.pointAway();
    const auto samples = kit::sampleAnimation(env.runner(), tone, [&] { driver.pointAtView(w, *version); });
    EXPECT_TRUE(samples.between(1)) << "footer: " << samples;
}

// A click on a settings switch fades its box over 0.12 s of the window's clock, also where the
// pane is rebuilt from the model's new value.
TEST_F(AllWindowsTest, SettingsSwitchesFadeWhenClicked) {
    auto c = make();
    c->show(SettingsView::Tab::general);
    platform::Window& w = *c->window();
    for (const char* title : {UIStrings::autoUpdateTitle, UIStrings::proactiveTitle}) {
        driver.settle();
        // The switch as a screen reader finds it; its box leads its row, centred in its height.
        const auto heard = hearWindow(w);
        const auto element = testsupport::heardElement(heard, "AXCheckBox", title);
        ASSERT_TRUE(element) << title;
        const auto box = testsupport::heardFrameInWindow(env.desktop().accessibility(), heard, *element);
        ASSERT_TRUE(box && box->size.width > 0) << title;
        auto centre = [&] { return kit::pixelAt(driver.capture(w), box->minX() + 3, box->minY() + box->size.height / 2); };
        const auto samples = kit::sampleAnimation(env.runner(), centre, [&] { driver.userClickView(w, *findText(*w.contentView(), title)); });
        EXPECT_TRUE(samples.between()) << title << ": " << samples;
        EXPECT_TRUE(kit::near(samples.rest, Brand::olive, 4)) << title << ": " << samples;
        EXPECT_TRUE(kit::near(samples.end, Brand::white, 4)) << title << ": " << samples;
    }
}

}  // namespace window_controllers_tests
