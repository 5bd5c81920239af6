#include "MarlowCore/gating/GatingPolicy.hpp"

const GatingPolicy& GatingPolicy::defaultPolicy() {
    static const GatingPolicy policy{
        .schemaVersion = currentSchemaVersion,
        .allowlist = AppAllowlistConfig::defaultConfig(),
        .settings = GatingSettings::defaultSettings(),
        .pause = PauseState{},
    };
    return policy;
}
