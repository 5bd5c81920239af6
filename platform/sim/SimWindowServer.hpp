#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/Appearance.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/sim/World.hpp"

namespace platform {
class GraphicsContext;
}

namespace platform::sim {

// The window server of the simulated world. The applications' windows come from the world (their
// frames from "AXPosition"/"AXSize", their titles from "AXTitle"); what they show is drawn from
// their element trees: text fields and areas with their text and, in the frontmost application's
// focused field, a caret; static texts; buttons with their titles. Text is drawn by default on the
// same grid the simulated elements report bounds on (7 pt per UTF-16 unit, 16 pt lines, starting at
// the element's position), so pixels and accessibility bounds agree; an element given a text style
// draws in that font instead, wrapped at its width.
//
// Order: a window appears in front of the others when it is added, and the windows of an
// application come to the front when it becomes frontmost; panels come to the front of their level
// when ordered front. The list is sorted by layer (level), then by that order.
class SimWindowServer final : public WindowServer, public PanelHost, public std::enable_shared_from_this<SimWindowServer> {
public:
    explicit SimWindowServer(std::weak_ptr<World> world);
    ~SimWindowServer() override;

    // --- the simulated desktop's settings (tests and the running app) ---

    // Default: one 1440 × 900 pt screen at scale 2 with a 25 pt menu bar.
    void setScreens(std::vector<Screen> screens);
    void setScreenCaptureAllowed(bool allowed);
    int screenCaptureRequests() const;
    void setAppearance(AppearanceSettings settings);
    AppearanceSettings appearanceSettings() const;
    // This process as the window list names it.
    void setCurrentProcess(std::int32_t pid, std::string name);
    std::string currentProcessName() const;
    // The runner of this process's windows (the main thread's), from the first panel made with one.
    std::shared_ptr<TaskRunner> panelRunner();

    void setWindowLayer(std::uint32_t window, int layer);
    void setWindowAlpha(std::uint32_t window, double alpha);
    void setWindowSharing(std::uint32_t window, WindowSharingType sharing);
    void setWindowOnScreen(std::uint32_t window, bool onScreen);
    void setWindowBackground(std::uint32_t window, Color color);
    // Brings an application window (or a panel) to the front of its layer.
    void orderWindowFront(std::uint32_t window);

    // Draws an element's text in this font and colour (wrapped at the element's width).
    void setTextStyle(const SimElementPtr& element, Font font, std::optional<Color> color = std::nullopt);
    // The caret of the focused field is drawn while this is on (a blinking caret's two phases).
    void setCaretVisible(bool visible);
    // With a clock the caret blinks on it: shown for 0.5 s, hidden for 0.5 s, from the moment this
    // is called (and only while setCaretVisible allows it), so captures 0.5 s apart differ. Null
    // (the default) holds it steady.
    void setCaretBlinkClock(std::shared_ptr<const Clock> clock);
    void setDesktopColor(Color color);

    // This process's key panel: while there is one, key events go to it (its local monitors, then
    // its first responder) instead of the frontmost application's field.
    std::shared_ptr<Panel> keyPanel() override;

    // Another application became frontmost: this process's key window resigns unless it is a
    // non-activating panel (which takes keys while others stay in front).
    void programResignedActive();

    // This process's panel of that number (null: none).
    std::shared_ptr<Panel> panelNumbered(std::uint32_t number);
    // The user's mouse on this process's windows (SimWindowServer+TitledWindows.cpp), at points in
    // the accessibility space: a click goes to the topmost on-screen window under it that takes
    // mouse events, which becomes key when it can; a drag presses there and moves to `to`. False
    // when no panel of this process is under the point.
    bool click(Point point);
    bool drag(Point from, Point to);
    // A scroll at a point of the accessibility space: to the view under it in the topmost window
    // of this process there. False when nothing scrolled.
    bool scroll(Point point, const InputEvent& event);
    // This process's panels on the screen, front to back.
    std::vector<std::shared_ptr<Panel>> visiblePanels();
    // The panel of this process under a point (topmost), if any.
    std::shared_ptr<Panel> panelAt(Point point);
    // The user's pointer at a point of the accessibility space: the panel of this process under it
    // hears it (in window coordinates), and the one it left hears that it left.
    void pointerMoved(Point point);

    // The pictures of one window at a scale, as the window server holds them.
    std::optional<Image> windowImage(std::uint32_t window, double scale);
    // What the display itself shows at `scale`: every on-screen window, those that keep out of
    // captures too, whatever the capture permission says.
    std::optional<Image> displayImage(double scale);

    // --- WindowServer ---
    std::vector<Screen> screens() override;
    std::optional<std::vector<WindowInfo>> windowList(std::uint32_t options, std::uint32_t relativeToWindow) override;
    std::optional<Image> createImage(Rect screenBounds, std::uint32_t listOption, std::uint32_t window, std::uint32_t imageOption) override;
    bool createImageInto(Rect screenBounds, std::uint32_t listOption, std::uint32_t window, std::uint32_t imageOption,
                         Image& into) override;
    std::optional<Image> createImage(Rect screenBounds, const std::vector<std::uint32_t>& windows, std::uint32_t imageOption) override;
    bool preflightScreenCaptureAccess() override;
    bool requestScreenCaptureAccess() override;
    std::shared_ptr<Panel> makePanel(std::shared_ptr<TaskRunner> runner) override;
    std::optional<std::uint32_t> windowNumberAt(Point point) override;
    std::int32_t currentProcessIdentifier() override;

    // --- PanelHost ---
    void panelOrderedFront(Panel& panel) override;
    void panelOrderedOut(Panel& panel) override;
    void panelBecameKey(Panel& panel) override;
    void panelResignedKey(Panel& panel) override;

private:
    struct Entry {
        WindowInfo info;
        SimElementPtr element;          // an application's window
        std::shared_ptr<Panel> panel;   // or a panel of this process
        bool ignoresMouse = false;
    };
    struct WindowSettings {
        std::optional<int> layer;
        double alpha = 1;
        WindowSharingType sharing = WindowSharingType::readOnly;
        bool onScreen = true;
        std::optional<Color> background;
    };
    struct TextStyle {
        Font font;
        std::optional<Color> color;
    };

    // Every window, front to back (on-screen or not).
    std::vector<Entry> snapshot();
    std::vector<Entry> select(const std::vector<Entry>& all, std::uint32_t options, std::uint32_t relative, bool& known);
    double captureScale(Rect rect, std::uint32_t imageOption);
    std::optional<Image> compose(Rect rect, const std::vector<Entry>& backToFront, std::uint32_t imageOption, bool desktop,
                                 std::optional<double> atScale = std::nullopt, bool everyWindow = false);
    // What compose draws, in a context still open.
    std::unique_ptr<GraphicsContext> draw(Rect rect, const std::vector<Entry>& backToFront, std::uint32_t imageOption, bool desktop,
                                          std::optional<double> atScale, bool everyWindow);
    // The windows a capture by list option shows, back to front, and whether the desktop is drawn
    // beneath them; absent for a capture that answers nothing.
    std::optional<std::vector<Entry>> captured(Rect rect, std::uint32_t listOption, std::uint32_t window, bool& desktop);
    // `region`, when given, is all of the screen that is wanted (a capture's rectangle): what cannot
    // reach into it is not drawn.
    void drawEntry(GraphicsContext& context, const Entry& entry, std::optional<Rect> region = std::nullopt);
    void drawWindow(GraphicsContext& context, const SimElementPtr& window, Rect frame, std::optional<Color> background,
                    std::optional<Rect> region = std::nullopt);
    void drawElement(GraphicsContext& context, const SimElementPtr& element, const SimElementPtr& focused, bool dark,
                     std::optional<Rect> region = std::nullopt);
    std::optional<TextStyle> styleOf(const SimElementPtr& element);

    std::weak_ptr<World> world_;
    mutable std::mutex mutex_;
    std::vector<Screen> screens_;
    bool captureAllowed_ = true;
    int captureRequests_ = 0;
    AppearanceSettings appearance_;
    std::int32_t selfPID_;
    std::string selfName_ = "Marlow";
    std::vector<std::uint32_t> order_;  // front first
    std::optional<std::int32_t> lastFrontmost_;
    std::map<std::uint32_t, WindowSettings> settings_;
    std::vector<std::weak_ptr<Panel>> panels_;
    std::weak_ptr<Panel> keyPanel_;
    std::weak_ptr<Panel> pointerPanel_;
    std::uint32_t nextPanelNumber_ = 20000;
    std::vector<std::pair<std::weak_ptr<SimElement>, TextStyle>> styles_;
    bool caretVisible_ = true;
    std::shared_ptr<const Clock> blinkClock_;
    MonoTime blinkStart_;
    Color desktopColor_{0.42, 0.47, 0.55, 1};
};

}  // namespace platform::sim
