/*
 * Shows frames in an X11 window and passes its key, pointer and close events to callbacks.
 * Viewer::open() makes the window on the caller's thread, then starts Impl::run(), which is the
 * only user of the X connection until the destructor has joined it. present() leaves a frame in
 * pendingFrame under frameMutex and writes to an eventfd, which ends the poll() that run() sleeps
 * in. paint() takes that frame, packs it for the window's visual with packPixels() and keeps it
 * for repainting after an expose.
 */
#include "platform/linux/X11Viewer.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <clocale>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/X11KeyMap.hpp"

namespace platform::x11 {

namespace {
constexpr auto framePeriod = std::chrono::microseconds(16'667);
}

struct Viewer::Impl {
    Options options;
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;
    XIM inputMethod = nullptr;
    XIC inputContext = nullptr;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0, height = 0;

    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex frameMutex;
    std::optional<Image> pendingFrame;
    std::optional<Image> shownFrame;  // repainted on expose
    std::chrono::steady_clock::time_point lastPaint{};
    std::set<unsigned> keysDown;  // auto-repeat shows as a press of a key already down

    // Xlib objects go before the connection they belong to, and the input context before its input
    // method; closing the display also destroys the window. Handles that connect() did not get to
    // are null and are skipped.
    ~Impl() {
        if (gc) XFreeGC(display, gc);
        if (inputContext) XDestroyIC(inputContext);
        if (inputMethod) XCloseIM(inputMethod);
        if (display) XCloseDisplay(display);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    bool connect() {
        std::setlocale(LC_CTYPE, "");
        XSetLocaleModifiers("");
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        // Rounds to the nearest pixel: 1366 points at a scale of 1.25 give 1707.5, plus 0.5 is
        // 1708. paint() drops frames of another size, so whoever renders them must round the same
        // way.
        width = static_cast<int>(options.screenSize.width * options.scale + 0.5);
        height = static_cast<int>(options.screenSize.height * options.scale + 0.5);
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
        XStoreName(display, window, options.title.c_str());
        // A fixed size: the window shows one screen, pixel for pixel.
        XSizeHints hints{};
        hints.flags = PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display, window, &hints);
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &deleteWindow, 1);
        XSelectInput(display, window,
                     ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         FocusChangeMask | StructureNotifyMask);
        Bool supported = False;
        // A held key then reports press, press, press, release instead of a release before each
        // repeat, which lets keysDown tell a repeat from a new press.
        XkbSetDetectableAutoRepeat(display, True, &supported);
        inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
        if (inputMethod)
            inputContext = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                                     XNFocusWindow, window, nullptr);
        visual = DefaultVisual(display, screen);
        depth = DefaultDepth(display, screen);
        gc = XCreateGC(display, window, 0, nullptr);
        XMapWindow(display, window);
        XFlush(display);
        return true;
    }

    // Turns pixels into points with y upwards: at a scale of 2 on a screen 900 points high, pixel
    // (100, 200) becomes (50, 900 - 100) = (50, 800).
    Point pointOf(int x, int y) const {
        return Point{x / options.scale, options.screenSize.height - y / options.scale};
    }

    void send(InputEvent event) {
        if (options.input) options.input(std::move(event));
    }

    void handleKey(XKeyEvent& key, bool down) {
        std::string characters;
        if (down) {
            char buffer[64];
            KeySym sym = 0;
            Status status = 0;
            int length = inputContext ? Xutf8LookupString(inputContext, &key, buffer, sizeof buffer, &sym, &status)
                                      : XLookupString(&key, buffer, sizeof buffer, &sym, nullptr);
            // The status tells whether the buffer holds text. When the text needs more than 64
            // bytes, the length returned is the size needed, so copying without this test would
            // read past the buffer.
            if (length > 0 && (!inputContext || status == XLookupChars || status == XLookupBoth))
                characters.assign(buffer, static_cast<std::size_t>(length));
        }
        const bool repeat = down && keysDown.contains(key.keycode);
        if (down) {
            keysDown.insert(key.keycode);
        } else {
            keysDown.erase(key.keycode);
        }
        if (auto event = keyEvent(key.keycode, down, key.state, std::move(characters), repeat)) send(std::move(*event));
    }

    void handle(XEvent& event) {
        // The input method sees every event first: dead keys and compose sequences end here.
        if (XFilterEvent(&event, None)) return;
        switch (event.type) {
            case Expose:
                if (event.xexpose.count == 0) paint(true);
                break;
            case KeyPress: handleKey(event.xkey, true); break;
            case KeyRelease: handleKey(event.xkey, false); break;
            case ButtonPress: {
                const auto& b = event.xbutton;
                const Point at = pointOf(b.x, b.y);
                if (b.button == Button1) {
                    send(InputEvent::mouse(InputEventType::leftMouseDown, at));
                } else if (b.button == Button3) {
                    send(InputEvent::mouse(InputEventType::rightMouseDown, at));
                } else if (b.button == Button4 || b.button == Button5) {
                    // X reports a wheel step as a press of button 4 (up) or 5 (down), so each
                    // press becomes one scroll of 1 or -1.
                    InputEvent scroll;
                    scroll.type = InputEventType::scrollWheel;
                    scroll.scrollDeltaY = b.button == Button4 ? 1 : -1;
                    scroll.location = at;
                    send(std::move(scroll));
                }
                break;
            }
            case MotionNotify: {
                const auto& m = event.xmotion;
                const auto type = (m.state & Button1Mask)   ? InputEventType::leftMouseDragged
                                  : (m.state & Button3Mask) ? InputEventType::rightMouseDragged
                                                            : InputEventType::mouseMoved;
                send(InputEvent::mouse(type, pointOf(m.x, m.y)));
                break;
            }
            // Releases made while another window has the focus do not arrive here; a key left in
            // the set would make its next press look like a repeat.
            case FocusOut: keysDown.clear(); break;
            case ClientMessage:
                // Only tells the owner: the window stays until the Viewer is destroyed.
                if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow && options.closed) options.closed();
                break;
            default: break;
        }
    }

    // Paints the newest frame, or the shown one again after an expose.
    void paint(bool again) {
        {
            std::lock_guard lock(frameMutex);
            if (pendingFrame) {
                shownFrame = std::move(pendingFrame);
                // Moving from an optional leaves it engaged, so without this run() would go on
                // finding a frame pending.
                pendingFrame.reset();
            } else if (!again) {
                return;
            }
        }
        // shownFrame is used only on the viewer's thread, so it needs no lock here and present()
        // does not wait for the drawing.
        if (!shownFrame || shownFrame->isEmpty()) return;
        const Image& frame = *shownFrame;
        // Frames come at the window's size; a true-colour visual takes 32-bit pixels.
        if (frame.width != width || frame.height != height || depth < 24 || visual->c_class != TrueColor) return;
        // Xlib frees the buffer with the image.
        auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height * 4));
        if (!data) return;
        XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 32, 0);
        if (!image) {
            std::free(data);
            return;
        }
        packPixels(frame, {visual->red_mask, visual->green_mask, visual->blue_mask}, data, static_cast<std::size_t>(image->bytes_per_line));
        XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XDestroyImage(image);
        XFlush(display);
        lastPaint = std::chrono::steady_clock::now();
    }

    void run() {
        const int xfd = ConnectionNumber(display);
        while (!stop.load()) {
            // Events are drained before poll(), since Xlib may already have read some into its own
            // queue, where the socket no longer shows them.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            bool framePending;
            {
                std::lock_guard lock(frameMutex);
                framePending = pendingFrame.has_value();
            }
            int timeout = -1;
            if (framePending) {
                const auto due = lastPaint + framePeriod;
                const auto now = std::chrono::steady_clock::now();
                if (now >= due) {
                    paint(false);
                    continue;
                }
                // The cast cuts fractions off: 0.4 ms left becomes 0, and the added 1 keeps poll()
                // from spinning until the frame is due.
                timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            ::poll(fds, 2, timeout);
            // One read sets the counter back to 0, however many wakes it holds; left unread, it
            // would make each later poll() return at once.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wakeFd, &count, sizeof count);
            }
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
};

std::unique_ptr<Viewer> Viewer::open(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0 || !impl->connect()) return nullptr;
    auto* raw = impl.get();
    // The raw pointer stays good: moving the unique_ptr does not move the Impl, and ~Viewer joins
    // the thread before freeing it.
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Viewer>(new Viewer(std::move(impl)));
}

void packPixels(const Image& frame, ChannelMasks masks, char* rows, std::size_t bytesPerRow) {
    // Finds the position of the mask's lowest set bit: 0xff0000 gives 16, and an empty mask gives
    // 0.
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return shift;
    };
    const int redShift = shiftOf(masks.red), greenShift = shiftOf(masks.green), blueShift = shiftOf(masks.blue);
    // Premultiplied pixels over black: the colour bytes as they are.
    for (int y = 0; y < frame.height; ++y) {
        // Takes the first three bytes of each 4-byte pixel. With masks 0xff0000, 0xff00 and 0xff,
        // the bytes 0x12, 0x34, 0x56 pack to 0x123456.
        const std::uint8_t* in = frame.pixel(0, y);
        auto* row = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::size_t>(y) * bytesPerRow);
        for (int x = 0; x < frame.width; ++x, in += 4)
            row[x] = (std::uint32_t{in[0]} << redShift) | (std::uint32_t{in[1]} << greenShift) | (std::uint32_t{in[2]} << blueShift);
    }
}

Viewer::Viewer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Viewer::~Viewer() {
    // Set before the wake: a thread woken first could still read false and go back to sleep
    // without a timeout. The callbacks run on the thread joined below, so the viewer must not be
    // destroyed from inside one.
    impl_->stop = true;
    impl_->wake();
    if (impl_->thread.joinable()) impl_->thread.join();
}

unsigned long Viewer::windowID() const { return impl_->window; }

void Viewer::present(Image frame) {
    {
        std::lock_guard lock(impl_->frameMutex);
        impl_->pendingFrame = std::move(frame);
    }
    impl_->wake();
}

}  // namespace platform::x11
