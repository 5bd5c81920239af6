#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace platform {

// Style masks of titled windows, with the platform's values.
namespace WindowStyleMask {
inline constexpr std::uint32_t borderless = 0;
inline constexpr std::uint32_t titled = 1;
inline constexpr std::uint32_t closable = 2;
inline constexpr std::uint32_t miniaturizable = 4;
inline constexpr std::uint32_t resizable = 8;
inline constexpr std::uint32_t fullSizeContentView = 1u << 15;
}  // namespace WindowStyleMask

// Collection behaviours (spaces and full screen), with the platform's values.
namespace WindowCollectionBehavior {
inline constexpr std::uint32_t canJoinAllSpaces = 1;
inline constexpr std::uint32_t moveToActiveSpace = 2;
inline constexpr std::uint32_t fullScreenAuxiliary = 0x100;
inline constexpr std::uint32_t fullScreenNone = 0x200;
}  // namespace WindowCollectionBehavior

// The application's activation notifications, posted on the default notification centre.
namespace ApplicationNotification {
inline constexpr const char* didBecomeActive = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* didResignActive = "NSApplicationDidResignActiveNotification";
}  // namespace ApplicationNotification

enum class WindowButton { close, miniaturize, zoom };

class Window;

// What a window asks of its owner.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // The close button and performClose ask first; false keeps the window.
    virtual bool windowShouldClose(Window& window) { return true; }
    virtual void windowDidBecomeKey(Window& window) {}
    virtual void windowWillClose(Window& window) {}
};

// A titled window of this process on a panel of the window server: a style mask, a title bar whose
// standard buttons (close, minimise, zoom) are drawn over the content and can be hidden or
// disabled, full-size content under a transparent title bar, dragging by the background, levels,
// collection behaviours and placement on the main screen's visible frame. It takes the keyboard
// as the key window: key equivalents (Command held) go to performKeyEquivalent first, Tab moves the
// focus through the controls, other keys go to the first responder. Main thread only.
class Window : public std::enable_shared_from_this<Window> {
public:
    // The height of the standard title bar; its buttons are 12 points wide, 20 apart.
    static constexpr double titleBarHeight = 28;

    // A hidden window with its content rectangle at the given place on the screen.
    static std::shared_ptr<Window> make(WindowServer& server, std::shared_ptr<TaskRunner> runner, Rect contentRect,
                                        std::uint32_t styleMask);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Panel& panel() const { return *panel_; }
    const std::shared_ptr<Panel>& sharedPanel() const { return panel_; }
    std::uint32_t styleMask() const { return styleMask_; }
    bool hasStyle(std::uint32_t mask) const { return (styleMask_ & mask) == mask; }

    void setTitle(std::string title);
    std::string title() const;
    void setTitleHidden(bool hidden);
    bool isTitleHidden() const { return titleHidden_; }
    void setTitlebarAppearsTransparent(bool transparent);
    bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
    void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    void setBackgroundColor(Color color);
    void setOpaque(bool opaque);
    void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }

    // The standard buttons: a button exists when the style mask has it (zoom: titled); a hidden
    // one is not drawn and takes no clicks, a disabled one is drawn grey and takes none either.
    bool hasButton(WindowButton button) const;
    void setButtonHidden(WindowButton button, bool hidden);
    void setButtonEnabled(WindowButton button, bool enabled);
    bool isButtonShown(WindowButton button) const;
    bool isButtonEnabled(WindowButton button) const;
    // Where a button is drawn, in window coordinates (top left, y down).
    static Rect buttonFrame(WindowButton button);

    void setLevel(int level);
    int level() const;
    void setCollectionBehavior(std::uint32_t behavior);
    std::uint32_t collectionBehavior() const;
    // Full screen is refused for windows without a resizable mask or with fullScreenNone.
    bool canEnterFullScreen() const;

    // Frame in screen coordinates (origin bottom left, y up). With a full-size content view the
    // content fills the frame; otherwise the title bar sits above it.
    Rect frame() const;
    void setFrame(Rect frame, bool display = true);
    void setFrameOrigin(Point origin);
    Size contentSize() const;
    // Keeps the bottom-left origin, as the platform does.
    void setContentSize(Size size);
    // The visible frame of the main screen (the first); absent without screens.
    std::optional<Rect> mainScreenVisibleFrame() const;
    // Horizontally centred on the main screen's visible frame and somewhat above its middle (a
    // third of the free height above, two thirds below); nothing without screens.
    void center();

    // The content view fills the content area; the title-bar buttons are drawn over it.
    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<View> contentView() const { return content_; }

    std::weak_ptr<WindowDelegate> delegate;
    // Key equivalents nobody in the window took (the main menu's turn).
    std::function<bool(const InputEvent&)> onUnhandledKeyEquivalent;
    // Replaces the plain key handling after key equivalents (Tab focus and the first responder),
    // for windows with their own focus rules.
    std::function<bool(const InputEvent&)> keyHandler;
    // Replaces the plain click handling of the content (title-bar buttons come first).
    std::function<void(Point)> contentClickHandler;

    void orderFront();
    void makeKeyAndOrderFront();
    void orderOut();
    bool isVisible() const;
    bool isKey() const;
    // Closes at once: orders out, tells the delegate windowWillClose; no question asked.
    void close();
    // As a click on the close button: asks windowShouldClose, then closes when it agrees.
    void performClose();
    void performZoom();
    void performMiniaturize();
    bool isMiniaturized() const { return miniaturized_; }
    int zoomCount() const { return zooms_; }

    // The first responder: only a view of this window that accepts it.
    bool makeFirstResponder(std::shared_ptr<View> view);
    std::shared_ptr<View> firstResponder() const;

    // Key events reaching the window while it is key (the window server's route).
    bool sendEvent(const InputEvent& event);
    // The window's own key equivalents first; the base offers them to the first responder and
    // its superviews. True when taken.
    virtual bool performKeyEquivalent(const InputEvent& event);
    // Mouse input in window coordinates (top left, y down), as the window server delivers it.
    void mouseClick(Point point);
    void mouseDrag(Point from, Point to);
    // The pointer over the window (none: it left): the hover-tracking views under it hear it, and
    // a view with a tooltip shows it in a tooltip panel once the pointer rested for the delay.
    void mouseMoved(std::optional<Point> point);
    static constexpr double toolTipDelay = 1.0;
    // The tooltip panel while it shows (null otherwise).
    std::shared_ptr<Panel> toolTipPanel() const;

    // Use make() or makeWindowOf(): a window is usable once it is installed on its panel.
    Window(std::shared_ptr<Panel> panel, std::uint32_t styleMask);

private:
    class Frame;
    class TitleBarButtons;
    void install();
    void moveFocus(bool backwards);
    void hideToolTip();
    void showToolTip();
    std::optional<WindowButton> buttonAt(Point point) const;

    std::shared_ptr<Panel> panel_;
    std::uint32_t styleMask_;
    bool titleHidden_ = false;
    bool titlebarTransparent_ = false;
    bool movableByBackground_ = false;
    bool releasedWhenClosed_ = true;
    bool miniaturized_ = false;
    int zooms_ = 0;
    struct ButtonState {
        bool hidden = false;
        bool enabled = true;
    };
    ButtonState buttons_[3];
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<View> content_;
    std::shared_ptr<TitleBarButtons> buttonsView_;
    std::weak_ptr<WindowServer> server_;
    WindowServer* serverRef_ = nullptr;
    std::shared_ptr<TaskRunner> runner_;
    // The tooltip: the view it belongs to, where the pointer rests, the pending show, the panel.
    std::weak_ptr<View> toolTipView_;
    Point toolTipPoint_;
    TaskHandle toolTipTask_;
    std::shared_ptr<Panel> toolTipPanel_;

    friend std::shared_ptr<Window> makeWindow(WindowServer&, std::shared_ptr<TaskRunner>, Rect, std::uint32_t,
                                              std::function<std::shared_ptr<Window>(std::shared_ptr<Panel>, std::uint32_t)>);
};

// Makes a window of a subclass (one that overrides performKeyEquivalent): `construct` builds it on
// the panel made for it.
std::shared_ptr<Window> makeWindow(WindowServer& server, std::shared_ptr<TaskRunner> runner, Rect contentRect,
                                   std::uint32_t styleMask,
                                   std::function<std::shared_ptr<Window>(std::shared_ptr<Panel>, std::uint32_t)> construct);

template <class W>
std::shared_ptr<W> makeWindowOf(WindowServer& server, std::shared_ptr<TaskRunner> runner, Rect contentRect,
                                std::uint32_t styleMask) {
    return std::static_pointer_cast<W>(makeWindow(server, std::move(runner), contentRect, styleMask,
                                                  [](std::shared_ptr<Panel> panel, std::uint32_t mask) {
                                                      return std::shared_ptr<Window>(new W(std::move(panel), mask));
                                                  }));
}

}  // namespace platform
