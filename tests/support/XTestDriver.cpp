/*
 * Drives an X display from outside the application under test: it finds windows by title, sends
 * fake keyboard and pointer input through the XTest extension, and reads window pixels back. The
 * calls share one connection held by Impl. Callers check connected() first, since the other
 * methods use the display without testing it, then find a window, focus it for typing or click in
 * it, and capture the result. Input calls end in XSync, so the server has processed the requests
 * when they return.
 */
#include "tests/support/XTestDriver.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <vector>

namespace testsupport {

// Owns the connection; a null display means there is none to use or close.
struct XTestDriver::Impl {
    Display* display = nullptr;

    ~Impl() {
        if (display) XCloseDisplay(display);
    }

    // XTest's last argument is a delay in milliseconds. CurrentTime is 0, so the event is sent
    // without one.
    void key(KeyCode code, bool down) { XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime); }

    // For "A" the key's first level gives "a" and its second "A", so Shift is held around the
    // press; for "a" it is not. Returns false when no key carries the symbol.
    bool tap(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) return false;
        // The symbol on the key's second level needs Shift.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym && XkbKeycodeToKeysym(display, code, 0, 1) == sym;
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        if (shifted) key(shift, true);
        key(code, true);
        key(code, false);
        if (shifted) key(shift, false);
        // Waits until the server has handled the requests; False keeps events already queued.
        XSync(display, False);
        return true;
    }

    // Gives the raw bytes of the window's name without converting their encoding, or an empty
    // string when it has none.
    std::string title(Window window) {
        std::string out;
        XTextProperty property;
        if (XGetWMName(display, window, &property) && property.value) {
            out.assign(reinterpret_cast<const char*>(property.value), property.nitems);
            XFree(property.value);
        }
        return out;
    }
};

XTestDriver::XTestDriver(const std::string& displayName) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(displayName.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTest the connection is dropped at once, so connected() answers for both the server
    // and the extension.
    if (impl_->display && !XTestQueryExtension(impl_->display, &event, &error, &major, &minor)) {
        XCloseDisplay(impl_->display);
        impl_->display = nullptr;
    }
}

XTestDriver::~XTestDriver() = default;

bool XTestDriver::connected() const { return impl_->display != nullptr; }

// Looks at direct children of the root, so a window placed inside a window manager's frame is not
// found by its own title. XQueryTree lists them from the bottom of the stack up, so the lowest of
// several matches wins.
std::optional<unsigned long> XTestDriver::findWindow(std::string_view title) {
    Display* d = impl_->display;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable &&
            impl_->title(children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// The window must be viewable, or the server answers XSetInputFocus with an error. The pointer
// moves to (5, 5) inside it, which also suits focus that follows the pointer.
void XTestDriver::focus(unsigned long window) {
    XSetInputFocus(impl_->display, window, RevertToParent, CurrentTime);
    XWarpPointer(impl_->display, None, window, 0, 0, 0, 0, 5, 5);
    XSync(impl_->display, False);
}

// The whole text is checked before the first key goes out, so text with an unsupported character
// returns false with nothing typed. Tabs, newlines and non-ASCII bytes are refused.
bool XTestDriver::type(std::string_view text) {
    std::vector<KeySym> symbols;
    for (const char c : text) {
        // Printable ASCII characters are their own keysyms.
        if (c < 0x20 || c > 0x7e) return false;
        const KeySym sym = c == ' ' ? XK_space : static_cast<KeySym>(c);
        if (XKeysymToKeycode(impl_->display, sym) == 0) return false;
        symbols.push_back(sym);
    }
    for (const KeySym sym : symbols) impl_->tap(sym);
    return true;
}

bool XTestDriver::pressKey(std::string_view keysymName) {
    // Takes X keysym names such as "Return". The copy supplies the terminating null that a
    // string_view need not have.
    const KeySym sym = XStringToKeysym(std::string(keysymName).c_str());
    return sym != NoSymbol && impl_->tap(sym);
}

void XTestDriver::click(unsigned long window, int x, int y) {
    Display* d = impl_->display;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // x and y are relative to the window, but the fake motion takes root coordinates.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    // Button events land wherever the pointer is, so the motion has to come first.
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

std::optional<platform::Image> XTestDriver::capture(unsigned long window) {
    Display* d = impl_->display;
    XWindowAttributes attributes;
    // XGetImage on a window that is not viewable is a server error, so that case returns early.
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // Counts the zero bits below a colour mask: 0x00FF00 gives 8. The test for a zero mask keeps
    // the loop from running forever.
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return shift;
    };
    const int red = shiftOf(image->red_mask), green = shiftOf(image->green_mask), blue = shiftOf(image->blue_mask);
    platform::Image out = platform::Image::filled(image->width, image->height, platform::Color{0, 0, 0, 1});
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            auto* px = out.pixel(x, y);
            // With a red mask of 0xFF0000 and a shift of 16, the pixel 0x336699 gives 0x33 for
            // red.
            px[0] = static_cast<std::uint8_t>((p & image->red_mask) >> red);
            px[1] = static_cast<std::uint8_t>((p & image->green_mask) >> green);
            px[2] = static_cast<std::uint8_t>((p & image->blue_mask) >> blue);
            // The masks describe colour alone, so the picture is made opaque.
            px[3] = 255;
        }
    // Frees the pixel data along with the structure, so it must follow the last XGetPixel.
    XDestroyImage(image);
    return out;
}

}  // namespace testsupport
