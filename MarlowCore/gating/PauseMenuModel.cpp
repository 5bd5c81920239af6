/*
 * Turns the application in front and the pause state into menu entries. build picks the targets,
 * and item makes a target a Resume when an active pause was found for it, else a PauseSubmenu. The
 * key of a matching site pause travels inside the target to storeScope, so that a later resume
 * reaches the entry that matched.
 */
#include "MarlowCore/gating/PauseMenuModel.hpp"

namespace marlow::gating {

namespace PauseMenuModel {

namespace {

std::optional<PauseUntil> activeOnly(const PauseState::Map& map, std::string_view key, platform::WallTime now) {
    auto it = map.find(key);
    if (it == map.end() || !it->second.isActive(now)) return std::nullopt;
    return it->second;
}

Item item(Target target, const std::optional<PauseUntil>& pause) {
    if (pause) return Resume{std::move(target), *pause};
    return PauseSubmenu{std::move(target)};
}

}  // namespace

std::vector<Item> build(std::string_view currentApp, std::optional<std::string_view> currentBundleID,
                        std::optional<std::string_view> host, bool isBrowser, bool allowlisted,
                        const PauseState& pause, platform::WallTime now) {
    std::vector<Item> items;
    if (!allowlisted) return items;
    if (currentApp.empty() || !currentBundleID || currentBundleID->empty()) return items;

    const Target::App app{std::string(*currentBundleID), std::string(currentApp)};
    const auto appPause = activeOnly(pause.apps, *currentBundleID, now);

    if (!isBrowser) {
        items.push_back(item(Target{app, std::string(currentApp)}, appPause));
        return items;
    }
    if (host && !host->empty()) {
        Target::Site site{std::string(*host), std::nullopt};
        std::optional<PauseUntil> sitePause;
        // With host "docs.example.com" and a pause stored under "example.com", the match's key is
        // "example.com": the label still shows the full host, while pausedKey names the parent.
        if (auto match = pause.activeSitePause(*host, now)) {
            site.pausedKey = std::move(match->key);
            sitePause = match->until;
        }
        items.push_back(item(Target{std::move(site), "this site (" + std::string(*host) + ")"}, sitePause));
    }
    items.push_back(item(Target{app, std::string(currentApp) + " (all sites)"}, appPause));
    return items;
}

GatingStore::Scope storeScope(const Target::Scope& scope) {
    if (const auto* app = std::get_if<Target::App>(&scope)) return GatingStore::Scope::app(app->bundleID, app->name);
    // App was ruled out above and the variant has two alternatives, so this get cannot throw.
    const auto& site = std::get<Target::Site>(scope);
    // A site that was not paused when the menu was built has no pausedKey and goes to the store by
    // its host.
    if (site.pausedKey) return GatingStore::Scope::storedSite(site.host, *site.pausedKey);
    return GatingStore::Scope::site(site.host);
}

}  // namespace PauseMenuModel

}  // namespace marlow::gating
