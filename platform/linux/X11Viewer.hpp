#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/Image.hpp"
#include "platform/desktop/KeyEvents.hpp"

namespace platform::x11 {

// A real X11 window showing the simulated desktop. The X connection lives on a thread of the
// viewer's own: it paints the latest frame handed to it (at most 60 times a second) and passes
// keyboard and pointer input on, touching nothing else. Input locations are in the shown
// screen's points, origin bottom left, y up.
class Viewer {
public:
    struct Options {
        std::string title = "Marlow";
        // The shown screen in points, and the pixels per point of the frames.
        Size screenSize;
        double scale = 1;
        // Called on the viewer's thread: the owner hops to its own runner.
        std::function<void(InputEvent)> input;
        std::function<void()> closed;  // the user closed the window
    };

    // Opens the window on the display named by DISPLAY; nothing without one.
    static std::unique_ptr<Viewer> open(Options options);
    ~Viewer();  // closes the window and joins the thread
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // From any thread: the frame to show next (a newer one replaces it if it is not shown yet), at
    // the window's pixel size (the screen's points times the scale).
    void present(Image frame);

    // The X window's id, for tests that drive it through the display.
    unsigned long windowID() const;

    struct Impl;

private:
    explicit Viewer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// How the window's true-colour pixels hold their channels (an X visual's masks).
struct ChannelMasks {
    unsigned long red = 0, green = 0, blue = 0;
};
// Packs a frame into 32-bit true-colour pixels, row after row `bytesPerRow` apart, as the window
// is painted from them.
void packPixels(const Image& frame, ChannelMasks masks, char* rows, std::size_t bytesPerRow);

}  // namespace platform::x11
