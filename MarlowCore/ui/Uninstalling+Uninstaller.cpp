// The settings window's view of the uninstaller.
#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/foundation/Folders.hpp"

namespace marlow::ui {

namespace {

// Translates between the lifecycle functions and the types the settings model knows, so no
// lifecycle type reaches the model through the interface. The services are kept from construction
// and handed to each run.
class SettingsUninstaller final : public Uninstalling {
    using Services = lifecycle::Uninstaller::Services;

public:
    explicit SettingsUninstaller(Services services) : services_(std::move(services)) {}

    Environment environment(const std::filesystem::path& bundlePath, const std::string& scopeID) override {
        const auto env = lifecycle::Uninstaller::environment(bundlePath, scopeID);
        Environment out;
        out.otherInstalledCopies = lifecycle::UninstallPlan::copiesToDeleteInPlace(env);
        // Narrows the list filled just above, so the order of these two assignments matters: on an
        // empty list there would be nothing to narrow.
        out.folderConsentCopies = lifecycle::UninstallPlan::copiesBehindFolderConsent(out.otherInstalledCopies, platform::Folders::home());
        // With no result the field stays empty. Of the results, diskImage keeps its meaning and
        // any other value becomes translocated.
        if (auto location = InstallSupport::transientBundleLocation(bundlePath.string())) {
            out.transientLocation = *location == InstallSupport::TransientLocation::diskImage ? TransientLocation::diskImage
                                                                                              : TransientLocation::translocated;
        }
        return out;
    }

    void run(std::optional<std::string> deletingAccount,
             std::function<void(std::expected<void, std::string>)> completion) override {
        // The callback captures its own copy of completion and nothing of this object.
        lifecycle::Uninstaller::run(deletingAccount, std::nullopt, services_, [completion](std::expected<void, lifecycle::Uninstaller::Failure> result) {
            if (result) return completion({});
            // The typed failure is flattened to its text here.
            completion(std::unexpected(result.error().describe()));
        });
    }

private:
    Services services_;
};

}  // namespace

std::shared_ptr<Uninstalling> uninstallerForSettings(lifecycle::Uninstaller::Services services) {
    return std::make_shared<SettingsUninstaller>(std::move(services));
}

}  // namespace marlow::ui
