/*
 * Supplies the feature switches that apply where the user has set nothing: global ones from the
 * configuration, a per-site table that turns everything off for Google Docs, and off outside the
 * allowlist. The default settings are computed on first use and then kept, while fromConfiguration
 * reads the configuration afresh on each call.
 */
#include "MarlowCore/gating/GatingSettings.hpp"

#include "MarlowCore/Env.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/profiles/WebHosts.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::gating {

namespace {

// The comparison is with the word alone, so "False" gives false, but "0" and "no" both give true.
std::optional<bool> configuredSwitch(std::string_view key) {
    auto value = Env::value(key);
    if (!value) return std::nullopt;
    return platform::Text::lowercased(*value) != "false";
}

}  // namespace

const GatingSettings::ToggleMap& GatingSettings::shippedPerSite() {
    static const ToggleMap table{
        {std::string(profiles::WebHosts::googleDocs), FeatureToggles{.proactive = false, .correction = false, .completion = false}},
    };
    return table;
}

GatingSettings GatingSettings::fromConfiguration() {
    GatingSettings s;
    s.global.proactive = configuredSwitch("PROACTIVE_ENABLED");
    s.global.completion = configuredSwitch("COMPLETION_ENABLED");
    s.global.correction = configuredSwitch("CORRECTION_ENABLED");
    s.outsideWhitelist = FeatureToggles{.proactive = false, .correction = false, .completion = false};
    return s;
}

const GatingSettings& GatingSettings::defaultSettings() {
    static const GatingSettings settings = fromConfiguration();
    return settings;
}

std::string GatingSettings::normalize(std::string_view name) {
    // One rule for application names everywhere: the registry's.
    return context::AppContextRegistry::normalizeAppName(name);
}

}  // namespace marlow::gating
