#include <gtest/gtest.h>

#include <algorithm>

#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/BrandTheme.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/MarlowCore/ui/UITestSupport.hpp"
#include "tests/MarlowCore/ui/WindowTestSupport.hpp"
#include "tests/support/ScreenReader.hpp"

// The settings window as a person meets it: a paused-apps list longer than its pane, scrolled with
// the wheel and clicked where a screen reader hears its rows, and the uninstall confirmation,
// whose account box is ticked by a click before Uninstall is clicked. What is heard is read through
// the accessibility interface, what is shown from the window's pixels.

namespace settings_scroll_sheet_tests {

using namespace marlow::ui;
using marlow::gating::GatingStore;
using marlow::gating::PauseUntil;
using marlow::ui::testing::WindowDriver;
namespace kit = marlow::ui::testing;
namespace KeyCode = platform::KeyCode;

// A part of a capture (points of the window, at the capture's scale) on a white margin, as the
// recogniser reads best.
platform::Image cropOf(const platform::Image& image, platform::Rect r) {
    const int s = static_cast<int>(image.scale);
    const int x0 = std::max(0, static_cast<int>(r.minX() * s)), y0 = std::max(0, static_cast<int>(r.minY() * s));
    const int x1 = std::min(image.width, static_cast<int>(r.maxX() * s)), y1 = std::min(image.height, static_cast<int>(r.maxY() * s));
    const int margin = 16;
    platform::Image out = platform::Image::filled(std::max(1, x1 - x0) + 2 * margin, std::max(1, y1 - y0) + 2 * margin,
                                                  platform::Color{1, 1, 1, 1});
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) std::copy_n(image.pixel(x, y), 4, out.pixel(x - x0 + margin, y - y0 + margin));
    return out;
}

platform::Rect grown(platform::Rect r, double dx, double dy) {
    return platform::Rect::make(r.minX() - dx, r.minY() - dy, r.size.width + 2 * dx, r.size.height + 2 * dy);
}

platform::Point centreOf(platform::Rect r) { return {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }

// Where a scroll area's indicator is drawn, in points of the window: the rows of the column just
// inside the area's right edge that are much darker than the same row 10 points to the left (the
// knob darkens what it covers; rows, cards and their background differ far less).
std::optional<std::pair<double, double>> indicatorDrawn(const platform::Image& image, platform::Rect area) {
    const double s = image.scale;
    const int x = static_cast<int>((area.maxX() - 5) * s), left = static_cast<int>((area.maxX() - 15) * s);
    std::optional<std::pair<double, double>> span;
    for (int y = static_cast<int>(area.minY() * s); y < static_cast<int>(area.maxY() * s) && y < image.height; ++y) {
        const auto* knob = image.pixel(x, y);
        const auto* beside = image.pixel(left, y);
        bool darker = true;
        for (int c = 0; c < 3; ++c) darker = darker && beside[c] - knob[c] > 50;
        if (!darker) continue;
        if (!span) span = std::pair{y / s, y / s};
        span->second = (y + 1) / s;
    }
    return span;
}

class SettingsScrollAndSheetTest : public ::testing::Test {
protected:
    platform::testkit::TestEnvironment env;
    platform::Application app;
    std::shared_ptr<WindowActivation> activation = std::make_shared<WindowActivation>(app);
    WindowDriver driver{env.desktop(), env.runner()};
    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<platform::MockTimeTaskRunner> background = std::make_shared<platform::MockTimeTaskRunner>();
    GatingStore store{*defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), env.sharedRunner()};
    std::shared_ptr<kit::FakeSession> session = std::make_shared<kit::FakeSession>(center);
    std::shared_ptr<kit::FakeLoginItem> loginItem = std::make_shared<kit::FakeLoginItem>();
    std::shared_ptr<kit::FakeUninstaller> uninstaller = std::make_shared<kit::FakeUninstaller>();
    std::shared_ptr<marlow::SettingsWindowController> settings;

    void SetUp() override {
        kit::useShippedBrandFonts();
        app.setActivationPolicy(platform::ActivationPolicy::accessory);
        app.setDesktop(env.sharedDesktop());
        marlow::SettingsWindowController::Dependencies deps;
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
        deps.view.build = std::optional<AppBuild>(AppBuild{"2.4.1", "812"});
        settings = marlow::SettingsWindowController::make(deps);
    }

    platform::Window& window() { return *settings->window(); }

    std::vector<testsupport::HeardElement> hear() {
        driver.settle();
        auto heard = testsupport::hearWindowNumbered(env.desktop().accessibility(), env.desktop().simWindowServer().currentProcessIdentifier(),
                                                     window().panel().windowNumber());
        EXPECT_TRUE(testsupport::everyElementAnswers(heard));
        return heard;
    }
    // Where the element of this role and label is heard in the window (top left, y down).
    std::optional<platform::Rect> heardFrame(const std::vector<testsupport::HeardElement>& heard, std::string_view role,
                                             std::string_view label) {
        auto element = testsupport::heardElement(heard, role, label);
        if (!element) return std::nullopt;
        return testsupport::heardFrameInWindow(env.desktop().accessibility(), heard, *element);
    }
    std::optional<platform::Rect> heardText(const std::vector<testsupport::HeardElement>& heard, std::string_view text) {
        for (const auto& h : heard)
            if (h.role == "AXStaticText" && h.value == text) return testsupport::heardFrameInWindow(env.desktop().accessibility(), heard, h);
        return std::nullopt;
    }
    // The titles of the "Resume …" buttons heard, in order.
    static std::vector<std::string> resumesHeard(const std::vector<testsupport::HeardElement>& heard) {
        std::vector<std::string> out;
        const std::string prefix = UIStrings::resumePrefix;
        for (const auto& h : heard)
            if (h.role == "AXButton" && h.label.starts_with(prefix)) out.push_back(h.label.substr(prefix.size()));
        return out;
    }
    // The user's wheel over a point of the window, turned by some notches (a line of 10 points
    // each): negative ones scroll towards the end.
    void wheel(platform::Point at, double notches) {
        driver.settle();
        auto event = platform::InputEvent::scroll(0, notches);
        event.location = driver.screen(window(), at);
        env.desktop().world().userEvent(event);
        driver.settle();
    }
    void openUninstallSheet() {
        settings->show(SettingsView::Tab::general);
        ASSERT_TRUE(driver.clickButton(window(), UIStrings::uninstallMarlow));
        background->runUntilIdle();
        driver.settle();
        ASSERT_TRUE(settings->model().confirmingUninstall());
        env.runner().fastForwardBy(SettingsView::overlayFade);
    }
};

// Eight pauses do not fit the pane: the list shows its top, the wheel moves its rows, and every
// row is heard where it is drawn and acts on a click there.
TEST_F(SettingsScrollAndSheetTest, APausedListLongerThanItsPaneStartsAtItsTopAndScrollsUnderTheWheel) {
    store.pause(GatingStore::Scope::global(), PauseUntil::indefinite());
    for (const auto& [bundle, name] : std::vector<std::pair<std::string, std::string>>{{"com.tinyspeck.slackmacgap", "Slack"},
                                                                                      {"com.apple.mail", "Mail"},
                                                                                      {"com.apple.Notes", "Notes"},
                                                                                      {"com.apple.Safari", "Safari"},
                                                                                      {"com.apple.dt.Xcode", "Xcode"},
                                                                                      {"us.zoom.xos", "Zoom"},
                                                                                      {"com.hnc.Discord", "Discord"}})
        store.pause(GatingStore::Scope::app(bundle, name), PauseUntil::indefinite());
    settings->show(SettingsView::Tab::pausedApps);

    auto heard = hear();
    const auto rows = resumesHeard(heard);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows.front(), "All apps");
    // The part of the window the list shows its rows in.
    std::shared_ptr<ScrollArea> list;
    forEachView(*window().contentView(), [&](platform::View& v) {
        if (auto* area = dynamic_cast<ScrollArea*>(&v)) list = std::static_pointer_cast<ScrollArea>(area->shared_from_this());
    });
    ASSERT_TRUE(list);
    const platform::Rect area = list->frameInRoot();
    auto inView = [&](platform::Rect r) { return r.minY() >= area.minY() - 0.01 && r.maxY() <= area.maxY() + 0.01; };
    auto shows = [&](const platform::Image& image, platform::Rect r, const std::string& text) {
        return kit::recognize(cropOf(image, grown(r, 4, 3))).find(text) != std::string::npos;
    };
    const auto description = heardText(heard, UIStrings::pausedDescription);
    const auto tabs = heardFrame(heard, "AXButton", "Paused apps");
    ASSERT_TRUE(description && tabs);

    // At the top: the first row right under the description, drawn where it is heard; nothing of
    // the list is heard over the tab bar or the description.
    auto first = heardText(heard, "All apps");
    auto firstResume = heardFrame(heard, "AXButton", "Resume All apps");
    ASSERT_TRUE(first && firstResume);
    EXPECT_TRUE(inView(*firstResume));
    EXPECT_GT(first->minY(), description->maxY());
    EXPECT_LT(first->minY(), description->maxY() + 40);
    for (const auto& title : rows) {
        auto r = heardFrame(heard, "AXButton", UIStrings::resumePrefix + title);
        ASSERT_TRUE(r) << title;
        EXPECT_GT(r->minY(), description->maxY()) << title;
    }
    const auto last = rows.back();
    auto lastResume = heardFrame(heard, "AXButton", UIStrings::resumePrefix + last);
    ASSERT_TRUE(lastResume);
    EXPECT_GT(lastResume->maxY(), area.maxY()) << "the list fits: nothing to scroll";
    auto image = driver.capture(window(), "settings-paused-long-top.png");
    EXPECT_TRUE(shows(image, *first, "All apps"));
    // The scroll indicator is drawn at the top of the list's right edge, shorter than the list.
    const auto knobAtTop = indicatorDrawn(image, area);
    ASSERT_TRUE(knobAtTop) << "no scroll indicator drawn";
    EXPECT_NEAR(knobAtTop->first, area.minY() + 2, 2);
    EXPECT_LT(knobAtTop->second, area.maxY() - 10);
    // A row heard below the list's end is not drawn there.
    std::optional<std::string> below;
    for (const auto& title : rows)
        if (auto r = heardText(heard, title); r && r->minY() > area.maxY() + 4 && r->maxY() < window().contentView()->frame().size.height) {
            below = title;
            EXPECT_FALSE(shows(image, *r, title)) << title;
            break;
        }
    EXPECT_TRUE(below) << "no row heard between the list's end and the window's";

    // Three notches of the wheel over the list move every row up by 30 points; the second row is
    // drawn where it is heard now.
    const platform::Point overList = centreOf(*first);
    const auto second = heardText(heard, rows[1]);
    ASSERT_TRUE(second);
    wheel(overList, -3);
    heard = hear();
    auto moved = heardFrame(heard, "AXButton", "Resume All apps");
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->minY(), firstResume->minY() - 30, 0.01);
    auto movedSecond = heardText(heard, rows[1]);
    ASSERT_TRUE(movedSecond);
    EXPECT_NEAR(movedSecond->minY(), second->minY() - 30, 0.01);
    ASSERT_TRUE(inView(*movedSecond));
    EXPECT_TRUE(shows(driver.capture(window()), *movedSecond, rows[1]));

    // Far down: the list stops at its end, the last row shown at the bottom and heard there.
    wheel(overList, -500);
    heard = hear();
    lastResume = heardFrame(heard, "AXButton", UIStrings::resumePrefix + last);
    auto lastTitle = heardText(heard, last);
    ASSERT_TRUE(lastResume && lastTitle);
    EXPECT_TRUE(inView(*lastResume)) << lastResume->minY() << "…" << lastResume->maxY() << " in " << area.minY() << "…" << area.maxY();
    EXPECT_GT(lastResume->maxY(), area.maxY() - 30);
    first = heardText(heard, "All apps");
    ASSERT_TRUE(first);
    EXPECT_LT(first->maxY(), area.minY());
    image = driver.capture(window(), "settings-paused-long-end.png");
    EXPECT_TRUE(shows(image, *lastTitle, last));
    // The indicator went with it, to the bottom of the edge, its length kept.
    const auto knobAtEnd = indicatorDrawn(image, area);
    ASSERT_TRUE(knobAtEnd) << "no scroll indicator drawn";
    EXPECT_NEAR(knobAtEnd->second, area.maxY() - 2, 2);
    EXPECT_NEAR(knobAtEnd->second - knobAtEnd->first, knobAtTop->second - knobAtTop->first, 2);
    // Turning further changes nothing.
    wheel(centreOf(*lastTitle), -10);
    EXPECT_EQ(heardFrame(hear(), "AXButton", UIStrings::resumePrefix + last), lastResume);

    // A click where the last row's button is heard resumes that row, and only it.
    driver.userClick(window(), centreOf(*lastResume));
    heard = hear();
    auto after = resumesHeard(heard);
    EXPECT_EQ(after.size(), 7u);
    EXPECT_EQ(std::find(after.begin(), after.end(), last), after.end());
    EXPECT_EQ(after.front(), "All apps");

    // Back at the top, the first row's button is heard in view and takes its click.
    lastTitle = heardText(heard, after.back());
    ASSERT_TRUE(lastTitle);
    wheel(inView(*lastTitle) ? centreOf(*lastTitle) : centreOf(area), 500);
    heard = hear();
    firstResume = heardFrame(heard, "AXButton", "Resume All apps");
    ASSERT_TRUE(firstResume);
    EXPECT_TRUE(inView(*firstResume));
    driver.userClick(window(), centreOf(*firstResume));
    after = resumesHeard(hear());
    EXPECT_EQ(after.size(), 6u);
    EXPECT_EQ(std::find(after.begin(), after.end(), "All apps"), after.end());
}

// A list that fits does not scroll: the wheel leaves its rows where they are.
TEST_F(SettingsScrollAndSheetTest, AShortPausedListStaysAtItsTopUnderTheWheel) {
    store.pause(GatingStore::Scope::global(), PauseUntil::indefinite());
    store.pause(GatingStore::Scope::app("com.tinyspeck.slackmacgap", "Slack"), PauseUntil::indefinite());
    settings->show(SettingsView::Tab::pausedApps);
    auto heard = hear();
    const auto before = heardFrame(heard, "AXButton", "Resume Slack");
    const auto description = heardText(heard, UIStrings::pausedDescription);
    ASSERT_TRUE(before && description);
    EXPECT_LT(heardText(heard, "All apps")->minY(), description->maxY() + 40);
    // Nothing to scroll: no indicator.
    std::shared_ptr<ScrollArea> list;
    forEachView(*window().contentView(), [&](platform::View& v) {
        if (auto* area = dynamic_cast<ScrollArea*>(&v)) list = std::static_pointer_cast<ScrollArea>(area->shared_from_this());
    });
    ASSERT_TRUE(list);
    EXPECT_EQ(indicatorDrawn(driver.capture(window()), list->frameInRoot()), std::nullopt);
    for (double delta : {-4.0, 4.0}) {
        wheel(centreOf(*before), delta);
        EXPECT_EQ(heardFrame(hear(), "AXButton", "Resume Slack"), before) << delta;
    }
}

// The account box is ticked by a click: the sheet grows to hold the warning, the prompt, the
// field and its buttons, and a click on Uninstall, where it is heard and drawn, uninstalls.
TEST_F(SettingsScrollAndSheetTest, TickingTheAccountBoxGrowsTheSheetAndUninstallTakesTheClick) {
    session->signedIn = true;
    session->mail = "ada@example.com";
    openUninstallSheet();
    auto sheet = settings->view()->uninstallSheet();
    ASSERT_TRUE(sheet);
    const double closedHeight = sheet->frame().size.height;

    auto heard = hear();
    auto box = heardFrame(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(box);
    driver.userClick(window(), centreOf(*box));
    heard = hear();
    EXPECT_EQ(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account")->value, "on");
    auto field = heardFrame(heard, "AXTextField", UninstallSheet::emailFieldLabel);
    auto cancel = heardFrame(heard, "AXButton", "Cancel");
    auto uninstall = heardFrame(heard, "AXButton", "Uninstall");
    ASSERT_TRUE(field && cancel && uninstall);

    // The sheet grew by what it shows now; its buttons lie inside it, below the field.
    const platform::Rect sheetFrame = sheet->frameInRoot();
    EXPECT_GT(sheetFrame.size.height, closedHeight + 40);
    EXPECT_NEAR(sheetFrame.size.height, sheet->fittingSize().height, 0.5);
    for (const auto& r : {*field, *cancel, *uninstall}) {
        EXPECT_GE(r.minY(), sheetFrame.minY());
        EXPECT_LE(r.maxY(), sheetFrame.maxY() - 20);  // the padding below them
    }
    EXPECT_GT(uninstall->minY(), field->maxY());
    // The Uninstall button is drawn where it is heard: the destructive style's fill, not the
    // dimmed backdrop. Disabled until the address is typed, it shows at half opacity over the sheet.
    const platform::Image image = driver.capture(window(), "settings-uninstall-account-ticked.png");
    const std::string read = kit::recognize(cropOf(image, grown(*uninstall, 2, 2)));
    EXPECT_NE(read.find("Uninstall"), std::string::npos) << read;
    const std::string prompt = kit::recognize(cropOf(image, platform::Rect::make(sheetFrame.minX(), field->minY() - 24,
                                                                                   sheetFrame.size.width, 22)));
    EXPECT_NE(prompt.find("ada@example.com"), std::string::npos) << prompt;

    // The user clicks into the field, types the address and clicks Uninstall.
    driver.userClick(window(), centreOf(*field));
    env.desktop().world().userType("ada@example.com");
    driver.settle();
    heard = hear();
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", "Uninstall")->enabled);
    uninstall = heardFrame(heard, "AXButton", "Uninstall");
    ASSERT_TRUE(uninstall);
    driver.userClick(window(), centreOf(*uninstall));
    ASSERT_EQ(uninstaller->runs, std::vector<std::optional<std::string>>{std::string("ada@example.com")});
    EXPECT_TRUE(settings->model().confirmingUninstall());
    EXPECT_TRUE(settings->model().uninstallInProgress());
    // The run answers, as the real one does once.
    uninstaller->finish(std::unexpected(std::string("Couldn't delete your account.")));
    driver.settle();
}

// While the uninstall runs the account box is dimmed to half its opacity, heard as not enabled,
// and a click on it changes nothing; it comes back when the run fails.
TEST_F(SettingsScrollAndSheetTest, TheAccountBoxIsDimmedAndHeardDisabledWhileTheUninstallRuns) {
    session->signedIn = true;
    session->mail = "ada@example.com";
    openUninstallSheet();
    auto heard = hear();
    auto box = heardFrame(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(box);
    EXPECT_TRUE(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account")->enabled);
    driver.userClick(window(), centreOf(*box));
    heard = hear();
    auto field = heardFrame(heard, "AXTextField", UninstallSheet::emailFieldLabel);
    ASSERT_TRUE(field);
    driver.userClick(window(), centreOf(*field));
    env.desktop().world().userType("ada@example.com");
    driver.settle();
    env.runner().fastForwardBy(platform::Seconds(0.5));  // the tick's fade is over
    box = heardFrame(hear(), "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(box);
    // A point of the box's olive fill, clear of the tick: the box is centred against the row's text.
    const double side = BrandCheckbox::metrics(BrandCheckbox::Size::compact).box;
    const platform::Point fill{box->minX() + 3, box->minY() + box->size.height / 2 - side / 2 + 3.5};
    const kit::RGB enabled = kit::pixelAt(driver.capture(window()), fill.x, fill.y);
    EXPECT_TRUE(kit::near(enabled, Brand::olive, 6)) << enabled.r << "," << enabled.g << "," << enabled.b;

    heard = hear();
    driver.userClick(window(), centreOf(*heardFrame(heard, "AXButton", "Uninstall")));
    ASSERT_TRUE(settings->model().uninstallInProgress());
    heard = hear();
    auto running = testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->enabled);
    EXPECT_EQ(running->value, "on");
    box = heardFrame(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(box);
    const platform::Point dimmedFill{box->minX() + 3, box->minY() + box->size.height / 2 - side / 2 + 3.5};
    const kit::RGB dimmed = kit::pixelAt(driver.capture(window(), "settings-uninstall-running.png"), dimmedFill.x, dimmedFill.y);
    EXPECT_TRUE(kit::near(dimmed, platform::mix(Brand::windowBg, Brand::olive, 0.5), 6)) << dimmed.r << "," << dimmed.g << "," << dimmed.b;
    // A click on it flips nothing.
    driver.userClick(window(), centreOf(*box));
    EXPECT_EQ(testsupport::heardElement(hear(), "AXCheckBox", "Also delete my Marlow account")->value, "on");
    EXPECT_TRUE(settings->view()->uninstallSheet()->alsoDeleteAccount());

    // The run fails: the box is usable again, drawn at full opacity.
    uninstaller->finish(std::unexpected(std::string("Couldn't delete your account.")));
    heard = hear();
    EXPECT_TRUE(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account")->enabled);
    box = heardFrame(heard, "AXCheckBox", "Also delete my Marlow account");
    ASSERT_TRUE(box);
    const platform::Point againFill{box->minX() + 3, box->minY() + box->size.height / 2 - side / 2 + 3.5};
    EXPECT_TRUE(kit::near(kit::pixelAt(driver.capture(window()), againFill.x, againFill.y), Brand::olive, 6));
}

// What a screen reader hears of a text's selection: its selected range and text, and its length.
struct HeardSelection {
    std::optional<platform::Range> range;
    std::optional<std::string> text;
    std::optional<std::int64_t> characters;
};

HeardSelection heardSelection(platform::AccessibilityAPI& api, const platform::AXElement& element) {
    namespace A = platform::AXAttribute;
    HeardSelection out;
    if (auto v = api.copyAttributeValue(element, A::selectedTextRange); v && v->get<platform::Range>()) out.range = *v->get<platform::Range>();
    if (auto v = api.copyAttributeValue(element, A::selectedText); v && v->get<std::string>()) out.text = *v->get<std::string>();
    if (auto v = api.copyAttributeValue(element, A::numberOfCharacters); v && v->get<platform::AXNumber>())
        out.characters = v->get<platform::AXNumber>()->integerValue();
    return out;
}

// Whether the window's pixels inside a rectangle (points) show the selection's highlight.
bool highlightDrawn(const platform::Image& image, platform::Rect r) {
    const platform::Color highlight{0.70, 0.84, 1.0, 1};
    const int s = static_cast<int>(image.scale);
    for (int y = static_cast<int>(r.minY() * s); y < static_cast<int>(r.maxY() * s) && y < image.height; ++y)
        for (int x = static_cast<int>(r.minX() * s); x < static_cast<int>(r.maxX() * s) && x < image.width; ++x)
            if (kit::near(kit::pixelAt(image, x / image.scale, y / image.scale), highlight, 4)) return true;
    return false;
}

// Whether the window's pixels inside a rectangle (points) show dark glyphs.
bool glyphsDrawn(const platform::Image& image, platform::Rect r) {
    int dark = 0;
    for (double y = r.minY(); y < r.maxY(); y += 0.5)
        for (double x = r.minX(); x < r.maxX(); x += 0.5) {
            const kit::RGB p = kit::pixelAt(image, x, y);
            if (p.r + p.g + p.b < 3 * 150) ++dark;
        }
    return dark > 100;
}

// Two other copies, one of them with a path far wider than the sheet: a screen reader hears each
// path as a text it can select, the long one wraps inside the sheet's padding, both are drawn, and
// a click, Command-A and Command-C put a path on the pasteboard. A click alone selects nothing and
// copies nothing, and a refresh of the sheet (the address arriving) keeps the selection.
TEST_F(SettingsScrollAndSheetTest, TheOtherCopiesPathsAreHeardAsSelectableTextAndCopiedFromTheKeyboard) {
    const std::string shortPath = "/Users/ada/Applications/Marlow.app";
    const std::string longPath =
        "/Users/ada/Downloads/Marlow-2.3.9-790-nightly-build-kept-from-the-old-download-folder-for-later/Marlow.app";
    uninstaller->result = {{shortPath, longPath}, {longPath}, std::nullopt};
    session->signedIn = true;  // the address comes later
    env.desktop().world().copyTextToPasteboard("the user's own clip");
    openUninstallSheet();
    auto sheet = settings->view()->uninstallSheet();
    ASSERT_TRUE(sheet);
    auto& api = env.desktop().accessibility();
    auto& pasteboard = env.desktop().pasteboard();

    auto heard = hear();
    auto element = [&](const std::vector<testsupport::HeardElement>& in, const std::string& value) {
        for (const auto& h : in)
            if (h.role == "AXStaticText" && h.value == value) return std::optional(h);
        return std::optional<testsupport::HeardElement>();
    };
    const std::string header = "Marlow is also installed on this Mac. Those copies are removed too:";
    testsupport::expectHeardInOrder(heard, {{"AXStaticText", "*", header, "*"},
                                            {"AXStaticText", "*", shortPath, "*"},
                                            {"AXStaticText", "*", longPath, "*"}});
    // Each path tells its selection, nothing selected yet; a plain text of the sheet has none.
    for (const auto& path : {shortPath, longPath}) {
        auto h = element(heard, path);
        ASSERT_TRUE(h) << path;
        const auto selection = heardSelection(api, h->element);
        EXPECT_EQ(selection.range, (platform::Range{0, 0})) << path;
        EXPECT_EQ(selection.text, "") << path;
        EXPECT_EQ(selection.characters, static_cast<std::int64_t>(path.size())) << path;
        const auto names = api.copyAttributeNames(h->element);
        ASSERT_TRUE(names);
        EXPECT_NE(std::find(names->begin(), names->end(), "AXSelectedTextRange"), names->end()) << path;
    }
    auto plain = element(heard, header);
    ASSERT_TRUE(plain);
    auto unselectable = api.copyAttributeValue(plain->element, platform::AXAttribute::selectedTextRange);
    ASSERT_FALSE(unselectable);
    EXPECT_EQ(unselectable.error(), platform::AXError::attributeUnsupported);

    // Drawn where they are heard: the long one wraps onto further lines inside the padding, and
    // the first path's line and the long one's last line follow each other.
    auto shortFrame = heardText(heard, shortPath);
    auto longFrame = heardText(heard, longPath);
    ASSERT_TRUE(shortFrame && longFrame);
    const platform::Rect sheetFrame = sheet->frameInRoot();
    EXPECT_GE(longFrame->minX(), sheetFrame.minX() + 24 - 0.5);
    EXPECT_LE(longFrame->maxX(), sheetFrame.maxX() - 24 + 0.5);
    EXPECT_GT(longFrame->size.height, 1.8 * shortFrame->size.height);
    EXPECT_GT(longFrame->minY(), shortFrame->maxY());
    auto image = driver.capture(window(), "settings-uninstall-copies.png");
    const std::string shortRead = kit::recognize(cropOf(image, grown(*shortFrame, 3, 2)));
    EXPECT_NE(shortRead.find("Applications/Marlow.app"), std::string::npos) << shortRead;
    const std::string longRead = kit::recognize(cropOf(image, grown(*longFrame, 3, 2)));
    EXPECT_NE(longRead.find("Downloads"), std::string::npos) << longRead;
    EXPECT_NE(longRead.find("Marlow.app"), std::string::npos) << longRead;
    EXPECT_FALSE(highlightDrawn(image, *longFrame));

    // A click gives the long path the keyboard with nothing selected: Command-C leaves the
    // user's clipboard as it was.
    driver.userClick(window(), centreOf(*longFrame));
    heard = hear();
    auto focused = element(heard, longPath);
    ASSERT_TRUE(focused);
    EXPECT_TRUE(testsupport::heardFlag(api, focused->element, platform::AXAttribute::focused, false));
    auto clicked = heardSelection(api, focused->element);
    ASSERT_TRUE(clicked.range);
    EXPECT_EQ(clicked.range->length, 0);
    EXPECT_GT(clicked.range->location, 0);
    EXPECT_LT(clicked.range->location, static_cast<std::int64_t>(longPath.size()));
    driver.key(KeyCode::c, platform::EventFlags::command, "c");
    EXPECT_EQ(pasteboard.string(platform::PasteboardType::string), "the user's own clip");
    // A click at the start of its first line puts the insertion point before its first character.
    driver.userClick(window(), {longFrame->minX() + 0.5, longFrame->minY() + 4});
    EXPECT_EQ(heardSelection(api, focused->element).range, (platform::Range{0, 0}));

    // Command-A selects all of it: heard, drawn behind its lines, and copied by Command-C.
    driver.key(KeyCode::a, platform::EventFlags::command, "a");
    heard = hear();
    focused = element(heard, longPath);
    ASSERT_TRUE(focused);
    auto all = heardSelection(api, focused->element);
    EXPECT_EQ(all.range, (platform::Range{0, static_cast<std::int64_t>(longPath.size())}));
    EXPECT_EQ(all.text, longPath);
    EXPECT_EQ(heardSelection(api, element(heard, shortPath)->element).range, (platform::Range{0, 0}));
    image = driver.capture(window(), "settings-uninstall-copy-selected.png");
    EXPECT_TRUE(highlightDrawn(image, *longFrame));
    EXPECT_FALSE(highlightDrawn(image, *shortFrame));
    // The text stays drawn over it: glyphs far darker than the highlight.
    EXPECT_TRUE(glyphsDrawn(image, *longFrame));
    driver.key(KeyCode::c, platform::EventFlags::command, "c");
    EXPECT_EQ(pasteboard.string(platform::PasteboardType::string), longPath);

    // The address arrives and the sheet shows the account section: the path keeps its selection.
    session->mail = "ada@example.com";
    session->change();
    heard = hear();
    ASSERT_TRUE(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account"));
    focused = element(heard, longPath);
    ASSERT_TRUE(focused);
    EXPECT_EQ(heardSelection(api, focused->element).text, longPath);
    env.desktop().world().copyTextToPasteboard("copied elsewhere");
    driver.key(KeyCode::c, platform::EventFlags::command, "c");
    EXPECT_EQ(pasteboard.string(platform::PasteboardType::string), longPath);

    // The other path takes the keyboard from it, and copies itself.
    shortFrame = heardText(heard, shortPath);
    ASSERT_TRUE(shortFrame);
    driver.userClick(window(), centreOf(*shortFrame));
    driver.key(KeyCode::a, platform::EventFlags::command, "a");
    driver.key(KeyCode::c, platform::EventFlags::command, "c");
    EXPECT_EQ(pasteboard.string(platform::PasteboardType::string), shortPath);
    heard = hear();
    EXPECT_EQ(heardSelection(api, element(heard, longPath)->element).range, (platform::Range{0, 0}));
    EXPECT_EQ(heardSelection(api, element(heard, shortPath)->element).text, shortPath);
}

// While the confirmation is up, a screen reader hears only it: the pane, the tabs and the footer
// under it are neither listed nor reachable through elements read before it opened.
TEST_F(SettingsScrollAndSheetTest, TheSheetHidesWhatItCoversFromAScreenReader) {
    session->signedIn = true;
    session->mail = "ada@example.com";
    settings->show(SettingsView::Tab::general);
    auto heard = hear();
    auto entry = testsupport::heardElement(heard, "AXButton", UIStrings::uninstallMarlow);
    auto proactive = testsupport::heardElement(heard, "AXCheckBox", UIStrings::proactiveTitle);
    ASSERT_TRUE(entry && proactive);
    auto& api = env.desktop().accessibility();

    openUninstallSheet();
    heard = hear();
    EXPECT_TRUE(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account"));
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", "Cancel"));
    for (const std::string label : {std::string(UIStrings::uninstallMarlow), std::string("Account"), std::string("General"),
                                    std::string("Paused apps"), std::string("Version 2.4.1 (812)")})
        EXPECT_FALSE(testsupport::heardElement(heard, "AXButton", label)) << label;
    EXPECT_FALSE(testsupport::heardElement(heard, "AXCheckBox", UIStrings::proactiveTitle));
    // Elements read before it opened are gone for the reader while it is up.
    for (const auto& element : {entry->element, proactive->element}) {
        auto role = api.copyAttributeValue(element, platform::AXAttribute::role);
        EXPECT_FALSE(role.has_value());
        if (!role) {
            EXPECT_EQ(role.error(), platform::AXError::invalidUIElement);
        }
    }
    // The pane's own rows are not heard either, nor its texts.
    EXPECT_EQ(testsupport::countRole(heard, "AXCheckBox"), 1u);

    // Cancelled, the settings are heard again.
    driver.key(KeyCode::escape);
    env.runner().fastForwardBy(platform::Seconds(0.5));
    heard = hear();
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", UIStrings::uninstallMarlow));
    EXPECT_TRUE(testsupport::heardElement(heard, "AXButton", "General"));
    EXPECT_FALSE(testsupport::heardElement(heard, "AXCheckBox", "Also delete my Marlow account"));
}

}  // namespace settings_scroll_sheet_tests
