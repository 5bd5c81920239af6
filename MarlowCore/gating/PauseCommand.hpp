#pragma once
#include <any>

#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/gating/PauseMenuModel.hpp"
#include "MarlowCore/gating/PauseState.hpp"

namespace platform {
class Calendar;
}

namespace marlow::gating {

// What a pause item of the status menu carries: pause this scope for this long.
struct PauseCommand {
    GatingStore::Scope scope;
    PauseDuration duration = PauseDuration::oneHour;
    bool operator==(const PauseCommand&) const = default;
};

// What a resume item carries: lift the pause of this scope. For a site it is the store's scope of
// the pause shown (PauseMenuModel::storeScope), so the pause lifted is the one the menu showed,
// even when it is kept under a parent domain of the host.
struct ResumeCommand {
    GatingStore::Scope scope;
    bool operator==(const ResumeCommand&) const = default;
};

namespace PauseCommands {

// The menu titles of the three durations, in menu order.
const char* title(PauseDuration duration);

// Runs the command an item carries: a PauseCommand pauses its scope until its duration resolved
// against `now` in the calendar; a ResumeCommand resumes its scope. Anything else (nothing, another
// type) is ignored: false.
bool applyPause(const std::any& represented, GatingStore& store, platform::WallTime now, const platform::Calendar& calendar);
bool applyResume(const std::any& represented, GatingStore& store);

}  // namespace PauseCommands

}  // namespace marlow::gating
