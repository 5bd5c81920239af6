#pragma once

namespace marlow::lifecycle {

namespace CrashWatchdog {
// Starts the crash-watch supervisor for this process unless it must not run ("MARLOW_WATCH" in
// the environment); returns at once.
void install();
}  // namespace CrashWatchdog

}  // namespace marlow::lifecycle
