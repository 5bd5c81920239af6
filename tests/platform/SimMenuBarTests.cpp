/*
 * Drives a simulated desktop with synthetic mouse and key events and checks what its menu bar,
 * menus and panels do in return. The fixture builds a status item with a menu and a submenu before
 * each test. Events enter through the world, the bar opens or closes menus, and results are read
 * back from the open menu list, from window frames, from drawn pixels, or from two logs the menu
 * callbacks fill. Screen points put the origin at the bottom left, so the bar takes the top 25
 * points of a screen 900 high. The last two tests need no fixture and check menu items and image
 * rendering alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/Menu.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/SvgImage.hpp"
#include "platform/desktop/SystemSymbol.hpp"
#include "platform/desktop/View.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimMenuBar.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/TestEnvironment.hpp"

namespace sim_menu_bar_tests {
using namespace platform;
using namespace platform::sim;

namespace sim_menu_bar_tests {

// Halving the size from the minimum corner gives the same point whether y runs up or down, so it
// suits any frame used here.
Point centre(Rect r) { return Point{r.minX() + r.size.width / 2, r.minY() + r.size.height / 2}; }

// A black square as a template image.
MenuImage square(double points) {
    // The bitmap has two pixels per point, so square(16) is 32 by 32 pixels and still measures 16
    // points in the bar.
    return MenuImage{Image::filled(static_cast<int>(points * 2), static_cast<int>(points * 2), Color{0, 0, 0, 1}, 2), true, {}};
}

// One recorder serves both the status menu and its submenu, so the log keeps the order in which
// the two asked for an update.
class Recorder final : public MenuDelegate {
public:
    std::vector<std::string> log;
    void menuNeedsUpdate(Menu& menu) override { log.push_back("update " + menu.title()); }
};

// Members initialise in the order they are declared: env must come before world, and world before
// bar, because each reference is taken from the one above it.
class SimMenuBarTest : public ::testing::Test {
protected:
    testkit::TestEnvironment env;
    World& world = env.world();
    SimMenuBar& bar = world.menuBar();
    // Titles of the items whose action ran, in order. An empty list proves that a click or key
    // closed a menu without choosing anything.
    std::vector<std::string> ran;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<StatusItem> item;
    std::shared_ptr<Menu> menu;

    void SetUp() override {
        item = env.desktop().menuBar().statusItem(MenuBar::variableLength);
        item->button()->setImage(square(16));
        menu = Menu::make("status");
        menu->setDelegate(delegate);
        // The action logs its sender's title, so one lambda can serve several items and the log
        // still tells them apart.
        auto record = [this](MenuItem& sender) { ran.push_back(sender.title()); };
        // This row has no action and is disabled, which lets a test click inside the menu without
        // choosing anything.
        menu->addItem("Info line")->setEnabled(false);
        menu->addItem("Run me", "runMe", record);
        auto parent = menu->addItem("More");
        auto sub = Menu::make("more");
        sub->setDelegate(delegate);
        sub->addItem("Deep", "deep", record);
        parent->setSubmenu(sub);
        menu->addSeparator();
        menu->addItem("Quit", "quit", record, "q");
        item->setMenu(menu);
    }
    // Only a press is sent, with no release, so the tests expect menus to open and items to run on
    // mouse down.
    void click(Point p) { world.userEvent(InputEvent::mouse(InputEventType::leftMouseDown, p)); }
    // The frame is read again for each click, so the click lands on the item even if the bar has
    // been laid out anew.
    void clickItem() { click(centre(*item->button()->windowFrame())); }
    // Searches only open menus, so a submenu row such as "Deep" can be found only after its parent
    // has been hovered. If nothing matches, the test is marked as failed but goes on with the zero
    // point.
    Point row(const std::string& title) {
        for (const auto& m : bar.openMenus())
            if (auto i = m->item(title)) return centre(*bar.frameOfItem(*i));
        ADD_FAILURE() << "no open row " << title;
        return {};
    }
};

TEST_F(SimMenuBarTest, StatusItemSitsInTheMenuBarStripAtTheRight) {
    auto frame = item->button()->windowFrame();
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->minY(), 900 - 25);
    EXPECT_DOUBLE_EQ(frame->size.height, 25);
    // The 16 point image plus 10 points of padding gives a variable length item 26 points wide.
    EXPECT_DOUBLE_EQ(frame->size.width, 16 + 10);
    EXPECT_LE(frame->maxX(), 1440);
    EXPECT_GT(frame->maxX(), 1400);
    // A second item goes to the left of the first.
    auto second = env.desktop().menuBar().statusItem(MenuBar::variableLength);
    EXPECT_LE(second->button()->windowFrame()->maxX(), frame->minX());
}

TEST_F(SimMenuBarTest, ClickOpensAfterTheDelegateHoverOpensSubmenusAndAnItemRunsAndCloses) {
    clickItem();
    ASSERT_EQ(bar.openMenus().size(), 1u);
    // The submenu shares this delegate, so a single entry also shows that its update waits until
    // it opens.
    EXPECT_EQ(delegate->log, std::vector<std::string>{"update status"});
    // The menu hangs below the bar.
    auto panel = bar.openMenuPanel(0);
    ASSERT_TRUE(panel && panel->isVisible());
    // With y pointing up, the panel's top edge must equal the bar's bottom edge, 875.
    EXPECT_DOUBLE_EQ(panel->frame().maxY(), 900 - 25);

    // A disabled line does nothing and keeps the menu open.
    click(row("Info line"));
    EXPECT_EQ(bar.openMenus().size(), 1u);

    world.userEvent(InputEvent::mouse(InputEventType::mouseMoved, row("More")));
    ASSERT_EQ(bar.openMenus().size(), 2u);
    EXPECT_EQ(delegate->log.back(), "update more");
    // Moving back to a plain row closes the submenu.
    world.userEvent(InputEvent::mouse(InputEventType::mouseMoved, row("Run me")));
    EXPECT_EQ(bar.openMenus().size(), 1u);
    // The submenu was closed by the previous move, so it has to be opened again before row can
    // find "Deep".
    world.userEvent(InputEvent::mouse(InputEventType::mouseMoved, row("More")));
    click(row("Deep"));
    EXPECT_TRUE(bar.openMenus().empty());
    // The pointer was taken while the menu was open, so the panel can still be asked after the
    // open list is empty.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(ran, std::vector<std::string>{"Deep"});
}

TEST_F(SimMenuBarTest, EscapeOutsideClickAndSecondClickClose) {
    // An outside click closes the menu and reaches nothing else.
    int globalClicks = 0;
    auto monitor = env.desktop().keyboard().addGlobalMonitor(InputEventMasks::mouseDown, [&](const InputEvent&) { ++globalClicks; });
    clickItem();
    click(Point{300, 300});
    EXPECT_TRUE(bar.openMenus().empty());
    // The point lies over no window of the program, where a global monitor could be expected to
    // see the click. A count of zero shows the open menu consumed it.
    EXPECT_EQ(globalClicks, 0);

    clickItem();
    world.userKey(KeyCode::escape);
    EXPECT_TRUE(bar.openMenus().empty());

    clickItem();
    // The second press on the same item closes its menu instead of opening it afresh.
    clickItem();
    EXPECT_TRUE(bar.openMenus().empty());
    EXPECT_TRUE(ran.empty());
}

TEST_F(SimMenuBarTest, KeyEquivalentOfTheOpenMenuRunsItsItem) {
    clickItem();
    world.userKey(KeyCode::q, EventFlags::command, "q");
    EXPECT_TRUE(bar.openMenus().empty());
    EXPECT_EQ(ran, std::vector<std::string>{"Quit"});
    // Closed, the status menu's key equivalents are not the app's.
    world.userKey(KeyCode::q, EventFlags::command, "q");
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(SimMenuBarTest, TemplateImagesTakeTheBarsForeground) {
    const Rect frame = *item->button()->windowFrame();
    // Fetches the backing image on each call, so every check sees the latest drawing. The height
    // 12.5 is the middle of the 25 point bar, which at scale 2 is pixel row 25.
    const auto pixelAtItem = [&] {
        auto image = bar.barPanel()->backingImage();
        const double scale = image->scale;
        const int x = static_cast<int>((centre(frame).x) * scale), y = static_cast<int>(12.5 * scale);
        const std::uint8_t* p = image->pixel(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixelAtItem(), (std::array<int, 3>{0, 0, 0}));
    env.desktop().simWindowServer().setAppearance(AppearanceSettings{.dark = true});
    // The bar is redrawn by hand after the appearance change, before its pixels are read.
    bar.refreshBar();
    EXPECT_EQ(pixelAtItem(), (std::array<int, 3>{255, 255, 255}));
    // An image that is not a template keeps its colours.
    item->button()->setImage(MenuImage{Image::filled(32, 32, Color{1, 0, 0, 1}, 2), false, {}});
    EXPECT_EQ(pixelAtItem(), (std::array<int, 3>{255, 0, 0}));
}

// An untitled application menu shows the application's name, as the system's bar does: the
// bundle's name, else the name the program runs under; a titled one keeps its title.
TEST_F(SimMenuBarTest, AnUntitledApplicationMenuShowsTheApplicationsName) {
    auto main = Menu::make("");
    auto appMenu = Menu::make("");
    appMenu->addItem("About", "about", [this](MenuItem&) { ran.push_back("about"); });
    main->addItem("")->setSubmenu(appMenu);
    auto edit = Menu::make("Edit");
    edit->addItem("Copy", "copy:", [](MenuItem&) {}, "c");
    main->addItem("Edit")->setSubmenu(edit);
    bar.setMainMenu(main);
    bar.setMainMenuVisible(true);

    env.setMainBundle(env.home() / "Scribe.app", {{"CFBundleName", PropertyValue(std::string("Quill"))}});
    EXPECT_EQ(bar.applicationName(), "Quill");
    // Without a bundle name entry, the name comes from the bundle's file name with its extension
    // removed.
    env.setMainBundle(env.home() / "Scribe.app", {});
    EXPECT_EQ(bar.applicationName(), "Scribe");
    // Registering an application under this program's own process identifier gives it a running
    // name, which wins over the file name "Scribe".
    auto self = world.addApplication({World::programProcessIdentifier(), "com.example.Marlow", "Marlow", std::nullopt});
    EXPECT_EQ(bar.applicationName(), "Marlow");
    // The titles were laid out before the name changed, so the bar is refreshed before the frame
    // is looked up.
    bar.refreshBar();
    auto title = bar.frameOfMainMenuTitle("Marlow");
    ASSERT_TRUE(title);
    EXPECT_TRUE(bar.frameOfMainMenuTitle("Edit"));
    // Lookup goes by the title shown, so the empty title of the menu item no longer finds
    // anything.
    EXPECT_FALSE(bar.frameOfMainMenuTitle(""));
    // The name is drawn in the bar, at its place, bold, before Edit.
    auto image = bar.barPanel()->backingImage();
    ASSERT_TRUE(image);
    const Rect editTitle = *bar.frameOfMainMenuTitle("Edit");
    EXPECT_LT(title->maxX(), editTitle.minX() + 0.5);
    int inked = 0;
    // Steps of half a point visit each pixel once at scale 2. Rows from 4 to 21 stay clear of the
    // bar's edges, and a low red value counts as dark text.
    for (double x = title->minX(); x < title->maxX(); x += 0.5)
        for (double y = 4; y < 21; y += 0.5) {
            const std::uint8_t* p = image->pixel(static_cast<int>(x * image->scale), static_cast<int>(y * image->scale));
            inked += p[0] < 100;
        }
    EXPECT_GT(inked, 40);
    click(centre(*title));
    ASSERT_EQ(bar.openMenus().size(), 1u);
    EXPECT_EQ(bar.openMenus().front(), appMenu);
    world.userKey(KeyCode::escape);
}

TEST_F(SimMenuBarTest, MainMenuShowsWhileVisibleAndKeyEquivalentsReachTheKeyWindowFirst) {
    auto main = Menu::make("main");
    auto app = main->addItem("Marlow");
    auto appMenu = Menu::make("Marlow");
    appMenu->addItem("Close", "close", [this](MenuItem&) { ran.push_back("close"); }, "w");
    app->setSubmenu(appMenu);
    bar.setMainMenu(main);
    // Setting a main menu is not enough: its titles have no frame until the bar is told to show
    // it.
    EXPECT_FALSE(bar.frameOfMainMenuTitle("Marlow"));
    bar.setMainMenuVisible(true);
    auto title = bar.frameOfMainMenuTitle("Marlow");
    ASSERT_TRUE(title);
    click(centre(*title));
    ASSERT_EQ(bar.openMenus().size(), 1u);
    EXPECT_EQ(bar.openMenus().front(), appMenu);
    world.userKey(KeyCode::escape);

    // The program in front: the main menu answers its key equivalent.
    auto self = world.addApplication({World::programProcessIdentifier(), "com.marlow.Marlow", "Marlow", std::nullopt});
    // The application carrying this program's process identifier is brought to the front, so the
    // main menu is the one that answers Command-W.
    world.activate(self->pid());
    world.userKey(KeyCode::w, EventFlags::command, "w");
    EXPECT_EQ(ran, std::vector<std::string>{"close"});

    // A key window that handles the key keeps it from the main menu.
    class Taker final : public View {
    public:
        bool acceptsFirstResponder() const override { return true; }
        // Returning true reports the key as handled, which ends its journey before the main menu
        // is asked.
        bool keyDown(const InputEvent&) override { return true; }
    };
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto taker = std::make_shared<Taker>();
    panel->setContentView(taker);
    // Set before makeKey, whose success the test requires. The view must likewise be the content
    // view before it is made first responder.
    panel->setCanBecomeKey(true);
    panel->setFrame(Rect::make(100, 100, 50, 50));
    panel->orderFront();
    ASSERT_TRUE(panel->makeKey());
    ASSERT_TRUE(panel->makeFirstResponder(taker));
    world.userKey(KeyCode::w, EventFlags::command, "w");
    // The count stays at the one "close" from before the panel became key.
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(SimMenuBarTest, UserClicksReachThePanelUnderThePointerAfterLocalMonitors) {
    class Clickable final : public View {
    public:
        std::vector<Point> clicks;
        void mouseDown(Point p) override { clicks.push_back(p); }
    };
    auto panel = env.desktop().windowServer().makePanel(env.sharedRunner());
    auto view = std::make_shared<Clickable>();
    view->setFrame(Rect::make(0, 0, 100, 40));
    panel->setContentView(view);
    panel->setFrame(Rect::make(200, 300, 100, 40));
    panel->orderFront();
    int local = 0, global = 0;
    auto l = env.desktop().keyboard().addLocalMonitor(InputEventMasks::mouseDown, [&](const InputEvent& e) -> std::optional<InputEvent> {
        ++local;
        // Handing the event back lets it travel on, so the view still receives the click the
        // monitor counted.
        return e;
    });
    auto g = env.desktop().keyboard().addGlobalMonitor(InputEventMasks::mouseDown, [&](const InputEvent&) { ++global; });
    click(Point{210, 330});
    ASSERT_EQ(view->clicks.size(), 1u);
    // The panel spans y 300 to 340 with y up, so a click at 330 is 10 below its top edge, and 210
    // is 10 from its left edge.
    EXPECT_EQ(view->clicks.front(), (Point{10, 10}));  // top left origin, y down
    EXPECT_EQ(local, 1);
    EXPECT_EQ(global, 0);
    // Over another application's window: the global monitors see it; the panel does not.
    auto other = world.addApplication({4242, "com.example.Other", "Other", std::nullopt});
    auto window = SimElement::make("AXWindow");
    window->setFrame(Rect::make(500, 100, 200, 200));
    other->addWindow(window);
    // The window's frame is measured from the top of the screen. Its middle is 200 down, which is
    // 700 in the upward coordinates of a click.
    click(Point{600, 900 - 200});
    EXPECT_EQ(global, 1);
    EXPECT_EQ(view->clicks.size(), 1u);
}

TEST(MenuItemTest, KeyValueCodingOfImageVisibilityAndKeyEquivalents) {
    auto item = MenuItem::make("Quit Marlow", "quitApp", {}, "q");
    EXPECT_TRUE(item->matchesKeyEquivalent(InputEvent::key(KeyCode::q, true, EventFlags::command, "q")));
    // The same key without Command must not match, although the item was given only the letter.
    EXPECT_FALSE(item->matchesKeyEquivalent(InputEvent::key(KeyCode::q, true, 0, "q")));
    item->setImage(square(16));
    EXPECT_TRUE(item->showsImage());
    item->setValue(MenuImageVisibility::hidden, "preferredImageVisibility");
    EXPECT_FALSE(item->showsImage());
    auto old = MenuItem::make("Old");
    // Stands in for a system whose menu items lack this property: the setter is not reported, and
    // a value set by key leaves nothing to read back.
    old->setKnowsPreferredImageVisibility(false);
    EXPECT_FALSE(old->respondsTo("setPreferredImageVisibility:"));
    old->setValue(MenuImageVisibility::hidden, "preferredImageVisibility");
    EXPECT_FALSE(old->value("preferredImageVisibility").has_value());
}

TEST(SystemImagesTest, SvgRendersAtScaleAndSymbolIsDrawn) {
    testkit::TempDir dir;
    auto svg = dir.write("box.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
                                    R"(<rect x="0" y="0" width="5" height="10" fill="#000"/></svg>)");
    auto image = SVG::render(svg, Size{10, 10}, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 20);
    // The rectangle covers 5 of 10 units, so at scale 2 it fills pixel columns 0 to 9 of 20. Index
    // 3 is the alpha byte.
    EXPECT_EQ(image->pixel(5, 10)[3], 255);   // left half filled
    EXPECT_EQ(image->pixel(15, 10)[3], 0);    // right half empty
    // A wider image keeps the drawing's proportions, centred.
    auto wide = SVG::render(svg, Size{20, 10}, 2);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 40);
    // The drawing stays 20 pixels wide inside 40, so it starts at column 10. Column 5 falls in the
    // empty margin and column 15 in the filled half.
    EXPECT_EQ(wide->pixel(5, 10)[3], 0);
    EXPECT_EQ(wide->pixel(15, 10)[3], 255);
    // A missing file and a file that is not SVG both give an empty result.
    EXPECT_FALSE(SVG::render(dir / "missing.svg", Size{20, 10}, 2));
    EXPECT_FALSE(SVG::render(dir.write("bad.svg", "not svg"), Size{20, 10}, 2));

    auto symbol = SystemSymbol::image("pencil.and.scribble", "Marlow", 2);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->size(), (Size{20, 17}));
    EXPECT_EQ(symbol->accessibilityDescription, "Marlow");
    int inked = 0;
    // Pixels are four bytes each with alpha last, so starting at 3 and stepping by 4 counts the
    // mostly opaque ones.
    for (std::size_t i = 3; i < symbol->bitmap.pixels.size(); i += 4) inked += symbol->bitmap.pixels[i] > 128;
    EXPECT_GT(inked, 40);
    EXPECT_FALSE(SystemSymbol::image("no.such.symbol", "", 2));
}

}  // namespace sim_menu_bar_tests

}  // namespace sim_menu_bar_tests
