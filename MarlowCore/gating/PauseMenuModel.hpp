#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/gating/PauseState.hpp"

namespace marlow::gating {

// Which per-application and per-site pause entries the status menu offers for the surface in
// front, and whether each offers a pause or a resume. Pure; the menu rebuilds it at each opening.
namespace PauseMenuModel {

struct Target {
    struct App {
        std::string bundleID;
        std::string name;
        bool operator==(const App&) const = default;
    };
    // The web host as the surface gives it. A resume entry also carries the site key under which
    // the pause it shows is stored, which may be a parent domain of the host: resuming lifts
    // exactly that pause.
    struct Site {
        std::string host;
        std::optional<std::string> pausedKey;
        bool operator==(const Site&) const = default;
    };
    using Scope = std::variant<App, Site>;

    Scope scope;
    // Shown after the menu's pause or resume wording.
    std::string label;

    bool operator==(const Target&) const = default;
};

// The target is not paused: offer the durations.
struct PauseSubmenu {
    Target target;
    bool operator==(const PauseSubmenu&) const = default;
};
// The target is paused until the given end: show it and offer to resume.
struct Resume {
    Target target;
    PauseUntil until;
    bool operator==(const Resume&) const = default;
};
using Item = std::variant<PauseSubmenu, Resume>;

// Nothing unless the application is allowlisted and has a name and a bundle identifier. A
// browser gives the site first (when the host is known), labelled "this site (<host>)", then the
// whole browser, labelled "<name> (all sites)"; any other application one item labelled with its
// name. A site is paused when any of its lookup keys holds an active pause, the most specific
// first; an application when its exact bundle identifier does.
std::vector<Item> build(std::string_view currentApp, std::optional<std::string_view> currentBundleID,
                        std::optional<std::string_view> host, bool isBrowser, bool allowlisted,
                        const PauseState& pause, platform::WallTime now);

// The gating store's scope for a target: its pause and resume go there. A site paused under a
// stored key is resumed under that key.
GatingStore::Scope storeScope(const Target::Scope& scope);

}  // namespace PauseMenuModel

}  // namespace marlow::gating
