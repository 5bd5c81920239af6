#include "MarlowCore/lifecycle/UpdateRollback.hpp"

#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

void UpdateRollback::clearProbation() { defaults_.removeObject(probationKey); }

}  // namespace marlow::lifecycle
