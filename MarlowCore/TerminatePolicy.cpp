/*
 * Decides whether a quit ends the app or only closes its windows, and recognises quits that come
 * from the system.
 */
#include "MarlowCore/TerminatePolicy.hpp"

namespace marlow::TerminatePolicy {

Decision decide(bool intentionalQuit, bool inOnboarding, bool isSystemQuit, bool hasOpenWindows) {
    // Staying needs all four conditions; with no window open even a plain quit terminates.
    if (hasOpenWindows && !intentionalQuit && !inOnboarding && !isSystemQuit) return Decision::dismissWindowsAndStay;
    return Decision::terminate;
}

bool isPowerOff(const std::optional<platform::QuitEvent>& quitEvent) {
    using platform::fourCharCode;
    if (!quitEvent) return false;
    if (quitEvent->eventClass != fourCharCode("aevt") || quitEvent->eventID != fourCharCode("quit")) return false;
    if (!quitEvent->reason) return false;
    // Zero counts as absent: enumCode 0 with typeCode "rlgo" still reads as a log-out.
    const std::uint32_t code = quitEvent->reason->enumCode != 0 ? quitEvent->reason->enumCode : quitEvent->reason->typeCode;
    return code == fourCharCode("quia") || code == fourCharCode("rest") || code == fourCharCode("rlgo") ||
           code == fourCharCode("shut");
}

}  // namespace marlow::TerminatePolicy
