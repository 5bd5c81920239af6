/*
 * Runs the command that a chosen pause or resume item holds: the type-erased value is cast to its
 * command, and the scope inside goes to the store. A pause's duration becomes an end only here,
 * counted from the `now` passed in, not from when the command was made.
 */
#include "MarlowCore/gating/PauseCommand.hpp"

namespace marlow::gating::PauseCommands {

const char* title(PauseDuration duration) {
    switch (duration) {
        case PauseDuration::oneHour:
            return "For 1 hour";
        case PauseDuration::today:
            return "For today";
        case PauseDuration::indefinite:
            return "Until I turn it back on";
    }
    return "";
}

bool applyPause(const std::any& represented, GatingStore& store, platform::WallTime now, const platform::Calendar& calendar) {
    // The pointer form of any_cast gives null for an empty value or another type instead of
    // throwing, so a ResumeCommand ends here with false.
    const auto* command = std::any_cast<PauseCommand>(&represented);
    if (!command) return false;
    store.pause(command->scope, resolve(command->duration, now, calendar));
    return true;
}

bool applyResume(const std::any& represented, GatingStore& store) {
    const auto* command = std::any_cast<ResumeCommand>(&represented);
    if (!command) return false;
    store.resume(command->scope);
    return true;
}

}  // namespace marlow::gating::PauseCommands
