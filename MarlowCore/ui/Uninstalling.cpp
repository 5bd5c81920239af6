#include "MarlowCore/ui/Uninstalling.hpp"

#include "MarlowCore/lifecycle/Uninstaller.hpp"

namespace marlow::ui {

std::optional<TransientLocation> transientBundleLocation(std::string_view path) {
    if (path.starts_with("/Volumes/")) return TransientLocation::diskImage;
    if (path.find("/AppTranslocation/") != std::string_view::npos) return TransientLocation::translocated;
    return std::nullopt;
}

std::string describe(UninstallFailure failure) {
    using Kind = lifecycle::Uninstaller::Failure::Kind;
    const auto kind = failure == UninstallFailure::accountDeletionUnavailable ? Kind::accountDeletionUnavailable : Kind::removerFailed;
    return lifecycle::Uninstaller::Failure{kind, {}}.describe();
}

std::string describeAccountDeletionFailure(std::string_view message) {
    return lifecycle::Uninstaller::Failure{lifecycle::Uninstaller::Failure::Kind::accountDeletion, std::string(message)}.describe();
}

}  // namespace marlow::ui
