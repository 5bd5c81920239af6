#include "Veilo/AX.hpp"

#include <utility>

#include "Veilo/VeiloSupport.hpp"

#include "platform/desktop/AccessibilityCallGuard.hpp"
#include "platform/desktop/Desktop.hpp"

namespace veilo {

namespace AX {

namespace {
thread_local platform::AccessibilityAPI* tBatchAPI = nullptr;
}  // namespace

namespace detail {

platform::AccessibilityAPI* batchAPI() { return batchRunsHere() ? tBatchAPI : nullptr; }

std::any guardedRead(double timeout, bool recordsTimeout, std::function<std::any()> read) {
    // The desktop is held for the call: one installed meanwhile does not end it under the read.
    const auto desktop = platform::Desktop::current();
    return desktop->accessibilityGuard().read(platform::Seconds(timeout), recordsTimeout, std::move(read));
}

bool batchRunsHere() { return platform::AccessibilityCallGuard::batchOnThisThread() != nullptr; }

void readInBatch(double timeout, bool recordsTimeout, const std::function<std::any()>& read,
                 const std::function<void(const std::any&)>& take) {
    // The caller of the batch holds the desktop, and with it the guard, for the batch's length.
    platform::AccessibilityCallGuard::batchOnThisThread()->readInBatch(platform::Seconds(timeout), recordsTimeout, read, take);
}

}  // namespace detail

void batch(const std::function<void()>& work) {
    const auto desktop = platform::Desktop::current();
    // The work's copy holds the desktop, also on a worker left behind with an overrun read.
    desktop->accessibilityGuard().batch([desktop, work] {
        platform::AccessibilityAPI* const previous = std::exchange(tBatchAPI, &desktop->accessibility());
        try {
            work();
        } catch (...) {
            tBatchAPI = previous;
            throw;
        }
        tBatchAPI = previous;
    });
}

std::int64_t axTimeouts() { return platform::Desktop::current()->accessibilityGuard().timeouts(); }

platform::MonoTime axCooldownUntil() { return platform::Desktop::current()->accessibilityGuard().cooldownUntil(); }

}  // namespace AX

}  // namespace veilo
