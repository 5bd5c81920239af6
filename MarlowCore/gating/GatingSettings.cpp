#include "MarlowCore/gating/GatingSettings.hpp"

#include "MarlowCore/Env.hpp"
#include "MarlowCore/profiles/WebHosts.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::gating {

namespace {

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
    namespace Text = platform::Text;
    std::string visible;
    visible.reserve(name.size());
    for (char32_t c : Text::scalars(name)) {
        if (Text::isDefaultIgnorable(c) || Text::isControl(c)) continue;
        visible += Text::toUTF8(c);
    }
    return Text::lowercased(Text::trimmed(visible, Text::CharacterSet::whitespaces));
}

}  // namespace marlow::gating
