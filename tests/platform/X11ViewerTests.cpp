/*
 * Runs the viewer against a virtual X server and checks what it shows and what it reports. The
 * fixture opens the viewer and then a second connection, `driver`, which plays the user: it sends
 * keys, clicks and a close request, and reads pixels back. The viewer answers through callbacks
 * that fill `received` and `closed` under `mutex`. Nothing orders the two connections, so the
 * tests wait for the window to be viewable first and then poll for each result with `eventually`.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/X11Viewer.hpp"
#include "tests/support/XvfbDisplay.hpp"

using namespace platform;

namespace x11_viewer_tests {

// Waits for a condition on the real clock, up to a deadline (the display runs in another process).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The steady clock never jumps when the system time is set, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// The callbacks hold `this` and touch `mutex`, `received` and `closed`. These are declared before
// `viewer` and so outlive it, and `xvfb`, declared first, is destroyed last.
struct X11Viewer : ::testing::Test {
    testsupport::XvfbDisplay xvfb;
    Display* driver = nullptr;  // the test's own connection, as the user's input would come
    std::mutex mutex;
    std::vector<InputEvent> received;
    bool closed = false;
    std::unique_ptr<x11::Viewer> viewer;

    void SetUp() override {
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        ::setenv("DISPLAY", xvfb.name().c_str(), 1);
        // No display is named in these options, so DISPLAY has to be set before `open` is called.
        x11::Viewer::Options options;
        options.title = "Viewer test";
        options.screenSize = Size{200, 100};
        // At scale 1 a point is as large as a pixel, so the tests can use one set of numbers for
        // frames, pointer positions and event locations.
        options.scale = 1;
        options.input = [this](InputEvent e) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(e));
        };
        options.closed = [this] {
            std::lock_guard lock(mutex);
            closed = true;
        };
        viewer = x11::Viewer::open(options);
        ASSERT_TRUE(viewer);
        driver = XOpenDisplay(xvfb.name().c_str());
        ASSERT_TRUE(driver);
    }
    void TearDown() override {
        // The viewer goes first, while its server still runs and its callbacks still have their
        // targets.
        viewer.reset();
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so `driver` may still be
        // null.
        if (driver) XCloseDisplay(driver);
        ::unsetenv("DISPLAY");
    }

    // The window's pixel as the display has it (red, green, blue).
    std::optional<std::array<int, 3>> pixelAt(int x, int y) {
        // The window must be viewable by now: otherwise the server answers with a BadMatch error,
        // and Xlib's default error handler ends the process.
        XImage* image = XGetImage(driver, viewer->windowID(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so a pixel of
        // 0x0000FF becomes {0, 0, 255}.
        return std::array<int, 3>{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }

    bool viewable() {
        // The call returns zero on failure and `attributes` is then not filled in, so it must be
        // tested before `map_state` is read.
        XWindowAttributes attributes;
        return XGetWindowAttributes(driver, viewer->windowID(), &attributes) && attributes.map_state == IsViewable;
    }

    std::vector<InputEvent> events() {
        // Hands out a copy, so that tests can loop over it without holding the lock while more
        // input comes in.
        std::lock_guard lock(mutex);
        return received;
    }

    void key(KeySym sym, bool down) {
        // XTest presses keys by code, so the symbol is first looked up in the server's keyboard
        // map.
        XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, sym), down ? True : False, CurrentTime);
        // Xlib buffers requests; without the flush the key could stay in this process while the
        // test waits for it.
        XFlush(driver);
    }
};

TEST_F(X11Viewer, ShowsTheLatestFramePixelForPixel) {
    ASSERT_TRUE(eventually([&] { return viewable(); }));
    Image frame = Image::filled(200, 100, Color{1, 0, 0, 1});
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) {
            // Bytes are in red, green, blue, alpha order: the right half, x from 100 to 199, turns
            // blue and the left half stays red.
            auto* p = frame.pixel(x, y);
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    viewer->present(Image::filled(200, 100, Color{0, 1, 0, 1}));  // replaced before or after it shows
    viewer->present(frame);
    // Both samples must be right in the same poll, one on each side of the edge at x = 100. The
    // green frame matches neither, so it cannot pass for the latest one.
    EXPECT_TRUE(eventually([&] {
        auto left = pixelAt(50, 50), right = pixelAt(150, 50);
        return left && right && *left == std::array<int, 3>{255, 0, 0} && *right == std::array<int, 3>{0, 0, 255};
    }));
}

TEST_F(X11Viewer, PassesKeysAndClicksOnAsHardwareInputInScreenPoints) {
    ASSERT_TRUE(eventually([&] { return viewable(); }));
    // Key events go to the window with the focus. X refuses the focus to a window that is not
    // viewable, hence the wait above.
    XSetInputFocus(driver, viewer->windowID(), RevertToParent, CurrentTime);
    XWarpPointer(driver, None, viewer->windowID(), 0, 0, 0, 0, 30, 20);
    // Returns once the server has handled the focus and pointer requests, so the input below
    // starts with both in place.
    XSync(driver, False);
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Shift_L, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
    key(XK_Shift_L, false);
    XTestFakeButtonEvent(driver, 1, True, CurrentTime);
    XTestFakeButtonEvent(driver, 1, False, CurrentTime);
    XFlush(driver);

    // The click was sent after the keys, so waiting for it gives the keys time to arrive as well.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : events())
            if (e.type == InputEventType::leftMouseDown) return true;
        return false;
    }));
    std::vector<InputEvent> downs;
    std::optional<InputEvent> click;
    for (const auto& e : events()) {
        if (e.type == InputEventType::keyDown) downs.push_back(e);
        if (e.type == InputEventType::leftMouseDown) click = e;
    }
    // Guards the indexing below, which reads the first three presses: a, Shift and Tab.
    ASSERT_GE(downs.size(), 3u);
    EXPECT_EQ(downs[0].keyCode, KeyCode::a);
    EXPECT_EQ(downs[0].characters, "a");
    EXPECT_EQ(downs[0].flags, 0u);
    EXPECT_EQ(downs[1].keyCode, 56);  // Shift itself
    EXPECT_EQ(downs[2].keyCode, KeyCode::tab);
    EXPECT_EQ(downs[2].flags, EventFlags::shift);
    ASSERT_TRUE(click);
    // The pointer was put at (30, 20) from the top left corner; with y counted upwards that is x =
    // 30 and y = 100 - 20 = 80.
    EXPECT_DOUBLE_EQ(click->location.x, 30);
    EXPECT_DOUBLE_EQ(click->location.y, 80);  // 100 points high, y up
}

TEST_F(X11Viewer, ClosingTheWindowTellsTheOwner) {
    ASSERT_TRUE(eventually([&] { return viewable(); }));
    // A close button does not destroy the window by itself: by the WM_PROTOCOLS convention the
    // window manager sends this message and leaves the closing to the client.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = viewer->windowID();
    close.xclient.message_type = XInternAtom(driver, "WM_PROTOCOLS", False);
    // Format 32 means that the data is read as longs, so the atom goes into `l[0]`.
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(driver, "WM_DELETE_WINDOW", False));
    // With an empty event mask X delivers the event to the client that created the window, which
    // is the viewer.
    XSendEvent(driver, viewer->windowID(), False, NoEventMask, &close);
    XFlush(driver);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return closed;
    }));
}

TEST(X11ViewerWithoutDisplay, OpensNothing) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because the pointer from `getenv` may not survive the change to the environment
    // below.
    std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    x11::Viewer::Options options;
    options.screenSize = Size{10, 10};
    EXPECT_FALSE(x11::Viewer::open(options));
    if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace x11_viewer_tests
