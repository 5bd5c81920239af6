/*
 * Forgets the stored probation entry by removing its key from user defaults.
 */
#include "MarlowCore/UpdateRollback.hpp"

#include "platform/foundation/UserDefaults.hpp"

void UpdateRollback::clearProbation() { defaults_.removeObject(probationKey); }
