#pragma once

namespace platform {
class Application;
}

// The count of the app's open windows: the first to open makes the app a regular one (Dock icon
// and menu bar), the last to close makes it an accessory again. One per application, main queue.
class WindowActivation {
public:
    explicit WindowActivation(platform::Application& application) : application_(application) {}
    void windowOpened();
    // Never below 0.
    void windowClosed();
    int count() const { return count_; }

private:
    platform::Application& application_;
    int count_ = 0;
};
