/*
 * Turns the UI's failures into display text by building the matching lifecycle failure and letting
 * it describe itself, so both layers share one wording.
 */
#include "MarlowCore/ui/Uninstalling.hpp"

#include "MarlowCore/lifecycle/Uninstaller.hpp"

namespace marlow::ui {

std::string describe(UninstallFailure failure) {
    using Kind = lifecycle::Uninstaller::Failure::Kind;
    // Any value other than accountDeletionUnavailable is described as removerFailed.
    const auto kind = failure == UninstallFailure::accountDeletionUnavailable ? Kind::accountDeletionUnavailable : Kind::removerFailed;
    return lifecycle::Uninstaller::Failure{kind, {}}.describe();
}

std::string describeAccountDeletionFailure(std::string_view message) {
    return lifecycle::Uninstaller::Failure{lifecycle::Uninstaller::Failure::Kind::accountDeletion, std::string(message)}.describe();
}

}  // namespace marlow::ui
