#include "MarlowCore/lifecycle/UpdateRollback.hpp"

#include "MarlowCore/Env.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

void UpdateRollback::clearProbation() { defaults_.removeObject(probationKey); }

std::string UpdateRollback::payloadName() const { return "." + appURL_.stem().string() + "-rollback.app"; }

std::filesystem::path UpdateRollback::payloadURL() const { return appURL_.parent_path() / payloadName(); }

bool UpdateRollback::payloadExists() const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(payloadURL(), ec));
}

std::optional<std::int64_t> UpdateRollback::probationBuild() const {
    auto record = defaults_.dictionaryForKey(probationKey);
    if (!record) return std::nullopt;
    auto it = record->find("build");
    if (it == record->end()) return std::nullopt;
    return it->second.integerValue();
}

double UpdateRollback::probationPeriod() {
    return probationPeriod(platform::UserDefaults::standard(), platform::Bundle::main().identifier());
}

double UpdateRollback::probationPeriod(const platform::UserDefaults& defaults, const std::optional<std::string>& bundleID) {
    return TestOverrides::seconds(TestOverrides::probationSeconds, defaults, bundleID).value_or(90.0);
}

}  // namespace marlow::lifecycle
