#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/gating/PauseState.hpp"

namespace marlow::gating {

// The pauses in force as the settings window lists them, and when the next dated one ends so the
// list can refresh itself. Pure.
namespace PausedAppsModel {

struct Row {
    struct App {
        std::string bundleID;
        std::string name;
        bool operator==(const App&) const = default;
    };
    struct Site {
        std::string key;
        bool operator==(const Site&) const = default;
    };
    struct Global {
        bool operator==(const Global&) const = default;
    };
    using Scope = std::variant<App, Site, Global>;

    // "global", "app:<bundle identifier>" or "site:<site key>".
    std::string id;
    // What a resume of this row ends.
    Scope scope;
    std::string title;
    PauseUntil until;

    bool operator==(const Row&) const = default;
};

// The active pauses: "All apps" first, then applications by bundle identifier, then sites by key,
// each group in plain code-point order. An application is titled with its stored display name,
// else its bundle identifier.
std::vector<Row> rows(const PauseState& pause, const std::map<std::string, std::string, std::less<>>& names,
                      platform::WallTime now);

// The earliest end of a dated pause still to come; nothing when only indefinite ones remain.
std::optional<platform::WallTime> nextExpiry(const PauseState& pause, platform::WallTime now);

// The gating store's scope that resumes a row: a site row lifts the pause under its own key.
GatingStore::Scope storeScope(const Row::Scope& scope);

}  // namespace PausedAppsModel

}  // namespace marlow::gating
