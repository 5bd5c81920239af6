#include "Veilo/AX.hpp"

#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/desktop/Desktop.hpp"

namespace veilo {

namespace AX {

namespace detail {

bool guardAdmits() { return platform::Desktop::current()->accessibilityGuard().admits(); }

void guardRecord(bool timedOut) { platform::Desktop::current()->accessibilityGuard().record(timedOut); }

bool guardRun(std::function<void()> work, double timeout) {
    // The desktop is held for the call: one installed meanwhile does not end it under the read.
    const auto desktop = platform::Desktop::current();
    return desktop->accessibilityGuard().run(std::move(work), platform::Seconds(timeout));
}

}  // namespace detail

std::int64_t axTimeouts() { return platform::Desktop::current()->accessibilityGuard().timeouts(); }

platform::MonoTime axCooldownUntil() { return platform::Desktop::current()->accessibilityGuard().cooldownUntil(); }

}  // namespace AX

}  // namespace veilo
