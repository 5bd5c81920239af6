#pragma once

namespace marlow::accessibility {

// Gives the focused-field readers the context library's answers (the Coda caret tracker, Coda's
// two caret repairs, the page readers' auto-mention test) through ContextSeams, which tests fill
// with answers of their own. The composition root installs these once, before any read.
void installContextHooks();

}  // namespace marlow::accessibility
