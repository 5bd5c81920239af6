/*
 * Checks how stored pauses turn into menu items and list rows, and how those lead back to the
 * store. The menu model takes an app, a host and a PauseState and yields either a submenu for
 * pausing or a resume entry per target. storeScope converts a chosen target into the scope that
 * GatingStore pauses or resumes, after which the menu has to be built again from the store's
 * policy. The list model reads the same state as ordered rows and also finds the next end date.
 * Both get the current time as an argument, so ended entries still present in the maps must be
 * filtered out.
 */
#include "MarlowCore/gating/PauseMenuModel.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "MarlowCore/gating/PausedAppsModel.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"

namespace pause_menu_model_tests {

using namespace marlow;
using namespace marlow::gating;
using namespace marlow::profiles;

using namespace std::chrono_literals;
using platform::WallTime;
using PauseMenuModel::Item;
using PauseMenuModel::PauseSubmenu;
using PauseMenuModel::Resume;
using PauseMenuModel::Target;

namespace {

// A fixed instant, so that the pauses below stay active or ended however long the tests take to
// run.
const WallTime now = WallTime(std::chrono::seconds(1'750'000'000));
const PauseUntil later = PauseUntil::until(now + 1h);
const PauseUntil ended = PauseUntil::until(now - 1min);
const PauseUntil forever = PauseUntil::indefinite();

const std::string chrome = "com.google.Chrome";
const std::string mail = "com.apple.mail";

Target chromeTarget() { return Target{Target::App{chrome, "Chrome"}, "Chrome (all sites)"}; }
// pausedKey is the key the active pause is stored under, which may be a parent of host; it stays
// empty when the item offers a pause.
Target siteTarget(std::string host, std::optional<std::string> pausedKey = std::nullopt) {
    // Built before the return statement because host is moved from there.
    std::string label = "this site (" + host + ")";
    return Target{Target::Site{std::move(host), std::move(pausedKey)}, std::move(label)};
}

// Fixes the two flags, browser and allowlisted, to true, leaving only the host and the pauses to
// vary.
std::vector<Item> inChrome(std::optional<std::string_view> host, const PauseState& pause) {
    return PauseMenuModel::build("Chrome", chrome, host, true, true, pause, now);
}

}  // namespace

TEST(PauseMenuModelTest, NothingForSurfacesThatCannotBePaused) {
    // Everything is paused in each scope, so an empty menu can only result from the surface being
    // refused, not from a lack of pauses to resume.
    const PauseState paused{.global = forever, .apps = {{mail, forever}}, .sites = {{"example.com", forever}}};
    struct Case {
        const char* label;
        std::string app;
        std::optional<std::string> bundleID;
        bool allowlisted;
    };
    const Case cases[] = {
        {"not allowlisted", "Mail", mail, false},
        {"no name", "", mail, true},
        {"no bundle identifier", "Mail", std::nullopt, true},
        {"empty bundle identifier", "Mail", "", true},
    };
    for (const auto& c : cases) {
        // Keeps a missing identifier apart from an empty one. The view points into cases, which
        // outlives the call.
        std::optional<std::string_view> id;
        if (c.bundleID) id = *c.bundleID;
        for (bool browser : {false, true})
            EXPECT_TRUE(PauseMenuModel::build(c.app, id, "example.com", browser, c.allowlisted, paused, now).empty())
                << c.label;
    }
}

// For a browser, the site item comes first and the browser item second, and each is decided by its
// own map. The site lookup goes from the host towards its parents and takes the first active
// pause: with news.example.com ended and example.com indefinite, the entry resumes example.com but
// is still labelled with the full host.
TEST(PauseMenuModelTest, ItemsFollowThePausesOfEveryScope) {
    struct Case {
        const char* label;
        std::optional<std::string> host;
        PauseState pause;
        std::vector<Item> items;
    };
    // Letter case matters differently per map: News.Example.COM finds the pause under example.com,
    // whereas com.google.chrome does not match the bundle identifier com.google.Chrome.
    const Case cases[] = {
        {"browser without a host", std::nullopt, {}, {PauseSubmenu{chromeTarget()}}},
        {"browser with an empty host", "", {}, {PauseSubmenu{chromeTarget()}}},
        {"nothing paused", "news.example.com", {}, {PauseSubmenu{siteTarget("news.example.com")}, PauseSubmenu{chromeTarget()}}},
        {"site paused under the host",
         "news.example.com",
         {.sites = {{"news.example.com", later}}},
         {Resume{siteTarget("news.example.com", "news.example.com"), later}, PauseSubmenu{chromeTarget()}}},
        {"site paused only under a parent domain",
         "a.news.example.com",
         {.sites = {{"example.com", later}}},
         {Resume{siteTarget("a.news.example.com", "example.com"), later}, PauseSubmenu{chromeTarget()}}},
        {"ended under the host, active under the parent",
         "news.example.com",
         {.sites = {{"news.example.com", ended}, {"example.com", forever}}},
         {Resume{siteTarget("news.example.com", "example.com"), forever}, PauseSubmenu{chromeTarget()}}},
        {"more specific key first",
         "news.example.com",
         {.sites = {{"news.example.com", later}, {"example.com", forever}}},
         {Resume{siteTarget("news.example.com", "news.example.com"), later}, PauseSubmenu{chromeTarget()}}},
        {"the host is shown as given",
         "News.Example.COM",
         {.sites = {{"example.com", later}}},
         {Resume{siteTarget("News.Example.COM", "example.com"), later}, PauseSubmenu{chromeTarget()}}},
        {"browser paused indefinitely, site not",
         "example.com",
         {.apps = {{chrome, forever}}},
         {PauseSubmenu{siteTarget("example.com")}, Resume{chromeTarget(), forever}}},
        {"ended browser pause", std::nullopt, {.apps = {{chrome, ended}}}, {PauseSubmenu{chromeTarget()}}},
        {"browser pause under another case", std::nullopt, {.apps = {{"com.google.chrome", forever}}},
         {PauseSubmenu{chromeTarget()}}},
        {"the pause of everything is not this model's",
         "example.com",
         {.global = forever},
         {PauseSubmenu{siteTarget("example.com")}, PauseSubmenu{chromeTarget()}}},
    };
    for (const auto& c : cases) {
        // A null host and an empty one are passed on as distinct values, though both must drop the
        // site item.
        std::optional<std::string_view> host;
        if (c.host) host = *c.host;
        EXPECT_EQ(inChrome(host, c.pause), c.items) << c.label;
    }

    // Any other application: one item labelled with its name; the host plays no part.
    const Target mailTarget{Target::App{mail, "Mail"}, "Mail"};
    // The site pause on example.com is active here, yet the item still offers a pause because the
    // browser flag is false.
    EXPECT_EQ(PauseMenuModel::build("Mail", mail, "example.com", false, true, {.sites = {{"example.com", forever}}}, now),
              std::vector<Item>{PauseSubmenu{mailTarget}});
    EXPECT_EQ(PauseMenuModel::build("Mail", mail, std::nullopt, false, true, {.apps = {{mail, later}}}, now),
              (std::vector<Item>{Resume{mailTarget, later}}));
    EXPECT_EQ(PauseMenuModel::build("Mail", mail, std::nullopt, false, true, {.apps = {{mail, ended}}}, now),
              std::vector<Item>{PauseSubmenu{mailTarget}});
}

// The resume entry lifts the pause the menu shows, wherever it is stored, and the menu follows.
TEST(PauseMenuModelTest, ResumingThroughTheStoreLiftsThePauseShown) {
    // The store and the menu share this runner's clock: t is read from it, so both judge pauses
    // against the same time.
    std::shared_ptr<platform::MockTimeTaskRunner> runner = std::make_shared<platform::MockTimeTaskRunner>();
    auto defaults = platform::UserDefaults::inMemory();
    GatingStore store(*defaults, std::make_shared<DefaultGatingPolicyProvider>(), runner);
    const WallTime t = runner->clock().now();
    // Reads the policy anew on each call; items obtained earlier do not change when the store
    // does.
    auto menu = [&] {
        return PauseMenuModel::build("Chrome", chrome, "www.mail.example.com", true, true, store.policy().pause, t);
    };

    // Choosing a duration for the site pauses it under its site key.
    auto items = menu();
    ASSERT_EQ(items.size(), 2u);
    // Refers into items, so it must be used before items is assigned again in the loop below.
    const auto& pauseItem = std::get<PauseSubmenu>(items[0]);
    store.pause(PauseMenuModel::storeScope(pauseItem.target.scope), forever);
    EXPECT_EQ(store.policy().pause.sites, (PauseState::Map{{"mail.example.com", forever}}));

    // A pause of the parent domain, made elsewhere, and one of the host: the most specific shows first.
    store.pause(GatingStore::Scope::site("example.com"), forever);
    // Each round removes the pause on show and so uncovers the next: first mail.example.com, then
    // example.com. Swapping the keys would fail, since the closer one hides the parent.
    for (const char* expectedKey : {"mail.example.com", "example.com"}) {
        items = menu();
        const auto* resume = std::get_if<Resume>(&items[0]);
        ASSERT_TRUE(resume) << expectedKey;
        EXPECT_EQ(std::get<Target::Site>(resume->target.scope).pausedKey, expectedKey);
        // The scope has to follow pausedKey rather than the host; otherwise the second round would
        // leave example.com in place.
        store.resume(PauseMenuModel::storeScope(resume->target.scope));
        EXPECT_FALSE(store.policy().pause.sites.contains(expectedKey));
    }
    EXPECT_TRUE(std::holds_alternative<PauseSubmenu>(menu()[0]));

    // The browser item pauses and resumes the application.
    const auto browserItem = std::get<PauseSubmenu>(menu()[1]);
    store.pause(PauseMenuModel::storeScope(browserItem.target.scope), PauseUntil::until(t + 1h));
    // The store remembers the app's plain name from the scope, not the menu label "Chrome (all
    // sites)".
    EXPECT_EQ(store.settings().appNames.at(chrome), "Chrome");
    // Copied, because the vector returned by menu() is gone once this statement ends.
    const auto resumeBrowser = std::get<Resume>(menu()[1]);
    store.resume(PauseMenuModel::storeScope(resumeBrowser.target.scope));
    EXPECT_TRUE(store.policy().pause.isEmpty());
}

// Global comes first, then apps, then sites, with each group sorted by key in byte order, capitals
// before lowercase. Names do not affect the order: "Mail" precedes "Example" because
// com.apple.mail sorts before com.example.App.
TEST(PausedAppsModelTest, RowsListActivePausesInOrder) {
    using Row = PausedAppsModel::Row;
    const PauseState pause{
        .global = forever,
        .apps = {{"com.example.app", later}, {"com.example.App", forever}, {"com.ended", ended}, {mail, later}},
        .sites = {{"example.com", later}, {"Zed.org", forever}, {"gone.org", ended}},
    };
    // com.example.app has no name here, so its row falls back to the identifier, and a name
    // without a pause adds no row.
    const GatingSettings::NameMap names{{"com.example.App", "Example"}, {mail, "Mail"}, {"unused", "Unused"}};
    const std::vector<Row> expected{
        {"global", Row::Global{}, "All apps", forever},
        {"app:com.apple.mail", Row::App{mail, "Mail"}, "Mail", later},
        {"app:com.example.App", Row::App{"com.example.App", "Example"}, "Example", forever},
        {"app:com.example.app", Row::App{"com.example.app", "com.example.app"}, "com.example.app", later},
        {"site:Zed.org", Row::Site{"Zed.org"}, "Zed.org", forever},
        {"site:example.com", Row::Site{"example.com"}, "example.com", later},
    };
    EXPECT_EQ(PausedAppsModel::rows(pause, names, now), expected);

    // Ended pauses give no rows, the pause of everything included.
    const PauseState allEnded{.global = ended, .apps = {{mail, ended}}, .sites = {{"a.com", PauseUntil::until(now)}}};
    // The site entry ends exactly at now, which already counts as ended.
    EXPECT_TRUE(PausedAppsModel::rows(allEnded, names, now).empty());
    EXPECT_TRUE(PausedAppsModel::rows({}, names, now).empty());

    // Each row resumes its own entry.
    EXPECT_EQ(PausedAppsModel::storeScope(expected[0].scope), GatingStore::Scope::global());
    EXPECT_EQ(PausedAppsModel::storeScope(expected[2].scope), GatingStore::Scope::app("com.example.App", "Example"));
    // A row passes its stored key on unchanged, capital included, so that resuming hits the very
    // entry it was made from.
    EXPECT_EQ(PausedAppsModel::storeScope(expected[4].scope), GatingStore::Scope::storedSite("Zed.org", "Zed.org"));
}

TEST(PausedAppsModelTest, NextExpiryIsTheEarliestDatedEndToCome) {
    // Generic because minutes and hours are different duration types.
    const auto in = [](auto d) { return PauseUntil::until(now + d); };
    struct Case {
        const char* label;
        PauseState pause;
        std::optional<WallTime> expiry;
    };
    // The minimum is taken over the global pause and both maps together: 10 minutes on a site
    // beats an hour on an app. Indefinite pauses have no date to offer, and in the last case the
    // ends at or before now are passed over, leaving the one two hours ahead.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"only indefinite", {.global = forever, .apps = {{mail, forever}}, .sites = {{"a.com", forever}}}, std::nullopt},
        {"earliest across maps", {.apps = {{mail, in(1h)}}, .sites = {{"a.com", in(10min)}}}, now + 10min},
        {"the pause of everything counts", {.global = in(5min), .apps = {{mail, in(1h)}}}, now + 5min},
        {"ending now or before is not counted",
         {.global = PauseUntil::until(now), .apps = {{mail, ended}}, .sites = {{"a.com", in(2h)}}},
         now + 2h},
    };
    for (const auto& c : cases) EXPECT_EQ(PausedAppsModel::nextExpiry(c.pause, now), c.expiry) << c.label;
}

}  // namespace pause_menu_model_tests
