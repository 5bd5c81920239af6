/*
 * Checks the menu bar status item from its pure rules up to simulated clicks: when the icon asks
 * for attention, how the badge is drawn, which menu rows a state gives, and how pausing, quitting
 * and the coachmark behave. The plain tests call StatusIcon directly. The fixture builds one
 * installed controller whose dependencies are lambdas over fixture members, so a test changes
 * state or surface and then triggers a refresh, a menu build or a click. Results are read back
 * from the gating store, the menu items, the button's image counter and the drawn pixels. Time
 * comes from a mock clock and a mock task runner, so nothing waits for real time.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Marlow/MenuBarCoachmarkController.hpp"
#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/gating/PauseCommand.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/SystemSymbol.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/View.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "tests/support/ScreenReader.hpp"

using platform::Color;
using platform::Image;
using platform::MenuImage;
using platform::Point;
using platform::Rect;
using platform::Size;
using marlow::gating::GatingStore;
using marlow::gating::PauseCommand;
using marlow::gating::PauseDuration;
using marlow::gating::ResumeCommand;

namespace status_item_tests {

// Built from the minimum corner plus half the size, so it holds whichever way the y axis points.
Point middle(Rect r) { return Point{r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }

// Creates the folder on each call, which does nothing when it already exists, but not the file
// itself. The tests write pictures there for a person to look at; no assertion reads them back.
std::filesystem::path outputFile(const std::string& name) {
    auto folder = std::filesystem::path(MARLOW_TEST_OUTPUT_DIR) / "status";
    std::filesystem::create_directories(folder);
    return folder / name;
}

// Returns the first candidate of each recognised piece, one per line. A search for a phrase
// therefore succeeds only if the phrase was recognised as one piece.
std::string read(const Image& image) {
    platform::TextRecognitionRequest request;
    // Correction could swap a drawn word for a likelier one, and the tests want what is really on
    // the image.
    request.usesLanguageCorrection = false;
    auto result = platform::Desktop::current()->textRecognizer().recognize(image, request);
    std::string text;
    // A failed recognition gives empty text, so the caller's search fails with a normal test
    // message instead of a crash.
    if (!result) return text;
    for (const auto& o : *result)
        if (!o.candidates.empty()) text += o.candidates.front().string + "\n";
    return text;
}

// The baseline that needs no attention; fields not set here keep their defaults. Each table row
// changes just the fields it is about, so a new condition that asks for attention by default must
// be satisfied here, or the quiet rows start to fail.
StatusState allGood() {
    StatusState s;
    s.authSettled = true;
    s.isSignedIn = true;
    s.hasStoredSession = true;
    s.accessibilityTrusted = true;
    s.screenRecordingGranted = true;
    return s;
}

// Each condition is tried by itself, and those that another field can silence also get a row where
// they must stay quiet. For example, an available update asks for attention, but not while it is
// being installed.
TEST(StatusAttentionTest, TheEightRules) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(StatusState&);
        bool attention;
    };
    const Case cases[] = {
        {"all good", [](StatusState&) {}, false},
        {"onboarding needed, no window", [](StatusState& s) { s.onboardingNeeded = true; }, true},
        {"onboarding needed, window open",
         [](StatusState& s) {
             s.onboardingNeeded = true;
             // The open window already shows the user what to do, so the same need no longer
             // raises the badge.
             s.onboardingWindowOpen = true;
         },
         false},
        {"settled, signed out, nothing stored",
         [](StatusState& s) {
             s.isSignedIn = false;
             s.hasStoredSession = false;
         },
         true},
        {"signed out before the restore settled",
         [](StatusState& s) {
             s.isSignedIn = false;
             s.hasStoredSession = false;
             // The same signed-out fields as the row before, but the session restore is still
             // running. Being signed out is not yet a fact, so a badge here would flash on at
             // start and vanish again.
             s.authSettled = false;
         },
         false},
        {"signed out with a stored session",
         [](StatusState& s) { s.isSignedIn = false; },
         false},
        {"stuck on a refused build", [](StatusState& s) { s.update.stuckOnRefusedBuild = true; }, true},
        {"update available", [](StatusState& s) { s.update.available = "2.0"; }, true},
        {"update available but installing",
         [](StatusState& s) {
             s.update.available = "2.0";
             s.update.isBusy = true;
         },
         false},
        {"session expired", [](StatusState& s) { s.sessionExpired = true; }, true},
        {"consent needed while signed in", [](StatusState& s) { s.needsLegalConsent = true; }, true},
        {"consent needed while signed out",
         [](StatusState& s) {
             s.needsLegalConsent = true;
             // The stored session stays set, so the signed-out rule is quiet as well and the row
             // isolates consent: it counts only while signed in.
             s.isSignedIn = false;
         },
         false},
        {"model unavailable", [](StatusState& s) { s.modelUnavailable = true; }, true},
        {"accessibility not trusted", [](StatusState& s) { s.accessibilityTrusted = false; }, true},
        {"no screen recording", [](StatusState& s) { s.screenRecordingGranted = false; }, true},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, so that one change can't leak into the next.
        StatusState s = allGood();
        c.change(s);
        EXPECT_EQ(StatusIcon::needsAttention(s), c.attention) << c.name;
    }
}

// Works on a fully opaque base, so an alpha value tells directly whether a pixel was kept, cut out
// or drawn by the badge.
TEST(StatusIconTest, BadgeIsCutIntoTheLowerRightCornerAtScaleTwo) {
    // 48 by 40 pixels at scale 2 are 24 by 20 points. The template flag is false on purpose: the
    // results below must come out as templates anyway.
    const MenuImage base{Image::filled(48, 40, Color{0, 0, 0, 1}, 2), false, "Marlow"};
    const MenuImage plain = StatusIcon::withAttention(base, false);
    EXPECT_TRUE(plain.isTemplate);
    // Without attention the bitmap passes through untouched; only the template flag differs.
    EXPECT_EQ(plain.bitmap, base.bitmap);

    const MenuImage badged = StatusIcon::withAttention(base, true);
    EXPECT_TRUE(badged.isTemplate);
    // The badge needs room beyond the icon, so the canvas grows by 4 points each way, from 24 by
    // 20 to 28 by 24.
    ASSERT_EQ(badged.size(), (Size{28, 24}));
    // Takes points from the top left and reads the fourth byte of the pixel, its alpha. The cast
    // truncates: (14.75, 15.5) becomes pixel (29, 31).
    const auto alphaAt = [&](double x, double y) { return badged.bitmap.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2))[3]; };
    // The badge B = (15, 9, 13, 13) top down: its circle's stroke reaches the right edge ...
    EXPECT_GT(alphaAt(27.2, 15.5), 200);
    // ... and ends 2 points above the bottom.
    EXPECT_GT(alphaAt(21.5, 20.6), 200);
    // The badge ends at 9 + 13 = 22 points, which is pixel row 44. This sample falls on row 45,
    // just below it.
    EXPECT_EQ(alphaAt(21.5, 22.6), 0);
    EXPECT_EQ(alphaAt(21.5, 23.6), 0);
    // The ring between the icon and the badge is cut out; the icon around it stays.
    EXPECT_EQ(alphaAt(14.75, 15.5), 0);
    // Half a pixel step matters here: 8.75 points is row 17, the last one above the badge's top
    // edge at row 18.
    EXPECT_EQ(alphaAt(21.5, 8.75), 0);
    // Far enough left of the cut ring to belong to the icon again, so it must be fully opaque, not
    // merely visible.
    EXPECT_EQ(alphaAt(13.0, 15.5), 255);
    EXPECT_EQ(alphaAt(2, 2), 255);
    // Inside the badge: the exclamation bar above its dot, clear between them and around.
    EXPECT_GT(alphaAt(21.5, 13.8), 200);
    EXPECT_GT(alphaAt(21.5, 17.5), 200);
    // Inside the circle but beside the exclamation mark: the badge is an outline, not a filled
    // disc.
    EXPECT_EQ(alphaAt(19.0, 15.5), 0);
    // The free strip on the right above the badge is empty.
    EXPECT_EQ(alphaAt(25.5, 2), 0);
    platform::PNG::write(badged.bitmap, outputFile("status-icon-badged.png"));
}

// Calls the same lookup twice, before and after a bundle exists. The second call must see the new
// resource, so the first result must not be kept for good.
TEST(StatusIconTest, BaseIsTheBundleSvgElseTheSymbol) {
    platform::testkit::TestEnvironment env;
    // No bundle resource: the system symbol.
    const MenuImage symbol = StatusIcon::base(2);
    // The symbol is fetched with the same name, description and scale, so equality covers the
    // accessibility text as well as the pixels.
    EXPECT_EQ(symbol, *platform::SystemSymbol::image("pencil.and.scribble", "Marlow", 2));
    // The badge goes over whichever base was found.
    EXPECT_EQ(StatusIcon::withAttention(symbol, true).size(), (Size{24, 21}));

    // Only the resource folder of the bundle layout is needed, built under the test's own home
    // directory.
    const auto app = env.home() / "Marlow.app";
    std::filesystem::create_directories(app / "Contents/Resources");
    std::filesystem::copy_file(std::filesystem::path(MARLOW_SOURCE_DIR) / "resources/bundle/MenuBarIcon.svg",
                               app / "Contents/Resources/MenuBarIcon.svg");
    env.setMainBundle(app, {});
    const MenuImage svg = StatusIcon::base(2);
    EXPECT_EQ(svg.size(), (Size{24, 20}));
    EXPECT_EQ(svg.accessibilityDescription, "Marlow");
    int inked = 0;
    // Counts the pixels that are more than half opaque by stepping through every fourth byte. An
    // SVG that loads at the right size but renders blank fails on this count.
    for (std::size_t i = 3; i < svg.bitmap.pixels.size(); i += 4) inked += svg.bitmap.pixels[i] > 128;
    EXPECT_GT(inked, 60);
}

// A status item controller on the simulated desktop with a state the test sets.
class StatusItemTest : public ::testing::Test {
protected:
    // Declared first, and so destroyed last, because the store below takes its runner from it.
    platform::testkit::TestEnvironment env;
    // Shared so that the fixture keeps it alive; the controller is handed only the raw pointer.
    std::shared_ptr<GatingStore> store = std::make_shared<GatingStore>(
        platform::UserDefaults::standard(), std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), env.sharedRunner());
    // Read through a lambda, so assigning to it has no effect until the controller next asks, by a
    // refresh or a menu build.
    StatusState state = allGood();
    // Empty means that the assistant isn't running, in which case the menu has no entries for an
    // application or site.
    std::optional<marlow::controller::CurrentSurface> surface;
    int surfaceRefreshes = 0;
    std::vector<std::string> performed;
    int willQuit = 0;
    platform::Application application;
    // Zone and locale are fixed, so midnight and the written times don't depend on the machine
    // that runs the tests.
    platform::Calendar calendar{"Europe/Berlin", "en_US"};
    // Declared last, so the fixture lets go of it before the members that its lambdas and raw
    // pointers refer to.
    std::shared_ptr<StatusItemController> controller;

    void SetUp() override {
        StatusItemController::Dependencies deps;
        deps.desktop = env.sharedDesktop();
        deps.runner = env.sharedRunner();
        deps.clock = env.sharedClock();
        deps.gatingStore = store.get();
        deps.state = [this] { return state; };
        deps.surface = [this] { return surface; };
        deps.refreshSurface = [this] { ++surfaceRefreshes; };
        deps.calendar = [this] { return calendar; };
        // The action arrives as a view, so it is copied into a string that outlives the call.
        deps.perform = [this](std::string_view action) { performed.emplace_back(action); };
        deps.willQuit = [this] { ++willQuit; };
        deps.application = &application;
        controller = StatusItemController::make(std::move(deps));
        // Installing puts the item in the bar and sets its first image, which is why the image
        // counter already stands at 1 when a test body starts.
        controller->install();
    }

    // What the user could tell apart about a menu row, reduced to comparable values. Separators
    // all become the same row, so their number and position are checked too.
    struct Row {
        std::string title;
        bool enabled;
        std::string action;
        std::string key;
        bool operator==(const Row&) const = default;
    };
    // Fills a fresh menu directly, without opening one, so a table of states can be checked
    // quickly and no rows are left over from the state before.
    std::vector<Row> rows() {
        auto menu = platform::Menu::make();
        controller->buildMenuContents(*menu);
        std::vector<Row> out;
        for (const auto& i : menu->items()) out.push_back({i->isSeparator() ? "---" : i->title(), i->isEnabled(), i->actionName(), i->keyEquivalent()});
        return out;
    }
    static Row info(std::string t) { return {std::move(t), false, "", ""}; }
    static Row act(std::string t, std::string a, std::string k = "") { return {std::move(t), true, std::move(a), std::move(k)}; }
    static Row sep() { return {"---", false, "", ""}; }
    // A row that opens a submenu is enabled but has no action of its own, which sets it apart from
    // both info and act.
    static Row sub(std::string t) { return {std::move(t), true, "", ""}; }
    // The tail shared by the menus outside set-up. The set-up menus don't use it because they
    // offer no Settings row, only Quit.
    static std::vector<Row> closing(bool signIn = false, bool feedback = false) {
        std::vector<Row> r;
        if (signIn) r.push_back(act("Sign in to Marlow", "signIn"));
        if (feedback) r.push_back(act("Give feedback\u2026", "openFeedbackBoard"));
        r.push_back(act("Settings\u2026", "openSettings"));
        r.push_back(sep());
        r.push_back(act("Quit Marlow", "quitApp", "q"));
        return r;
    }
    static std::vector<Row> join(std::vector<Row> a, const std::vector<Row>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    platform::sim::SimMenuBar& bar() { return env.world().menuBar(); }
    // Sends just the button press. That alone opens menus, picks items and dismisses the coachmark
    // in these tests.
    void click(Point p) { env.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::leftMouseDown, p)); }
    // Needs an installed item, since the frame is dereferenced unchecked; SetUp takes care of
    // that.
    void clickStatusItem() { click(middle(*controller->statusItem()->button()->windowFrame())); }
    // The numbers are local time in the fixture's calendar. 23:59 here is a minute before midnight
    // in Berlin, not in UTC.
    void setNow(int year, int month, int day, int hour, int minute) {
        env.clock().setWall(*calendar.date({year, month, day, hour, minute, 0}));
    }
};

// A screen reader finds the item in the menu bar's extras and hears it as "Marlow", with the badge
// or without it.
TEST_F(StatusItemTest, AScreenReaderHearsTheItemAsMarlow) {
    auto& api = env.desktop().accessibility();
    // Looks itself up by process, as an outside screen reader would, instead of asking the
    // controller.
    auto app = api.applicationElement(env.desktop().simWindowServer().currentProcessIdentifier());
    ASSERT_TRUE(app);
    auto hearItems = [&] {
        std::vector<std::string> out;
        auto extras = api.copyAttributeValue(*app, platform::AXAttribute::extrasMenuBar);
        // No extras bar gives an empty list, which then fails the comparison with a readable
        // message.
        if (!extras) return out;
        for (const auto& item : testsupport::heardList(api, *extras->get<platform::AXElement>(), platform::AXAttribute::children))
            out.push_back(testsupport::heardText(api, item, platform::AXAttribute::role) + " " +
                          testsupport::heardText(api, item, platform::AXAttribute::description));
        return out;
    };
    EXPECT_EQ(hearItems(), (std::vector<std::string>{"AXMenuBarItem Marlow"}));
    state.accessibilityTrusted = false;
    // The image now carries the badge, yet the spoken text must not change.
    controller->updateStatusIcon();
    EXPECT_EQ(hearItems(), (std::vector<std::string>{"AXMenuBarItem Marlow"}));
}

// Compares whole menus, so a row that shouldn't be there fails as surely as one that is missing.
// The rows also fix the precedence: set-up replaces everything but Quit, and missing permissions,
// a model problem or pending consent leave out the pause row.
TEST_F(StatusItemTest, MenuContentsPerState) {
    struct Case {
        const char* name;
        void (*change)(StatusState&);
        std::vector<Row> expected;
    };
    const std::vector<Case> cases = {
        {"set-up, window closed", [](StatusState& s) { s.onboardingNeeded = true; },
         {info("Setup isn\u2019t finished"), act("Finish setup\u2026", "finishSetup"), sep(), act("Quit Marlow", "quitApp", "q")}},
        {"set-up, window open",
         [](StatusState& s) {
             s.onboardingNeeded = true;
             s.onboardingWindowOpen = true;
         },
         {info("Finishing setup\u2026"), act("Show setup window", "finishSetup"), sep(), act("Quit Marlow", "quitApp", "q")}},
        {"unusable model with accessibility missing",
         [](StatusState& s) {
             s.modelUnavailable = true;
             s.accessibilityTrusted = false;
             // An update is available too, but the expected menu has no row for it: access and
             // privacy problems come first.
             s.update.available = "2.0";
         },
         join({info("Accessibility access needed"), act("Open Accessibility settings\u2026", "openAccessibilitySettings"), sep(),
               info("Privacy setup didn\u2019t finish"), act("Retry privacy setup", "retryModelInstall"), sep()},
              closing())},
        {"misconfigured model, both permissions missing",
         [](StatusState& s) {
             s.modelUnavailable = true;
             // This failure can't be cured by a retry, so the row offers a download instead. With
             // both permissions missing there is one combined row, not two.
             s.installFailure = marlow::masking::ModelInstall::Failure::misconfigured;
             s.accessibilityTrusted = false;
             s.screenRecordingGranted = false;
         },
         join({info("Permissions needed"), act("Fix permissions\u2026", "openPermissionsFix"), sep(), info("Marlow needs reinstalling"),
               act("Download the latest version", "openDownloadPage"), sep()},
              closing())},
        {"consent pending", [](StatusState& s) { s.needsLegalConsent = true; },
         join({info("Agreement needed"), act("Review and agree\u2026", "signIn")}, closing())},
        {"expired session, nothing stored",
         [](StatusState& s) {
             s.isSignedIn = false;
             s.hasStoredSession = false;
             s.sessionExpired = true;
             // Together with the missing stored session this brings the sign-in and feedback rows.
             // The next case keeps the session, leaves this unset, and expects neither.
             s.webAppConfigured = true;
         },
         join({info("Session expired")}, closing(true, true))},
        {"expired session, stored",
         [](StatusState& s) {
             s.isSignedIn = false;
             s.sessionExpired = true;
         },
         join({info("Session expired")}, closing())},
        {"update available wins over a pending restart",
         [](StatusState& s) {
             s.update.available = "2.1";
             s.update.installedPendingRestart = "2.0";
             // Signing out in the update cases removes the pause row, which leaves the update rows
             // alone to compare. The stored session remains, so no sign-in row appears either.
             s.isSignedIn = false;
         },
         join({info("Update available \u2014 2.1"), act("Download and install update", "downloadAndInstallUpdate"), sep()}, closing())},
        {"update downloading",
         [](StatusState& s) {
             s.update.available = "2.1";
             // While busy, the download action gives way to a disabled progress row, so the update
             // can't be started twice from the menu.
             s.update.isBusy = true;
             s.isSignedIn = false;
         },
         join({info("Update available \u2014 2.1"), info("Downloading update\u2026"), sep()}, closing())},
        {"pending restart",
         [](StatusState& s) {
             s.update.installedPendingRestart = "2.0";
             s.isSignedIn = false;
         },
         join({info("Update installed \u2014 2.0"), act("Restart to finish update", "restartForPendingUpdate"), sep()}, closing())},
        {"newer system 26.0.0",
         [](StatusState& s) {
             // Trailing zero components are dropped from the text, so 26.0.0 reads as 26, while
             // 26.1 in the next case stays whole.
             s.update.updatesRequireSystem = "26.0.0";
             s.isSignedIn = false;
         },
         join({info("Updates require macOS 26 or later"), sep()}, closing())},
        {"newer system 26.1",
         [](StatusState& s) {
             s.update.updatesRequireSystem = "26.1";
             s.isSignedIn = false;
         },
         join({info("Updates require macOS 26.1 or later"), sep()}, closing())},
        {"newer system with an empty component",
         [](StatusState& s) {
             // The empty component must neither crash nor print stray dots: 15..0 is shown as 15.
             s.update.updatesRequireSystem = "15..0";
             s.isSignedIn = false;
         },
         join({info("Updates require macOS 15 or later"), sep()}, closing())},
        {"refused build",
         [](StatusState& s) {
             s.update.stuckOnRefusedBuild = true;
             s.isSignedIn = false;
         },
         join({info("Marlow can\u2019t update itself"), act("Download the latest version", "openDownloadPage"), sep()}, closing())},
        {"signed in: global pause offered (assistant stopped: no app entries)", [](StatusState&) {},
         join({sub("Pause for all apps")}, closing())},
    };
    for (const auto& c : cases) {
        state = allGood();
        c.change(state);
        EXPECT_EQ(rows(), c.expected) << c.name;
    }
}

// Follows one pause through its life: offered, started by its item, shown with a resume row,
// lifted, and finally left to run out.
TEST_F(StatusItemTest, GlobalPauseForTodayAtOneMinuteToMidnightAndItsResume) {
    setNow(2026, 3, 10, 23, 59);
    auto menu = platform::Menu::make();
    // The result tells whether a global pause is in force. It is false here, and the menu gets the
    // offer with its durations.
    EXPECT_FALSE(controller->buildGlobalPauseItem(*menu));
    auto submenu = menu->item("Pause for all apps")->submenu();
    ASSERT_TRUE(submenu);
    std::vector<std::string> titles;
    for (const auto& i : submenu->items()) titles.push_back(i->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"For 1 hour", "For today", "Until I turn it back on"}));
    auto today = submenu->item("For today");
    // The item carries its command as a payload, and a cast to the wrong type throws, so this also
    // checks what kind of object is attached.
    EXPECT_EQ(std::any_cast<PauseCommand>(today->representedObject()), (PauseCommand{GatingStore::Scope::global(), PauseDuration::today}));
    // Runs the item's own action, so the path from the menu row to the store is covered and not
    // just the store.
    today->performAction();
    const auto until = store->policy().pause.global;
    ASSERT_TRUE(until);
    // Today ends at the next local midnight, one minute away, not 24 hours later.
    EXPECT_EQ(*until->endDate(), *calendar.date({2026, 3, 11, 0, 0, 0}));

    // The builder adds to the menu it is given, so each look at the state needs a new one.
    auto paused = platform::Menu::make();
    EXPECT_TRUE(controller->buildGlobalPauseItem(*paused));
    ASSERT_EQ(paused->numberOfItems(), 2u);
    EXPECT_EQ(paused->items()[0]->title(), "Paused until midnight");
    EXPECT_FALSE(paused->items()[0]->isEnabled());
    auto resume = paused->items()[1];
    EXPECT_EQ(resume->title(), "Resume for all apps");
    EXPECT_EQ(std::any_cast<ResumeCommand>(resume->representedObject()), ResumeCommand{GatingStore::Scope::global()});

    resume->performAction();
    EXPECT_FALSE(store->policy().pause.global);

    // A pause that has ended is offered again.
    auto hour = platform::Menu::make();
    controller->buildGlobalPauseItem(*hour);
    hour->item("Pause for all apps")->submenu()->item("For 1 hour")->performAction();
    // One second past the hour. An ended pause has to count as none, or the menu would go on
    // offering a resume.
    env.clock().advance(platform::Seconds{3601});
    auto later = platform::Menu::make();
    EXPECT_FALSE(controller->buildGlobalPauseItem(*later));
    EXPECT_TRUE(later->item("Pause for all apps"));
}

// The entries depend on the front application, on whether it may be assisted at all, and for a
// browser on the host. The site comes before the browser, so the narrower choice is on top.
TEST_F(StatusItemTest, ApplicationAndSiteEntriesForTheSurfaceInFront) {
    using Surface = marlow::controller::CurrentSurface;
    setNow(2026, 3, 10, 12, 0);
    // Rebuilds the entries on each call, so it shows the surface and the store as they are at that
    // moment.
    const auto titles = [this] {
        auto menu = platform::Menu::make();
        controller->buildPauseItems(*menu);
        std::vector<std::string> out;
        for (const auto& i : menu->items()) out.push_back(i->title());
        return out;
    };
    struct Case {
        const char* name;
        std::optional<Surface> surface;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"assistant stopped", std::nullopt, {}},
        {"allowed application", Surface{"Mail", "com.apple.mail", std::nullopt}, {"Pause for Mail"}},
        {"application outside the allowlist", Surface{"Finder", "com.apple.finder", std::nullopt}, {}},
        {"browser with a host", Surface{"Safari", "com.apple.Safari", "docs.example.com"},
         {"Pause for this site (docs.example.com)", "Pause for Safari (all sites)"}},
        {"browser without a host", Surface{"Safari", "com.apple.Safari", std::nullopt}, {"Pause for Safari (all sites)"}},
    };
    for (const auto& c : cases) {
        surface = c.surface;
        EXPECT_EQ(titles(), c.expected) << c.name;
    }

    // Pausing the site by its item, then the menu offers its resume.
    surface = Surface{"Safari", "com.apple.Safari", "docs.example.com"};
    auto menu = platform::Menu::make();
    controller->buildPauseItems(*menu);
    // With a host present the first entry is the site, so this pauses docs.example.com and leaves
    // Safari alone.
    auto hour = menu->items().front()->submenu()->item("For 1 hour");
    EXPECT_EQ(std::any_cast<PauseCommand>(hour->representedObject()).scope, GatingStore::Scope::site("docs.example.com"));
    hour->performAction();
    // Noon plus one hour is 1:00 PM. The locale puts a narrow no-break space before PM, so an
    // ordinary space would not match. Safari as a whole is still offered, since only the site is
    // paused.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Paused until 1:00\u202fPM", "Resume for this site (docs.example.com)",
                                                  "Pause for Safari (all sites)"}));
}

// The payload is untyped, so both handlers must check it first. Nothing attached, a string, and a
// pause command given to the resume handler are all ignored.
TEST_F(StatusItemTest, ForeignOrMissingRepresentedObjectDoesNothing) {
    platform::MenuItem item("For 1 hour");
    controller->applyPause(item);
    item.setRepresentedObject(std::string("not a command"));
    controller->applyPause(item);
    item.setRepresentedObject(PauseCommand{GatingStore::Scope::global(), PauseDuration::indefinite});
    controller->applyResume(item);
    EXPECT_TRUE(store->policy().pause.isEmpty());
    // The same item in the right handler does pause, which shows that the earlier calls failed on
    // the payload and not on the item.
    controller->applyPause(item);
    EXPECT_TRUE(store->policy().pause.global && store->policy().pause.global->isIndefinite());
}

// The pause is stored for example.com while the browser is on docs.example.com. Resuming under the
// subdomain's name must still remove the parent's entry, or the row would do nothing when clicked.
TEST_F(StatusItemTest, ResumeOfASiteLiftsThePauseShownUnderItsParentDomain) {
    using marlow::gating::PauseMenuModel::Target;
    store->pause(GatingStore::Scope::site("example.com"), marlow::gating::PauseUntil::indefinite());
    const auto entries = marlow::gating::PauseMenuModel::build("Safari", std::string_view("com.apple.Safari"), std::string_view("docs.example.com"),
                                                               true, true, store->policy().pause, env.clock().now());
    ASSERT_FALSE(entries.empty());
    // Gives null if the first entry is of another kind; the assertion after it stops the test
    // before the pointer is used.
    const auto* resume = std::get_if<marlow::gating::PauseMenuModel::Resume>(&entries.front());
    ASSERT_TRUE(resume);
    platform::MenuItem item("Resume for this site (docs.example.com)");
    // The menu model has its own scope type, so the target is converted to the store's before it
    // can serve as a command.
    item.setRepresentedObject(ResumeCommand{marlow::gating::PauseMenuModel::storeScope(resume->target.scope)});
    controller->applyResume(item);
    EXPECT_TRUE(store->policy().pause.sites.empty());
}

// The counter shows how often an image was really set. Refreshes that change nothing must not
// touch the button, while each change of attention sets it exactly once.
TEST_F(StatusItemTest, EqualRefreshesSetOneImage) {
    auto* button = controller->statusItem()->button();
    EXPECT_EQ(button->imageSetCount(), 1u);
    EXPECT_EQ(controller->lastAttention(), false);
    controller->updateStatusIcon();
    EXPECT_EQ(button->imageSetCount(), 1u);
    state.screenRecordingGranted = false;
    controller->updateStatusIcon();
    EXPECT_EQ(button->imageSetCount(), 2u);
    // The badge widens the image by 4 points, whichever base icon was found.
    EXPECT_EQ(button->image()->size().width, StatusIcon::base(2).size().width + 4);
    state.screenRecordingGranted = true;
    controller->updateStatusIcon();
    EXPECT_EQ(button->imageSetCount(), 3u);
    EXPECT_EQ(*button->image(), StatusIcon::withAttention(StatusIcon::base(2), false));
    // Opening the menu re-reads the surface and redraws the icon when the state changed meanwhile.
    state.accessibilityTrusted = false;
    clickStatusItem();
    EXPECT_EQ(surfaceRefreshes, 1);
    EXPECT_EQ(button->imageSetCount(), 4u);
    EXPECT_EQ(controller->lastAttention(), true);
}

// Goes through the real input path, from the press on the bar to the effect in the store, and
// reads the drawn menu as text to make sure that the rows are visible and not only present.
TEST_F(StatusItemTest, OpenedByClicksTheMenuReadsAndQuitTerminates) {
    class QuitRecorder final : public platform::ApplicationDelegate {
    public:
        // Counted rather than flagged, so that a second termination would be noticed.
        int terminated = 0;
        void applicationWillTerminate() override { ++terminated; }
    };
    state.update.available = "2.1";
    clickStatusItem();
    ASSERT_EQ(bar().openMenus().size(), 1u);
    EXPECT_EQ(bar().openMenus().front(), controller->statusMenu());
    auto image = bar().openMenuPanel(0)->backingImage();
    ASSERT_TRUE(image);
    platform::PNG::write(*image, outputFile("status-menu-open.png"));
    const std::string text = read(*image);
    for (const char* expected : {"Update available", "Download and install update", "Pause for all apps", "Settings", "Quit Marlow"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;

    // The global pause by clicks: hover opens the durations, a click pauses and closes.
    env.world().userEvent(platform::InputEvent::mouse(platform::InputEventType::mouseMoved,
                                                      middle(*bar().frameOfItem(*controller->statusMenu()->item("Pause for all apps")))));
    // Hovering is enough to open the submenu, which then follows its parent in the list of open
    // menus.
    ASSERT_EQ(bar().openMenus().size(), 2u);
    click(middle(*bar().frameOfItem(*bar().openMenus()[1]->item("Until I turn it back on"))));
    EXPECT_TRUE(bar().openMenus().empty());
    ASSERT_TRUE(store->policy().pause.global);
    // Opening the menu again rebuilds its contents, so the resume row appears without any explicit
    // refresh.
    clickStatusItem();
    EXPECT_TRUE(controller->statusMenu()->item("Resume for all apps"));
    click(middle(*bar().frameOfItem(*controller->statusMenu()->item("Resume for all apps"))));
    EXPECT_FALSE(store->policy().pause.global);

    auto recorder = std::make_shared<QuitRecorder>();
    application.setDelegate(recorder);
    // There is no run loop to end in this test, so stopping it does nothing.
    application.setStopRunLoop([] {});
    clickStatusItem();
    click(middle(*bar().frameOfItem(*controller->statusMenu()->item("Quit Marlow"))));
    // Quitting has to run the controller's own hook as well as the application's delegate, once
    // each.
    EXPECT_EQ(willQuit, 1);
    EXPECT_EQ(recorder->terminated, 1);
}

TEST_F(StatusItemTest, CoachmarkSitsUnderTheItemAndGoesAwayByClickTimeOutOrMenu) {
    controller->showMenuBarCoachmark();
    // The coachmark doesn't exist right after the request; it comes up from a delayed task within
    // the 0.4 seconds that follow.
    EXPECT_FALSE(controller->menuBarCoachmark());
    env.runner().fastForwardBy(platform::Seconds{0.4});
    auto coachmark = controller->menuBarCoachmark();
    ASSERT_TRUE(coachmark && coachmark->isShown());
    const Rect item = *controller->statusItem()->button()->windowFrame();
    const Rect bubble = coachmark->window()->frame();
    // The item is near the right edge: the bubble stops 8 points inside the visible frame.
    EXPECT_DOUBLE_EQ(bubble.maxX(), 1440 - 8);
    // Screen coordinates grow upward, so a top edge 2 points below the item's lower edge puts the
    // bubble under it.
    EXPECT_DOUBLE_EQ(bubble.maxY(), item.minY() - 2);
    EXPECT_EQ(coachmark->window()->level(), platform::WindowLevel::statusBar);
    auto image = coachmark->window()->backingImage();
    ASSERT_TRUE(image);
    platform::PNG::write(*image, outputFile("menu-bar-coachmark.png"));
    EXPECT_NE(read(*image).find("lives up here"), std::string::npos);
    auto window = coachmark->window();
    coachmark->show();
    // Showing it while it is up keeps the window; a second one would be left behind when the first
    // is dismissed.
    EXPECT_EQ(coachmark->window(), window);

    // A click elsewhere dismisses it and still reaches its target.
    class Clickable final : public platform::View {
    public:
        int clicks = 0;
        void mouseDown(Point) override { ++clicks; }
    };
    auto target = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto view = std::make_shared<Clickable>();
    view->setFrame(Rect::make(0, 0, 50, 50));
    target->setContentView(view);
    // Covers 100 to 150 on both axes, so the click at (120, 120) lands in it and well away from
    // the bubble.
    target->setFrame(Rect::make(100, 100, 50, 50));
    target->orderFront();
    click(Point{120, 120});
    EXPECT_FALSE(coachmark->isShown());
    // The dismissing click must not be swallowed: the user meant it for whatever lies beneath.
    EXPECT_EQ(view->clicks, 1);

    // Nine seconds without an event.
    controller->showMenuBarCoachmark();
    env.runner().fastForwardBy(platform::Seconds{0.4});
    coachmark = controller->menuBarCoachmark();
    ASSERT_TRUE(coachmark->isShown());
    // Brackets the limit: still up after 8.9 seconds, gone after 9.1.
    env.runner().fastForwardBy(platform::Seconds{8.9});
    EXPECT_TRUE(coachmark->isShown());
    env.runner().fastForwardBy(platform::Seconds{0.2});
    EXPECT_FALSE(coachmark->isShown());
    // Dismissing it again after the timeout has to be harmless, since both ways out can happen.
    coachmark->dismiss();

    // Opening the status menu removes it before the menu is drawn.
    controller->showMenuBarCoachmark();
    env.runner().fastForwardBy(platform::Seconds{0.4});
    coachmark = controller->menuBarCoachmark();
    ASSERT_TRUE(coachmark->isShown());
    // Called directly and checked without moving the clock, so the bubble has to go within this
    // very call.
    controller->menuNeedsUpdate(*controller->statusMenu());
    EXPECT_FALSE(coachmark->isShown());
}

// The coachmark holds its item weakly and may outlive it. With nothing to point at, show leaves it
// hidden, and dismiss must cope with a coachmark that was never up.
TEST(CoachmarkTest, NothingWithoutAStatusItem) {
    platform::testkit::TestEnvironment env;
    std::weak_ptr<platform::StatusItem> gone;
    auto coachmark = std::make_shared<MenuBarCoachmarkController>(gone, env.sharedDesktop(), env.sharedRunner());
    coachmark->show();
    EXPECT_FALSE(coachmark->isShown());
    coachmark->dismiss();
}

}  // namespace status_item_tests
