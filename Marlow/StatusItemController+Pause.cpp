// The status menu's pause and resume entries, and the commands their items carry.
#include <variant>

#include "Marlow/StatusItemController.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/gating/PauseCommand.hpp"
#include "MarlowCore/gating/PauseMenuModel.hpp"
#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "platform/foundation/Log.hpp"

namespace {

const platform::Log& pauseLogger() {
    static const platform::Log log("auth");
    return log;
}

}  // namespace

// True means a global pause is active and the menu got a status line and a resume item; false
// means it got a submenu of durations instead. The command a clickable item carries is what
// applyPause or applyResume later reads from its sender.
bool StatusItemController::buildGlobalPauseItem(platform::Menu& menu) {
    using namespace marlow::gating;
    // One clock reading serves both the active test and the description, so the two can't disagree
    // around the moment a pause ends.
    const platform::WallTime now = deps_.clock->now();
    const auto& global = deps_.gatingStore->policy().pause.global;
    // A stored pause does not count by its presence alone: one that isn't active at now falls
    // through to the offer of new pauses.
    if (global && global->isActive(now)) {
        info(menu, "Paused " + global->statusDescription(deps_.calendar(), now));
        action(menu, "Resume for all apps", "applyResume")->setRepresentedObject(ResumeCommand{GatingStore::Scope::global()});
        return true;
    }
    auto item = menu.addItem("Pause for all apps");
    auto submenu = platform::Menu::make("Pause for all apps");
    for (PauseDuration duration : allPauseDurations)
        action(*submenu, PauseCommands::title(duration), "applyPause")->setRepresentedObject(PauseCommand{GatingStore::Scope::global(), duration});
    item->setSubmenu(submenu);
    return false;
}

void StatusItemController::buildPauseItems(platform::Menu& menu) {
    using namespace marlow::gating;
    // An unset surface callback and one that returns nothing are treated alike: the menu gets no
    // entries for the app or host.
    const auto current = deps_.surface ? deps_.surface() : std::nullopt;
    if (!current) return;
    const auto& surface = *current;
    pauseLogger().debug("pause menu surface: app=%{public}s host=%{public}s", surface.appName, surface.host.value_or("-"));
    const auto& allowlist = marlow::profiles::AppAllowlistConfig::defaultConfig();
    // The views point into the surface held by current, so that local has to outlive the build
    // call.
    const std::optional<std::string_view> bundleID =
        surface.bundleID ? std::optional<std::string_view>(*surface.bundleID) : std::nullopt;
    const std::optional<std::string_view> host = surface.host ? std::optional<std::string_view>(*surface.host) : std::nullopt;
    const platform::WallTime now = deps_.clock->now();
    const auto entries = PauseMenuModel::build(surface.appName, bundleID, host, allowlist.isBrowser(bundleID), allowlist.isAllowed(bundleID),
                                               deps_.gatingStore->policy().pause, now);
    for (const auto& entry : entries) {
        if (const auto* resume = std::get_if<PauseMenuModel::Resume>(&entry)) {
            info(menu, "Paused " + resume->until.statusDescription(deps_.calendar(), now));
            // The store's scope of the pause shown: resuming lifts exactly that pause.
            action(menu, "Resume for " + resume->target.label, "applyResume")
                ->setRepresentedObject(ResumeCommand{PauseMenuModel::storeScope(resume->target.scope)});
            continue;
        }
        // Resume entries have already continued, so this must be a PauseSubmenu; a third
        // alternative in the variant would make std::get throw here.
        const auto& pause = std::get<PauseMenuModel::PauseSubmenu>(entry);
        auto item = menu.addItem("Pause for " + pause.target.label);
        auto submenu = platform::Menu::make(item->title());
        for (PauseDuration duration : allPauseDurations)
            action(*submenu, PauseCommands::title(duration), "applyPause")
                ->setRepresentedObject(PauseCommand{PauseMenuModel::storeScope(pause.target.scope), duration});
        item->setSubmenu(submenu);
    }
}

// The command holds a duration and the clock is read at the click, so time the menu stood open
// isn't taken off the pause.
void StatusItemController::applyPause(platform::MenuItem& sender) {
    marlow::gating::PauseCommands::applyPause(sender.representedObject(), *deps_.gatingStore, deps_.clock->now(), deps_.calendar());
}

// A resume passes no time, since its command names just the scope to lift.
void StatusItemController::applyResume(platform::MenuItem& sender) {
    marlow::gating::PauseCommands::applyResume(sender.representedObject(), *deps_.gatingStore);
}
