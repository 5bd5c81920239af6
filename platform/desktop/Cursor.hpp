#pragma once
#include <atomic>

namespace platform {

// The pointer's shape as this program last set it (the platform's cursor `set`). The simulated
// desktop shows nothing of it; tests read it back. Main thread.
enum class CursorKind { arrow, pointingHand, iBeam };

namespace Cursor {
void set(CursorKind kind);
CursorKind current();
}  // namespace Cursor

}  // namespace platform
