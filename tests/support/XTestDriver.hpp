#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Image.hpp"

namespace testsupport {

// The user's hands and eyes at an X display, for tests of a program that shows a window there:
// keys and clicks through the XTest extension, as the keyboard and pointer would give them, and
// the pixels a window shows. Window pixel coordinates have their origin at the top left.
class XTestDriver {
public:
    // Connects to the display named ":N"; `connected()` says whether it could.
    explicit XTestDriver(const std::string& displayName);
    ~XTestDriver();
    XTestDriver(const XTestDriver&) = delete;
    XTestDriver& operator=(const XTestDriver&) = delete;

    bool connected() const;

    // A mapped top-level window with this title (WM_NAME, UTF-8), if one shows now.
    std::optional<unsigned long> findWindow(std::string_view title);
    // Gives the window the keyboard focus and puts the pointer into it.
    void focus(unsigned long window);
    // Types printable ASCII key by key, with Shift where the keyboard layout needs it; false for a
    // character the layout has no key for (nothing is typed then).
    bool type(std::string_view text);
    // Presses and releases one key named by its keysym name ("Tab", "Escape", "Return").
    bool pressKey(std::string_view keysymName);
    // A left click at a pixel of the window.
    void click(unsigned long window, int x, int y);
    // What the window shows now, as straight RGBA pixels (scale 1).
    std::optional<platform::Image> capture(unsigned long window);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
