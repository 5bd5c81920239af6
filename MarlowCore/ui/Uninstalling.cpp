#include "MarlowCore/ui/Uninstalling.hpp"

namespace marlow::ui {

std::optional<TransientLocation> transientBundleLocation(std::string_view path) {
    if (path.starts_with("/Volumes/")) return TransientLocation::diskImage;
    if (path.find("/AppTranslocation/") != std::string_view::npos) return TransientLocation::translocated;
    return std::nullopt;
}

std::string describe(UninstallFailure failure) {
    if (failure == UninstallFailure::accountDeletionUnavailable) {
        return "Marlow couldn't confirm which account to delete, so nothing was removed. Sign in again and retry.";
    }
    return "Marlow removed your data but couldn't delete itself. Drag Marlow from your Applications folder to the "
           "Trash to finish.";
}

std::string describeAccountDeletionFailure(std::string_view message) {
    return "Your account couldn't be deleted, so Marlow wasn't removed. " + std::string(message);
}

}  // namespace marlow::ui
