#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace platform {
class GraphicsContext;
}

namespace platform::sim {

class World;
class SimStatusItem;

// The menu bar of the simulated world: a strip 25 points high across the top of the main screen
// (a panel of this process, as the system's menu bar window is), with the main menu's titles from
// the left while it is shown and this process's status items from the right (the first made
// rightmost). Menus open as panels below what was clicked; while one is open it takes the input:
// hovering opens submenus, a click on an enabled item closes the menus and runs it, Escape or a
// click outside closes them, a key equivalent of the open menu runs its item. Template images take
// the bar's foreground colour: black in the light appearance, white in the dark one. Main thread.
class SimMenuBar final : public MenuBar, public std::enable_shared_from_this<SimMenuBar> {
public:
    explicit SimMenuBar(std::weak_ptr<World> world);
    ~SimMenuBar() override;

    // --- MenuBar ---
    std::shared_ptr<StatusItem> statusItem(double length) override;
    void setMainMenu(std::shared_ptr<Menu> menu) override;
    std::shared_ptr<Menu> mainMenu() const override { return mainMenu_; }
    void setMainMenuVisible(bool visible) override;
    bool isMainMenuVisible() const override { return mainMenuVisible_; }
    std::vector<std::shared_ptr<Menu>> openMenus() const override;
    void cancelTracking() override;

    // --- the world's input ---
    bool isTracking() const { return !open_.empty(); }
    // An event while a menu is open; true when the menus took it (they take every click, key and
    // pointer move while open).
    bool handleWhileTracking(const InputEvent& event);
    // Runs the main menu's item for a key equivalent; true when one ran.
    bool performMainMenuKeyEquivalent(const InputEvent& event);

    // --- for tests: where things are, in screen coordinates (origin bottom left, y up) ---
    // The row of an item of an open menu.
    std::optional<Rect> frameOfItem(const MenuItem& item) const;
    // An open menu's panel (0: the outermost).
    std::shared_ptr<Panel> openMenuPanel(std::size_t level) const;
    // A title of the main menu in the bar, while shown, as the bar shows it.
    std::optional<Rect> frameOfMainMenuTitle(std::string_view title) const;
    // The name the bar shows over an untitled application menu (the first of the main menu): the
    // program's application name as the world knows it, else the main bundle's "CFBundleName",
    // else the bundle's or the executable's file name.
    std::string applicationName() const;
    // The bar's panel (null until something is in the bar).
    std::shared_ptr<Panel> barPanel() const { return bar_; }

    // --- this process's accessibility ---
    // The status items in the bar as placed, the first made rightmost: the description of the
    // image each shows and where (screen coordinates).
    struct StatusItemSlot {
        std::string description;
        Rect frame;
    };
    std::vector<StatusItemSlot> statusItemSlots() const;
    // Whether a panel is the bar's or an open menu's (the menu bar's own windows, not the app's).
    bool isMenuBarPanel(const Panel& panel) const;

    // --- used by the bar's and the menus' views ---
    void drawBar(GraphicsContext& context);
    void drawMenu(GraphicsContext& context, const Menu& menu);
    void barClicked(Point barPoint);
    void menuClicked(const Menu& menu, Point point);
    std::optional<Rect> slotFrame(const SimStatusItem& item) const;
    std::optional<Screen> mainScreen() const;
    void refreshBar();

private:
    struct Row {
        std::shared_ptr<MenuItem> item;
        double y = 0;
        double height = 0;
    };
    struct OpenMenu {
        std::shared_ptr<Menu> menu;
        std::shared_ptr<Panel> panel;
        Rect frame;  // screen coordinates
        std::vector<Row> rows;
        int highlighted = -1;
        bool showsImages = false;
        const void* owner = nullptr;  // the status item or main-menu item it opened from
    };
    struct Slot {
        Rect frame;  // bar coordinates (top left, y down)
        std::shared_ptr<SimStatusItem> item;
        std::shared_ptr<MenuItem> title;
    };

    std::vector<Slot> layoutSlots() const;
    // What the bar shows for a title of the main menu.
    std::string shownTitle(const MenuItem& title, bool first) const;
    void open(const std::shared_ptr<Menu>& menu, Rect anchor, bool submenu, const void* owner);
    void closeFrom(std::size_t level);
    void redisplay(OpenMenu& menu);
    OpenMenu* find(const Menu& menu);
    const OpenMenu* find(const Menu& menu) const;
    std::optional<std::size_t> menuAt(Point screen) const;
    int rowAt(const OpenMenu& menu, Point screen) const;
    void hover(std::size_t level, int row);
    void choose(std::size_t level, int row);
    bool dark() const;

    std::weak_ptr<World> world_;
    std::vector<std::weak_ptr<SimStatusItem>> items_;
    std::shared_ptr<Menu> mainMenu_;
    bool mainMenuVisible_ = false;
    std::shared_ptr<Panel> bar_;
    std::vector<OpenMenu> open_;
};

}  // namespace platform::sim
