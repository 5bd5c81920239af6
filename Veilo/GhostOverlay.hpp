#pragma once
#include <cstdint>

namespace veilo {

// The one process-wide value that tells other code which overlay window is on screen: the
// candidate popup's window number while it shows, 0 otherwise. Captures for text recognition are
// taken below it so the overlay's own text is never read back. Main thread only.
struct GhostOverlay {
    static std::uint32_t windowID() { return windowID_; }
    static void setWindowID(std::uint32_t id) { windowID_ = id; }

private:
    static inline std::uint32_t windowID_ = 0;
};

}  // namespace veilo
