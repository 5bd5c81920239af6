#pragma once

namespace marlow::context {

// Gives the focused-field readers the context library's answers (the Coda caret tracker, Coda's
// two caret repairs, the page readers' auto-mention test). The accessibility layer cannot include
// the context library, which reads fields through it, so the composition root installs these.
void installAccessibilityHooks();

}  // namespace marlow::context
