/*
 * Assembles, on the first call, the policy that loading falls back on; later configuration changes
 * do not reach it.
 */
#include "MarlowCore/gating/GatingPolicy.hpp"

namespace marlow::gating {

const GatingPolicy& GatingPolicy::defaultPolicy() {
    static const GatingPolicy policy{
        .schemaVersion = currentSchemaVersion,
        .allowlist = profiles::AppAllowlistConfig::defaultConfig(),
        .settings = GatingSettings::defaultSettings(),
        .pause = PauseState{},
    };
    return policy;
}

}  // namespace marlow::gating
