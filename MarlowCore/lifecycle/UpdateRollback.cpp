#include "MarlowCore/lifecycle/UpdateRollback.hpp"

#include "platform/foundation/UserDefaults.hpp"

void UpdateRollback::clearProbation() { defaults_.removeObject(probationKey); }
