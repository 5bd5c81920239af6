#pragma once
#include "platform/foundation/URL.hpp"

namespace platform::DesktopHandler {

// Hands a URL to the user's default handler on this machine ("xdg-open", started with an argument
// vector, never through a shell). True when the handler was started; it runs on by itself.
bool open(const URL& url);

}  // namespace platform::DesktopHandler
