#pragma once
#include <functional>

namespace platform {
class Desktop;
}

namespace marlow {

// The one hook a context reader calls when a window capture failed for want of screen-capture
// access. The app sets the action at launch; it hops to the main queue itself.
namespace ScreenCaptureAccess {

using Action = std::function<void()>;

// Read and written from any thread.
void setOnDenied(Action action);
Action onDenied();

// Called by a reader whose capture failed: runs the hook when the desktop reports no access and a
// hook is set; nothing otherwise.
void captureFailed(platform::Desktop& desktop);

}  // namespace ScreenCaptureAccess

}  // namespace marlow
