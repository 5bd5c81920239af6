/*
 * Rebuilds per-site toggles and pauses so that entries sit under their normalized keys. The old
 * keys are copied out, ordered by prioritized, and merged one by one into a new map; the input
 * stays as it is. The order decides which toggles win, while pauses merge by strength and come out
 * the same in any order.
 */
#include <algorithm>

#include "MarlowCore/gating/SiteKey+Migration.hpp"

namespace marlow::gating {

namespace SiteKey {

namespace {

// Canonical keys (apart from case, white space and trailing dots) first, then the others; each
// group ascending in plain string order.
std::vector<std::string> prioritized(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> canonical, others;
    for (auto& k : keys) (normalize(k) == clean(k) ? canonical : others).push_back(std::move(k));
    canonical.insert(canonical.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return canonical;
}

template <class Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [k, v] : map) keys.push_back(k);
    return keys;
}

PauseUntil stronger(const std::optional<PauseUntil>& stored, const PauseUntil& incoming) {
    if (!stored) return incoming;
    if (stored->isIndefinite() || incoming.isIndefinite()) return PauseUntil::indefinite();
    // Neither is indefinite here, so both have seconds: ends at 100 and 200 keep 200.
    return *stored->referenceSeconds() >= *incoming.referenceSeconds() ? *stored : incoming;
}

}  // namespace

GatingSettings::ToggleMap migrate(const GatingSettings::ToggleMap& perSite) {
    GatingSettings::ToggleMap out;
    for (const auto& key : prioritized(keysOf(perSite))) {
        // The key was copied from this same map, so find cannot miss.
        const FeatureToggles& value = perSite.find(key)->second;
        auto [it, inserted] = out.try_emplace(normalize(key), value);
        if (inserted) continue;
        for (auto f : allAssistFeatures)
            if (!it->second[f]) it->second[f] = value[f];
    }
    // Dropped after the merge, since a later key may still fill an entry that began empty.
    std::erase_if(out, [](const auto& entry) { return entry.second.isEmpty(); });
    return out;
}

PauseState::Map migrate(const PauseState::Map& pauseSites) {
    PauseState::Map out;
    for (const auto& key : prioritized(keysOf(pauseSites))) {
        const PauseUntil& value = pauseSites.find(key)->second;
        const auto n = normalize(key);
        auto it = out.find(n);
        const PauseUntil merged = stronger(it == out.end() ? std::nullopt : std::optional(it->second), value);
        out.insert_or_assign(n, merged);
    }
    return out;
}

}  // namespace SiteKey

}  // namespace marlow::gating
