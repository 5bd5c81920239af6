#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::lifecycle::Uninstaller {
struct Services;
}

namespace marlow::ui {

// Where a copy of the app runs from when it is not installed.
enum class TransientLocation { diskImage, translocated };

// Why an uninstall did not finish; describe() is what the confirmation shows.
enum class UninstallFailure { accountDeletionUnavailable, removerFailed };
std::string describe(UninstallFailure failure);
// The text of a failed account deletion, followed by the failure's own message.
std::string describeAccountDeletionFailure(std::string_view message);

// What the settings model uses of the uninstaller: what an uninstall would touch, and the run.
class Uninstalling {
public:
    struct Environment {
        std::vector<std::filesystem::path> otherInstalledCopies;  // deleted in place
        std::vector<std::filesystem::path> folderConsentCopies;   // of those, behind folder consent
        std::optional<TransientLocation> transientLocation;       // of the running copy
    };

    virtual ~Uninstalling() = default;
    // Reads the file system: may block, so it is called off the main queue.
    virtual Environment environment(const std::filesystem::path& bundlePath, const std::string& scopeID) = 0;
    // Runs the uninstall, deleting the account of `deletingAccount` first when given. Success ends
    // with the will-terminate notification; a failure carries the text to show. The completion
    // runs on the main queue.
    virtual void run(std::optional<std::string> deletingAccount,
                     std::function<void(std::expected<void, std::string>)> completion) = 0;
};

// The uninstaller as the settings window's model uses it.
std::shared_ptr<Uninstalling> uninstallerForSettings(lifecycle::Uninstaller::Services services);

}  // namespace marlow::ui
