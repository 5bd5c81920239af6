#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {

class View;
class Panel;

// Window-list options, with the platform's values (callers pass them as the Parts name them).
namespace WindowListOption {
inline constexpr std::uint32_t all = 0;
inline constexpr std::uint32_t onScreenOnly = 1;
inline constexpr std::uint32_t onScreenAboveWindow = 2;
inline constexpr std::uint32_t onScreenBelowWindow = 4;
inline constexpr std::uint32_t includingWindow = 8;
inline constexpr std::uint32_t excludeDesktopElements = 16;
}  // namespace WindowListOption

// Image options of a capture.
namespace WindowImageOption {
inline constexpr std::uint32_t defaultOption = 0;
inline constexpr std::uint32_t boundsIgnoreFraming = 1;
inline constexpr std::uint32_t shouldBeOpaque = 2;
inline constexpr std::uint32_t bestResolution = 8;
inline constexpr std::uint32_t nominalResolution = 16;
}  // namespace WindowImageOption

// Window levels (layers in the window list).
namespace WindowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int statusBar = 25;
inline constexpr int popUpMenu = 101;
inline constexpr int screenSaver = 1000;
inline constexpr int maximum = 2147483631;
// The level of a level key (14 is the maximum window level key).
int forKey(int key);
}  // namespace WindowLevel

// Whether other processes may read a window's pixels.
enum class WindowSharingType { none = 0, readOnly = 1 };

// One entry of the on-screen window list, front to back. Bounds are in the accessibility space
// (points, origin top left of the primary screen, y down).
struct WindowInfo {
    std::uint32_t number = 0;
    std::int32_t ownerPID = 0;
    std::string ownerName;
    std::optional<std::string> name;
    int layer = 0;
    Rect bounds;
    double alpha = 1;
    WindowSharingType sharingState = WindowSharingType::readOnly;
    bool onScreen = true;
    bool operator==(const WindowInfo&) const = default;
};

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };

// The window server: screens, the window list, captures and this process's panels.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    virtual std::vector<Screen> screens() = 0;

    // The window list under the options (front to back), relative to a window for the above,
    // below and including options; absent when the window server does not answer.
    virtual std::optional<std::vector<WindowInfo>> windowList(std::uint32_t options, std::uint32_t relativeToWindow) = 0;

    // The picture of a screen rectangle (accessibility space) composed from the windows the option
    // selects, back to front over the desktop; absent without screen-recording access, for an
    // empty rectangle, or when the relative window is unknown. Best resolution gives scale pixels
    // per point; nominal one per point. Windows that do not share their content are left out.
    virtual std::optional<Image> createImage(Rect screenBounds, std::uint32_t listOption, std::uint32_t window,
                                             std::uint32_t imageOption) = 0;
    // The first form into `into`, whose buffer is reused when it is large enough (a capture taken
    // at every render then does not allocate each time); false where that form answers nothing.
    virtual bool createImageInto(Rect screenBounds, std::uint32_t listOption, std::uint32_t window, std::uint32_t imageOption,
                                 Image& into) {
        auto image = createImage(screenBounds, listOption, window, imageOption);
        if (!image) return false;
        into = std::move(*image);
        return true;
    }
    // The same, composed from exactly the listed windows (in list order, first on top).
    virtual std::optional<Image> createImage(Rect screenBounds, const std::vector<std::uint32_t>& windows,
                                             std::uint32_t imageOption) = 0;

    // Screen-recording access: preflight asks without prompting; request prompts once and answers
    // the current state.
    virtual bool preflightScreenCaptureAccess() = 0;
    virtual bool requestScreenCaptureAccess() = 0;

    // A new panel of this process; its animations run on the runner (and its clock).
    virtual std::shared_ptr<Panel> makePanel(std::shared_ptr<TaskRunner> runner) = 0;
    // This process's key window (the panel that takes the keyboard), if any.
    virtual std::shared_ptr<Panel> keyPanel() { return nullptr; }
    // The topmost on-screen window under a point that takes mouse events.
    virtual std::optional<std::uint32_t> windowNumberAt(Point point) = 0;
    virtual std::int32_t currentProcessIdentifier() = 0;
};

// What a window server does for its panels.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual void panelOrderedFront(Panel& panel) = 0;
    virtual void panelOrderedOut(Panel& panel) = 0;
    virtual void panelBecameKey(Panel& panel) = 0;
    virtual void panelResignedKey(Panel& panel) = 0;
};

// A borderless panel of this process (the overlays): a frame in screen coordinates (bottom-left
// origin), a level, mouse and activation behaviour, an alpha, sharing, and a content view that is
// rendered into the panel's backing image when it displays. Configured on the main thread; the
// window server reads its state and backing image from any thread.
class Panel : public std::enable_shared_from_this<Panel> {
public:
    Panel(std::weak_ptr<PanelHost> host, std::uint32_t number, std::int32_t ownerPID, std::shared_ptr<TaskRunner> runner,
          double backingScale);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    std::uint32_t windowNumber() const { return number_; }
    std::int32_t ownerPID() const { return ownerPID_; }
    // The runner its views belong to (null for panels made without one).
    const std::shared_ptr<TaskRunner>& runner() const { return runner_; }

    // Frame in screen coordinates; `display` renders at once.
    void setFrame(Rect screenFrame, bool display = true);
    Rect frame() const;
    void setLevel(int level);
    int level() const;
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const;
    void setNonActivating(bool nonActivating);
    bool isNonActivating() const;
    void setFloating(bool floating);
    bool isFloating() const;
    void setHidesOnDeactivate(bool hides);
    bool hidesOnDeactivate() const;
    void setOpaque(bool opaque);
    bool isOpaque() const;
    void setHasShadow(bool shadow);
    bool hasShadow() const;
    void setBackgroundColor(Color color);
    void setSharingType(WindowSharingType type);
    WindowSharingType sharingType() const;
    void setTitle(std::string title);
    std::string title() const;
    void setCollectionBehavior(std::uint32_t behavior);
    std::uint32_t collectionBehavior() const;

    // Whether the panel may become the key window (take the keyboard).
    void setCanBecomeKey(bool can);
    bool canBecomeKey() const;
    // Makes it key when it can and is visible.
    bool makeKey();
    void resignKey();
    bool isKey() const;
    std::function<void()> onBecameKey;
    std::function<void()> onResignedKey;

    void setAlphaValue(double alpha);
    double alphaValue() const;
    // Animates the alpha to `target` over `duration` on the panel's runner (frames every 1/60 s on
    // its clock); the completion runs on the runner when it ends. A new animation or a direct
    // setAlphaValue cancels a running one (whose completion then does not run).
    void animateAlpha(double target, Seconds duration, TimingFunction timing, std::function<void()> completion = {});
    bool isAnimating() const;

    // Orders the panel to the front of its level (regardless of the active application: panels
    // never activate this process) or off the screen.
    void orderFront();
    void orderOut();
    bool isVisible() const;

    // Animates the frame to `target` over `duration` (ease in and out, a frame every 1/60 s on the
    // runner's clock), displaying at each step. setFrame or a new animation ends a running one.
    void animateFrame(Rect target, Seconds duration, std::function<void()> completion = {});
    bool isAnimatingFrame() const;

    // The view that receives key events while the panel is key (null: none). A view must accept
    // first responder and be in this panel's content; the current one may refuse to resign.
    bool makeFirstResponder(std::shared_ptr<View> view);
    std::shared_ptr<View> firstResponder() const;
    // Delivers a key event to the first responder and up its superviews; Escape nobody handled
    // becomes the cancel operation. True when someone handled it.
    bool sendKeyEvent(const InputEvent& event);
    std::function<void()> onCancelOperation;
    // The window server's routes into the panel: keys while it is key (its key handler when set,
    // else sendKeyEvent), and clicks and drags in window coordinates (top left, y down; the view
    // under a click gets its press and release when no handler is set).
    std::function<bool(const InputEvent&)> keyEventHandler;
    std::function<void(Point)> clickHandler;
    std::function<void(Point from, Point to)> dragHandler;
    // The pointer over the panel, in window coordinates, or none once it left: entered, moved and
    // exited in one route. Without a handler the hover-tracking views of the content hear it.
    std::function<void(std::optional<Point>)> pointerHandler;
    bool dispatchKeyEvent(const InputEvent& event);
    void dispatchClick(Point windowPoint);
    // A scroll over the panel at a point in window coordinates: the view under it and then its
    // superviews are offered it until one scrolls. True when one did.
    bool dispatchScroll(Point windowPoint, const InputEvent& event);
    void dispatchDrag(Point from, Point to);
    void dispatchPointer(std::optional<Point> windowPoint);

    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<View> contentView() const { return content_; }
    // Renders the content view into the backing image now; displayIfNeeded only when something
    // changed since the last display (set by View::setNeedsDisplay, posted to the runner).
    void display();
    void displayIfNeeded();
    // The last rendered content, sized frame × backing scale.
    std::optional<Image> backingImage() const;
    // How many times any panel of the process has been drawn: a display repaints when it grew.
    static std::uint64_t displaysInProcess();
    std::uint64_t displayCount() const;

private:
    void scheduleDisplay();
    void animationStep(std::uint64_t generation);

    std::weak_ptr<PanelHost> host_;
    const std::uint32_t number_;
    const std::int32_t ownerPID_;
    std::shared_ptr<TaskRunner> runner_;
    const double backingScale_;
    mutable std::mutex mutex_;
    Rect frame_;
    int level_ = WindowLevel::normal;
    bool ignoresMouse_ = false;
    bool nonActivating_ = true;
    bool floating_ = false;
    bool hidesOnDeactivate_ = false;
    bool opaque_ = false;
    bool shadow_ = true;
    Color background_{0, 0, 0, 0};
    WindowSharingType sharing_ = WindowSharingType::readOnly;
    std::string title_;
    std::uint32_t collection_ = 0;
    bool canBecomeKey_ = false;
    bool key_ = false;
    double alpha_ = 1;
    bool visible_ = false;
    std::shared_ptr<View> content_;
    std::optional<Image> backing_;
    std::uint64_t displays_ = 0;
    bool needsDisplay_ = false;
    TaskHandle displayTask_;
    // Alpha animation.
    struct Animation {
        double from = 1, to = 1;
        Seconds duration{0};
        TimingFunction timing = TimingFunction::linear;
        MonoTime start;
        std::function<void()> completion;
    };
    std::optional<Animation> animation_;
    struct FrameAnimation {
        Rect from, to;
        Seconds duration{0};
        MonoTime start;
        std::function<void()> completion;
    };
    std::optional<FrameAnimation> frameAnimation_;
    std::uint64_t frameGeneration_ = 0;
    TaskHandle frameTask_;
    std::weak_ptr<View> firstResponder_;
    void frameStep(std::uint64_t generation);
    void setFrameKeepingAnimation(Rect screenFrame);
    std::uint64_t animationGeneration_ = 0;
    TaskHandle animationTask_;
};

}  // namespace platform
