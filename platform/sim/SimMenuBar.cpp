/*
 * Lays out, draws and runs a menu bar with its drop-down menus on the panels of a simulated window
 * server. Slots are computed afresh by layoutSlots whenever the bar is drawn, clicked or asked for
 * a frame, while a menu's rows are measured once, in open, and then kept in open_, outermost menu
 * first. Input comes in through the two views or handleWhileTracking and ends in barClicked, hover
 * or choose, which open and close levels of open_. Three coordinate systems meet here: bar and
 * menu coordinates run down from the top left, screen coordinates run up from the bottom left.
 */
#include "platform/sim/SimMenuBar.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop/FontSystem.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/sim/World.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Process.hpp"

namespace platform::sim {

namespace {

// open builds the rows and the panel size from these values. drawMenu adds fixed offsets that fit
// a row of 22 (baseline at 16, a 16-point image 3 down, the arrow centred on 11), so a change of
// the row height needs those changed too.
constexpr double menuRowHeight = 22;
constexpr double menuSeparatorHeight = 11;
constexpr double menuPadding = 5;
constexpr double menuTextInset = 22;
constexpr double menuMinWidth = 160;
constexpr double barRightMargin = 10;
constexpr double barLeftMargin = 10;

Font menuFont() { return Font::systemFont(14); }
Font barFont(bool bold) { return Font::systemFont(13, bold ? FontWeight::bold : FontWeight::regular); }
double textWidth(const std::string& text, const Font& font) { return LinuxDesktop::fontSystem().lineWidth(text, font); }

// The right and bottom edges are left out, so of two slots that meet at x = 100 a point at exactly
// 100 belongs to the right one alone.
bool insideRect(Rect r, Point p) { return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY(); }

// Puts the modifier signs before the key, in the order control, option, shift, command. Just the
// letters a to z are raised to capitals, so the bytes of other UTF-8 characters pass unchanged. An
// empty result means no key equivalent; open and drawMenu then leave out the key column for that
// row.
std::string keyEquivalentLabel(const MenuItem& item) {
    if (item.keyEquivalent().empty()) return {};
    std::string label;
    const auto mask = item.keyEquivalentModifierMask();
    if (mask & EventFlags::control) label += "\u2303";
    if (mask & EventFlags::option) label += "\u2325";
    if (mask & EventFlags::shift) label += "\u21E7";
    if (mask & EventFlags::command) label += "\u2318";
    std::string key = item.keyEquivalent();
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return label + key;
}

// A template image in one colour: its alpha, painted.
Image tinted(const Image& image, Color color) {
    Image out = image;
    // The bound i + 3 keeps the loop from touching a last pixel with fewer than four bytes.
    for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        // The source colour is ignored and the result is premultiplied by alpha. With a source
        // alpha of 128 and white at alpha 0.45, a is about 0.226 and all four bytes become 58.
        const double a = out.pixels[i + 3] / 255.0 * color.alpha;
        out.pixels[i] = static_cast<std::uint8_t>(std::lround(color.red * a * 255));
        out.pixels[i + 1] = static_cast<std::uint8_t>(std::lround(color.green * a * 255));
        out.pixels[i + 2] = static_cast<std::uint8_t>(std::lround(color.blue * a * 255));
        out.pixels[i + 3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
    return out;
}

// The bar owns the panel that this view is put into, so a strong pointer back would form a cycle
// and keep both alive. Once the bar is gone, drawing and clicks do nothing.
class MenuBarStripView final : public View {
public:
    explicit MenuBarStripView(std::weak_ptr<SimMenuBar> bar) : bar_(std::move(bar)) {}
    void draw(GraphicsContext& context) override {
        if (auto bar = bar_.lock()) bar->drawBar(context);
    }
    void mouseDown(Point point) override {
        if (auto bar = bar_.lock()) bar->barClicked(point);
    }

private:
    std::weak_ptr<SimMenuBar> bar_;
};

// Both pointers are weak for the same reason as in the strip view. The menu serves as the key by
// which drawMenu and menuClicked find its entry in open_, so a view whose menu has been closed
// draws nothing and ignores clicks.
class MenuPanelView final : public View {
public:
    MenuPanelView(std::weak_ptr<SimMenuBar> bar, std::weak_ptr<Menu> menu) : bar_(std::move(bar)), menu_(std::move(menu)) {}
    void draw(GraphicsContext& context) override {
        auto bar = bar_.lock();
        auto menu = menu_.lock();
        if (bar && menu) bar->drawMenu(context, *menu);
    }
    void mouseDown(Point point) override {
        auto bar = bar_.lock();
        auto menu = menu_.lock();
        if (bar && menu) bar->menuClicked(*menu, point);
    }

private:
    std::weak_ptr<SimMenuBar> bar_;
    std::weak_ptr<Menu> menu_;
};

}  // namespace

class SimStatusButton final : public StatusBarButton {
public:
    SimStatusButton(std::weak_ptr<SimMenuBar> bar, const SimStatusItem* item) : bar_(std::move(bar)), item_(item) {}
    std::optional<Rect> windowFrame() const override;
    std::optional<Screen> windowScreen() const override {
        auto bar = bar_.lock();
        return bar ? bar->mainScreen() : std::nullopt;
    }

private:
    std::weak_ptr<SimMenuBar> bar_;
    // Points to the item that contains this button as a member, so it is valid for the button's
    // whole life.
    const SimStatusItem* item_;
};

// The button is given this item's address at construction, so an item must stay where it was made;
// a copy's button would still point to the old item. statusItem creates it on the heap for that
// reason of identity: slots are matched by address.
class SimStatusItem final : public StatusItem {
public:
    explicit SimStatusItem(std::weak_ptr<SimMenuBar> bar) : button_(std::move(bar), this) {}
    StatusBarButton* button() override { return &button_; }
    const SimStatusButton& simButton() const { return button_; }

private:
    SimStatusButton button_;
};

std::optional<Rect> SimStatusButton::windowFrame() const {
    auto bar = bar_.lock();
    return bar ? bar->slotFrame(*item_) : std::nullopt;
}

SimMenuBar::SimMenuBar(std::weak_ptr<World> world) : world_(std::move(world)) {}

SimMenuBar::~SimMenuBar() = default;

// The bar keeps just a weak pointer, so the caller's pointer is what holds the item in the bar:
// once it is dropped, layoutSlots skips the item and the next refreshBar removes the entry. The
// bar itself must be owned by a shared_ptr, or weak_from_this gives an empty pointer.
std::shared_ptr<StatusItem> SimMenuBar::statusItem(double length) {
    auto item = std::make_shared<SimStatusItem>(weak_from_this());
    item->setLength(length);
    std::weak_ptr<SimMenuBar> weak = weak_from_this();
    // The item may outlive the bar, and a strong capture would let an item keep the bar alive,
    // hence the weak one.
    item->button()->onChange = [weak] {
        if (auto self = weak.lock()) self->refreshBar();
    };
    items_.push_back(item);
    refreshBar();
    return item;
}

void SimMenuBar::setMainMenu(std::shared_ptr<Menu> menu) {
    mainMenu_ = std::move(menu);
    refreshBar();
}

void SimMenuBar::setMainMenuVisible(bool visible) {
    mainMenuVisible_ = visible;
    refreshBar();
}

std::vector<std::shared_ptr<Menu>> SimMenuBar::openMenus() const {
    std::vector<std::shared_ptr<Menu>> menus;
    for (const auto& m : open_) menus.push_back(m.menu);
    return menus;
}

void SimMenuBar::cancelTracking() { closeFrom(0); }

// Gives nothing once the world is gone or while it has no screens; the layout, refresh and frame
// methods rely on this check and then do nothing or return empty.
std::optional<Screen> SimMenuBar::mainScreen() const {
    auto world = world_.lock();
    if (!world) return std::nullopt;
    auto screens = world->windowServer().screens();
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

bool SimMenuBar::dark() const {
    auto world = world_.lock();
    return world && world->windowServer().appearanceSettings().dark;
}

// Status items come first in the result, then the titles. On a screen 1440 wide the right edge
// starts at 1430: an item of length 0 with an image 18 wide takes 28 and sits at x = 1402, and a
// next one of length 30 sits at 1372. Nothing stops titles and items from overlapping on a narrow
// screen; barClicked then takes the status item, as the earlier slot.
std::vector<SimMenuBar::Slot> SimMenuBar::layoutSlots() const {
    std::vector<Slot> slots;
    auto screen = mainScreen();
    if (!screen) return slots;
    double right = screen->frame.size.width - barRightMargin;
    for (const auto& weak : items_) {
        auto item = weak.lock();
        if (!item) continue;
        const auto& image = item->simButton().image();
        // A length of zero or less means a width fitted to the image, with 5 points on either
        // side, or 22 without an image.
        double width = item->length() > 0 ? item->length() : image ? image->size().width + 10 : 22;
        right -= width;
        slots.push_back({Rect::make(right, 0, width, height), item, nullptr});
    }
    if (mainMenuVisible_ && mainMenu_) {
        double left = barLeftMargin;
        bool first = true;
        for (const auto& title : mainMenu_->items()) {
            // A title without a submenu gets no slot and does not use up first, so the bold
            // application title is the first one that can open.
            if (!title->hasSubmenu()) continue;
            // The 18 is 9 points on either side of the text; drawBar starts the text 9 points in,
            // and must use the same font and first flag for it to fit.
            const double width = textWidth(shownTitle(*title, first), barFont(first)) + 18;
            slots.push_back({Rect::make(left, 0, width, height), nullptr, title});
            left += width;
            first = false;
        }
    }
    return slots;
}

std::vector<SimMenuBar::StatusItemSlot> SimMenuBar::statusItemSlots() const {
    std::vector<StatusItemSlot> out;
    auto screen = mainScreen();
    if (!screen) return out;
    for (const auto& slot : layoutSlots()) {
        if (!slot.item) continue;
        const auto& image = slot.item->simButton().image();
        // Turns bar coordinates into screen coordinates. On a screen whose top is at 900 and with
        // a bar 25 high, the slot's lower edge is at 875. An item without an image is listed with
        // an empty description.
        out.push_back({image ? image->accessibilityDescription : std::string(),
                       Rect::make(screen->frame.minX() + slot.frame.minX(), screen->frame.maxY() - height, slot.frame.size.width, height)});
    }
    return out;
}

bool SimMenuBar::isMenuBarPanel(const Panel& panel) const {
    if (bar_.get() == &panel) return true;
    return std::any_of(open_.begin(), open_.end(), [&](const OpenMenu& m) { return m.panel.get() == &panel; });
}

std::optional<Rect> SimMenuBar::slotFrame(const SimStatusItem& item) const {
    auto screen = mainScreen();
    if (!screen) return std::nullopt;
    for (const auto& slot : layoutSlots()) {
        if (slot.item.get() == &item)
            return Rect::make(screen->frame.minX() + slot.frame.minX(), screen->frame.maxY() - height, slot.frame.size.width, height);
    }
    return std::nullopt;
}

// Brings the panel in line with the items, the main menu and the screen. The panel is made when
// there is first something to show and afterwards just hidden, so it is reused. Without a world or
// a screen it is left as it was.
void SimMenuBar::refreshBar() {
    std::erase_if(items_, [](const auto& w) { return w.expired(); });
    auto world = world_.lock();
    auto screen = mainScreen();
    if (!world || !screen) return;
    const bool shown = !items_.empty() || (mainMenuVisible_ && mainMenu_);
    if (!bar_) {
        if (!shown) return;
        bar_ = world->windowServer().makePanel(nullptr);
        bar_->setLevel(WindowLevel::statusBar - 1);
        bar_->setTitle("Menubar");
        bar_->setHasShadow(false);
        bar_->setContentView(std::make_shared<MenuBarStripView>(weak_from_this()));
    }
    if (!shown) {
        bar_->orderOut();
        return;
    }
    const Rect frame = Rect::make(screen->frame.minX(), screen->frame.maxY() - height, screen->frame.size.width, height);
    // The content view lives in the panel's own coordinates, so its origin stays at zero while the
    // panel's follows the screen.
    if (auto content = bar_->contentView()) content->setFrame(Rect{{0, 0}, frame.size});
    bar_->setFrame(frame, true);
    // A bar already on screen is not ordered front again, so a refresh leaves the stacking alone.
    if (!bar_->isVisible()) bar_->orderFront();
}

void SimMenuBar::drawBar(GraphicsContext& g) {
    const bool isDark = dark();
    const Color background = isDark ? Color{0.16, 0.16, 0.17, 1} : Color{0.93, 0.93, 0.94, 1};
    const Color foreground = isDark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    const Size size = g.size();
    g.fillRect(Rect{{0, 0}, size}, background);
    // Owners are compared by address. With no menu open this is null, which matches no slot, since
    // a slot holds either an item or a title.
    const void* openOwner = open_.empty() ? nullptr : open_.front().owner;
    bool first = true;
    for (const auto& slot : layoutSlots()) {
        const void* owner = slot.item ? static_cast<const void*>(slot.item.get()) : static_cast<const void*>(slot.title.get());
        if (owner == openOwner) {
            g.beginPath();
            g.addRoundedRect(Rect::make(slot.frame.minX(), 2, slot.frame.size.width, height - 4), 4);
            g.fillPath(Color{foreground.red, foreground.green, foreground.blue, 0.15});
        }
        if (slot.title) {
            g.drawText(shownTitle(*slot.title, first), barFont(first), foreground, Point{slot.frame.minX() + 9, 17});
            // Cleared by title slots alone, as in layoutSlots; the status slots that come before
            // them must not use it up.
            first = false;
            continue;
        }
        const auto& image = slot.item->simButton().image();
        if (!image || image->bitmap.isEmpty()) continue;
        const Size s = image->size();
        // Centres the image in the slot: 18 by 18 in a slot 28 wide at 1402, in a bar 25 high,
        // lands at 1407, 3.5.
        const Rect destination = Rect::make(slot.frame.minX() + (slot.frame.size.width - s.width) / 2, (height - s.height) / 2,
                                            s.width, s.height);
        g.drawImage(image->isTemplate ? tinted(image->bitmap, foreground) : image->bitmap, destination);
    }
}

// A click on the slot whose menu is open just closes it, one on another slot switches to that
// slot's menu, and one on an empty part of the bar closes whatever is open.
void SimMenuBar::barClicked(Point barPoint) {
    for (const auto& slot : layoutSlots()) {
        if (!insideRect(slot.frame, barPoint)) continue;
        const void* owner = slot.item ? static_cast<const void*>(slot.item.get()) : static_cast<const void*>(slot.title.get());
        // Must be read before closeFrom(0), which empties open_; afterwards a second click on the
        // same slot would open the menu again instead of closing it.
        const bool wasOpen = !open_.empty() && open_.front().owner == owner;
        closeFrom(0);
        if (wasOpen) return;
        auto menu = slot.item ? slot.item->menu() : slot.title->submenu();
        if (!menu) return;
        auto screen = mainScreen();
        if (!screen) return;
        const Rect anchor = Rect::make(screen->frame.minX() + slot.frame.minX(), screen->frame.maxY() - height, slot.frame.size.width, height);
        open(menu, anchor, false, owner);
        return;
    }
    closeFrom(0);
}

// Measures the menu, places it and adds it as the innermost level of open_. The caller closes
// whatever was open at that level beforehand. anchor is in screen coordinates: the bar slot for a
// top-level menu, the parent's row for a submenu.
void SimMenuBar::open(const std::shared_ptr<Menu>& menu, Rect anchor, bool submenu, const void* owner) {
    auto world = world_.lock();
    auto screen = mainScreen();
    if (!world || !screen) return;
    // The delegate brings the menu up to date before anything of it is measured or drawn.
    menu->update();
    OpenMenu entry;
    entry.menu = menu;
    entry.owner = owner;
    const Font font = menuFont();
    double width = menuMinWidth;
    double y = menuPadding;
    // Rows are stacked from the top padding down. An item, a separator and another item start at
    // 5, 27 and 38 and end at 60, which gives a panel 65 high.
    for (const auto& item : menu->items()) {
        const double h = item->isSeparator() ? menuSeparatorHeight : menuRowHeight;
        entry.rows.push_back({item, y, h});
        y += h;
        if (item->isSeparator()) continue;
        entry.showsImages = entry.showsImages || item->showsImage();
        const std::string key = keyEquivalentLabel(*item);
        // A title 80 wide with a key label 30 wide needs 22 + 80 + 20 + 30 + 24 = 176, more than
        // the minimum of 160, so the menu grows to 176.
        double w = menuTextInset + textWidth(item->title(), font) + 20;
        if (!key.empty()) w += textWidth(key, font) + 24;
        if (item->hasSubmenu()) w += 20;
        width = std::max(width, std::ceil(w));
    }
    // One image anywhere in the menu widens it once, and drawMenu moves the text of all rows by
    // the same 20, so the titles stay aligned.
    if (entry.showsImages) width += 20;
    const double h = y + menuPadding;
    Rect frame;
    if (!submenu) {
        // Keeps 4 points free at the right edge: with the screen ending at 1440, a menu 200 wide
        // under a slot at 1402 moves to 1236. The left screen edge is applied last, so it wins
        // when the menu is too wide for both.
        double x = std::min(anchor.minX(), screen->frame.maxX() - width - 4);
        frame = Rect::make(std::max(x, screen->frame.minX()), anchor.minY() - h, width, h);
    } else {
        // A submenu overlaps its parent by 2 points and goes to the left side when the right has
        // no room. Its top lies one padding above the parent's row, so its first row lines up with
        // that row.
        double x = anchor.maxX() - 2;
        if (x + width > screen->frame.maxX()) x = anchor.minX() - width + 2;
        frame = Rect::make(x, anchor.maxY() + menuPadding - h, width, h);
    }
    entry.frame = frame;
    entry.panel = world->windowServer().makePanel(nullptr);
    entry.panel->setLevel(WindowLevel::popUpMenu);
    entry.panel->setTitle(menu->title());
    auto view = std::make_shared<MenuPanelView>(weak_from_this(), menu);
    view->setFrame(Rect{{0, 0}, frame.size});
    entry.panel->setContentView(view);
    // The entry has to be in open_ before the panel is shown, because drawMenu looks the menu up
    // there and draws nothing if it is missing.
    open_.push_back(std::move(entry));
    auto& placed = open_.back();
    placed.panel->setFrame(frame, true);
    placed.panel->orderFront();
    // Redraws the bar so that the slot behind the outermost menu is lit. A submenu leaves the
    // front entry, and so the bar, unchanged.
    if (open_.size() == 1 && bar_) bar_->display();
}

// Closes the given level and those inside it, innermost first; a level past the end does nothing.
// References and pointers to the closed entries of open_ are invalid afterwards. Closing from
// level 0 also redraws the bar, to take away the lit slot.
void SimMenuBar::closeFrom(std::size_t level) {
    const bool root = level == 0 && !open_.empty();
    while (open_.size() > level) {
        open_.back().panel->orderOut();
        open_.pop_back();
    }
    if (root && bar_) bar_->display();
}

void SimMenuBar::redisplay(OpenMenu& menu) { menu.panel->display(); }

// The result points into open_, so it must not be kept across a call that opens or closes a menu.
SimMenuBar::OpenMenu* SimMenuBar::find(const Menu& menu) {
    for (auto& m : open_)
        if (m.menu.get() == &menu) return &m;
    return nullptr;
}

const SimMenuBar::OpenMenu* SimMenuBar::find(const Menu& menu) const {
    for (const auto& m : open_)
        if (m.menu.get() == &menu) return &m;
    return nullptr;
}

// Searches from the innermost level out, because a submenu overlaps its parent by 2 points and
// lies on top there.
std::optional<std::size_t> SimMenuBar::menuAt(Point screen) const {
    for (std::size_t i = open_.size(); i-- > 0;)
        if (insideRect(open_[i].frame, screen)) return i;
    return std::nullopt;
}

// Looks at the height alone; the caller makes sure that the point is within the menu. In a menu
// whose top is at 875, a point at 840 is 35 down, which is row 1 when the rows start at 5, 27 and
// 38. The padding above and below the rows gives -1.
int SimMenuBar::rowAt(const OpenMenu& menu, Point screen) const {
    const double y = menu.frame.maxY() - screen.y;
    for (std::size_t i = 0; i < menu.rows.size(); ++i)
        if (y >= menu.rows[i].y && y < menu.rows[i].y + menu.rows[i].height) return static_cast<int>(i);
    return -1;
}

// Moves the highlight at one level and makes the deeper levels follow it. Row -1, a separator or a
// disabled item clears the highlight and closes the deeper menus.
void SimMenuBar::hover(std::size_t level, int row) {
    if (level >= open_.size()) return;
    const auto item = row >= 0 ? open_[level].rows[static_cast<std::size_t>(row)].item : nullptr;
    const bool selectable = item && !item->isSeparator() && item->isEnabled();
    const int highlighted = selectable ? row : -1;
    // While the pointer stays on the row whose submenu is open, that submenu is neither closed nor
    // built again, so its own state survives.
    const bool submenuOpen = open_.size() > level + 1 && item && open_[level + 1].menu == item->submenu();
    if (!submenuOpen) closeFrom(level + 1);
    if (open_[level].highlighted != highlighted) {
        open_[level].highlighted = highlighted;
        redisplay(open_[level]);
    }
    if (selectable && item->hasSubmenu() && !submenuOpen) {
        const OpenMenu& parent = open_[level];
        const Row& r = parent.rows[static_cast<std::size_t>(row)];
        // Computed before open is called, since adding to open_ may move its entries and leave
        // parent and r dangling.
        const Rect rowFrame = Rect::make(parent.frame.minX(), parent.frame.maxY() - r.y - r.height, parent.frame.size.width, r.height);
        open(item->submenu(), rowFrame, true, item.get());
    }
}

void SimMenuBar::choose(std::size_t level, int row) {
    if (level >= open_.size() || row < 0) return;
    // A copy of the pointer, not a reference: closeFrom(0) destroys the rows, and the item must
    // live on until its action has run.
    const auto item = open_[level].rows[static_cast<std::size_t>(row)].item;
    if (item->isSeparator() || !item->isEnabled()) return;
    if (item->hasSubmenu()) {
        // A click on a row with a submenu opens it as hovering does, and leaves it open if it
        // already is.
        hover(level, row);
        return;
    }
    // The menus close before the action runs, as the system's do.
    closeFrom(0);
    item->performAction();
}

void SimMenuBar::menuClicked(const Menu& menu, Point point) {
    for (std::size_t level = 0; level < open_.size(); ++level) {
        if (open_[level].menu.get() != &menu) continue;
        const Rect f = open_[level].frame;
        // Turns the view's point into a screen point, which rowAt turns back: 35 down in a menu
        // whose top is at 875 becomes 840. The return that follows is needed, as choose may have
        // emptied open_.
        choose(level, rowAt(open_[level], Point{f.minX() + point.x, f.maxY() - point.y}));
        return;
    }
}

bool SimMenuBar::handleWhileTracking(const InputEvent& event) {
    if (open_.empty()) return false;
    switch (event.type) {
        case InputEventType::mouseMoved: {
            // A move outside the menus is taken too, but leaves the highlight and the open
            // submenus as they are.
            if (auto level = menuAt(event.location)) hover(*level, rowAt(open_[*level], event.location));
            return true;
        }
        case InputEventType::leftMouseDown:
        case InputEventType::rightMouseDown: {
            if (auto level = menuAt(event.location)) {
                choose(*level, rowAt(open_[*level], event.location));
                return true;
            }
            auto screen = mainScreen();
            if (screen && bar_ && insideRect(bar_->frame(), event.location)) {
                // The bar stays usable while a menu is open, so a click can switch menus;
                // barClicked expects bar coordinates, hence the flip.
                barClicked(Point{event.location.x - screen->frame.minX(), screen->frame.maxY() - event.location.y});
                return true;
            }
            // A click outside closes the menus and goes no further.
            closeFrom(0);
            return true;
        }
        case InputEventType::keyDown: {
            if (event.keyCode == KeyCode::escape) {
                closeFrom(0);
                return true;
            }
            std::shared_ptr<MenuItem> chosen;
            // Looks through the open menus from the outermost in, and the first enabled match
            // wins. Items in submenus that are not open are not searched. A key that matches
            // nothing is still taken and leaves the menus open.
            for (const auto& m : open_) {
                for (const auto& item : m.menu->items())
                    if (!chosen && item->matchesKeyEquivalent(event) && item->isEnabled()) chosen = item;
            }
            if (chosen) {
                closeFrom(0);
                chosen->performAction();
            }
            return true;
        }
        case InputEventType::keyUp:
            return true;
        default:
            // Other kinds of event are reported as not taken, even while a menu is open.
            return false;
    }
}

// Does not ask whether the main menu is shown, so its key equivalents work while the bar hides it.
bool SimMenuBar::performMainMenuKeyEquivalent(const InputEvent& event) {
    if (!mainMenu_ || event.type != InputEventType::keyDown) return false;
    return mainMenu_->performKeyEquivalent(event);
}

// Uses the rows as laid out when the menu was opened, so an item added to the menu since then is
// not found.
std::optional<Rect> SimMenuBar::frameOfItem(const MenuItem& item) const {
    for (const auto& m : open_) {
        for (const auto& r : m.rows) {
            if (r.item.get() == &item) return Rect::make(m.frame.minX(), m.frame.maxY() - r.y - r.height, m.frame.size.width, r.height);
        }
    }
    return std::nullopt;
}

std::shared_ptr<Panel> SimMenuBar::openMenuPanel(std::size_t level) const {
    return level < open_.size() ? open_[level].panel : nullptr;
}

std::optional<Rect> SimMenuBar::frameOfMainMenuTitle(std::string_view title) const {
    auto screen = mainScreen();
    if (!screen) return std::nullopt;
    bool first = true;
    for (const auto& slot : layoutSlots()) {
        if (!slot.title) continue;
        // Compares the text as shown, so an untitled first menu is found by the application's
        // name. Of two equal titles the leftmost is returned.
        if (shownTitle(*slot.title, first) == title)
            return Rect::make(screen->frame.minX() + slot.frame.minX(), screen->frame.maxY() - height, slot.frame.size.width, height);
        first = false;
    }
    return std::nullopt;
}

std::string SimMenuBar::shownTitle(const MenuItem& title, bool first) const {
    // As the system's bar does: the application menu shows the application's name, whatever it
    // is titled; here only an untitled one, so that a titled first menu keeps its title.
    if (first && title.title().empty()) return applicationName();
    return title.title();
}

std::string SimMenuBar::applicationName() const {
    if (auto world = world_.lock()) {
        // An empty name counts as none and falls through to the bundle, as an empty bundle name
        // does below.
        if (auto self = world->application(World::programProcessIdentifier()); self && self->info().name && !self->info().name->empty())
            return *self->info().name;
    }
    const Bundle& bundle = Bundle::main();
    if (auto name = bundle.infoString("CFBundleName"); name && !name->empty()) return *name;
    // A bundle path ending in Notes.app gives Notes.
    if (bundle.bundlePath().extension() == ".app") return bundle.bundlePath().stem().string();
    return Process::executablePath().filename().string();
}

// Paints from the rows and the highlight stored in open_, not from a new layout, so the picture
// agrees with what rowAt hits. Colours and titles are read at drawing time.
void SimMenuBar::drawMenu(GraphicsContext& g, const Menu& menu) {
    const OpenMenu* open = find(menu);
    if (!open) return;
    const bool isDark = dark();
    const Color background = isDark ? Color{0.2, 0.2, 0.21, 1} : Color{0.97, 0.97, 0.97, 1};
    const Color text = isDark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    const Color disabled = isDark ? Color{1, 1, 1, 0.45} : Color{0, 0, 0, 0.45};
    const Color highlight{0.04, 0.4, 0.9, 1};
    const Size size = g.size();
    g.beginPath();
    g.addRoundedRect(Rect{{0, 0}, size}, 6);
    g.fillPath(background);
    g.setLineWidth(1);
    g.beginPath();
    // Inset by half the line width, so that the 1-point outline falls wholly inside the panel.
    g.addRoundedRect(Rect::make(0.5, 0.5, size.width - 1, size.height - 1), 6);
    g.strokePath(Color{0, 0, 0, 0.2});
    const Font font = menuFont();
    const double textX = menuTextInset + (open->showsImages ? 20 : 0);
    for (std::size_t i = 0; i < open->rows.size(); ++i) {
        const Row& row = open->rows[i];
        const MenuItem& item = *row.item;
        if (item.isSeparator()) {
            // In a separator row 11 high the line covers 5 to 6, the middle point.
            g.fillRect(Rect::make(10, row.y + row.height / 2 - 0.5, size.width - 20, 1), Color{text.red, text.green, text.blue, 0.15});
            continue;
        }
        const bool lit = static_cast<int>(i) == open->highlighted;
        if (lit) {
            g.beginPath();
            g.addRoundedRect(Rect::make(5, row.y, size.width - 10, row.height), 4);
            g.fillPath(highlight);
        }
        // hover highlights just enabled items, so white for a lit row never hides a disabled state
        // at the time of hovering.
        const Color color = lit ? Color{1, 1, 1, 1} : item.isEnabled() ? text : disabled;
        if (item.showsImage()) {
            const auto& image = *item.image();
            // The image covers x from 20 to 36, and the text of a menu with images starts at 42.
            const Rect destination = Rect::make(menuTextInset - 2, row.y + 3, 16, 16);
            g.drawImage(image.isTemplate ? tinted(image.bitmap, color) : image.bitmap, destination);
        }
        const double baseline = row.y + 16;
        g.drawText(item.title(), font, color, Point{textX, baseline});
        const std::string key = keyEquivalentLabel(item);
        if (!key.empty()) g.drawText(key, font, color, Point{size.width - 14 - textWidth(key, font), baseline});
        if (item.hasSubmenu()) {
            g.setLineWidth(1.5);
            g.beginPath();
            g.moveTo({size.width - 17, row.y + 7});
            g.lineTo({size.width - 13, row.y + 11});
            g.lineTo({size.width - 17, row.y + 15});
            g.strokePath(color);
        }
    }
}

}  // namespace platform::sim
