/*
 * Lists the active pauses as rows and finds the moment at which the next one ends. Both functions
 * read a state that may still hold ended pauses, so they test entries against `now` themselves.
 * storeScope turns a row's scope back into the store's, which closes the path from a shown row to
 * its resume.
 */
#include "MarlowCore/gating/PausedAppsModel.hpp"

namespace marlow::gating {

namespace PausedAppsModel {

std::vector<Row> rows(const PauseState& pause, const std::map<std::string, std::string, std::less<>>& names,
                      platform::WallTime now) {
    std::vector<Row> out;
    if (pause.global && pause.global->isActive(now))
        out.push_back(Row{"global", Row::Global{}, "All apps", *pause.global});

    // The maps are ordered by their UTF-8 bytes, which is code-point order.
    for (const auto& [bundleID, until] : pause.apps) {
        if (!until.isActive(now)) continue;
        auto name = names.find(bundleID);
        // The fallback title is also kept as the App's name, so storeScope passes the bundle
        // identifier as the name when none is known.
        std::string title = name != names.end() ? name->second : bundleID;
        out.push_back(Row{"app:" + bundleID, Row::App{bundleID, title}, title, until});
    }
    for (const auto& [key, until] : pause.sites) {
        if (!until.isActive(now)) continue;
        out.push_back(Row{"site:" + key, Row::Site{key}, key, until});
    }
    return out;
}

std::optional<platform::WallTime> nextExpiry(const PauseState& pause, platform::WallTime now) {
    std::optional<platform::WallTime> earliest;
    auto consider = [&](const PauseUntil& until) {
        auto end = until.endDate();
        // Indefinite pauses have no end. Ends at or before `now` are dropped, so asking again at
        // the returned time gives a later end or nothing.
        if (!end || *end <= now) return;
        if (!earliest || *end < *earliest) earliest = end;
    };
    for (const auto& [bundleID, until] : pause.apps) consider(until);
    for (const auto& [key, until] : pause.sites) consider(until);
    if (pause.global) consider(*pause.global);
    return earliest;
}

GatingStore::Scope storeScope(const Row::Scope& scope) {
    if (const auto* app = std::get_if<Row::App>(&scope)) return GatingStore::Scope::app(app->bundleID, app->name);
    // A row knows the stored key but no host, so the key fills both places.
    if (const auto* site = std::get_if<Row::Site>(&scope)) return GatingStore::Scope::storedSite(site->key, site->key);
    return GatingStore::Scope::global();
}

}  // namespace PausedAppsModel

}  // namespace marlow::gating
