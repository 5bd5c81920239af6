#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "MarlowCore/profiles/AppAllowlistConfig.hpp"
#include "MarlowCore/gating/GatingSettings.hpp"
#include "MarlowCore/gating/PauseState.hpp"

namespace marlow::gating {

// The whole gating policy held in memory.
struct GatingPolicy {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    profiles::AppAllowlistConfig allowlist;
    GatingSettings settings;
    PauseState pause;

    bool operator==(const GatingPolicy&) const = default;

    // Schema 2, the built-in allowlist, the default settings and no pause; built once.
    static const GatingPolicy& defaultPolicy();
};

// A source of a policy that replaces the one in force.
class GatingPolicyProvider {
public:
    virtual ~GatingPolicyProvider() = default;
    // Calls `done` with the replacement, or nothing when there is none.
    virtual void loadPolicy(std::function<void(std::optional<GatingPolicy>)> done) = 0;
};

// The provider the app ships with: never a replacement.
class DefaultGatingPolicyProvider final : public GatingPolicyProvider {
public:
    void loadPolicy(std::function<void(std::optional<GatingPolicy>)> done) override { done(std::nullopt); }
};

}  // namespace marlow::gating
