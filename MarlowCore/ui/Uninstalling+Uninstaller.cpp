// The settings window's view of the uninstaller.
#include "MarlowCore/lifecycle/SelfInstall.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/foundation/Folders.hpp"

namespace marlow::lifecycle::Uninstaller {

namespace {

class SettingsUninstaller final : public ui::Uninstalling {
public:
    explicit SettingsUninstaller(Services services) : services_(std::move(services)) {}

    Environment environment(const std::filesystem::path& bundlePath, const std::string& scopeID) override {
        const auto env = Uninstaller::environment(bundlePath, scopeID);
        Environment out;
        out.otherInstalledCopies = UninstallPlan::copiesToDeleteInPlace(env);
        out.folderConsentCopies = UninstallPlan::copiesBehindFolderConsent(out.otherInstalledCopies, platform::Folders::home());
        if (auto location = SelfInstall::transientLocation(bundlePath.string())) {
            out.transientLocation = *location == InstallSupport::TransientLocation::diskImage ? ui::TransientLocation::diskImage
                                                                                              : ui::TransientLocation::translocated;
        }
        return out;
    }

    void run(std::optional<std::string> deletingAccount,
             std::function<void(std::expected<void, std::string>)> completion) override {
        Uninstaller::run(deletingAccount, std::nullopt, services_, [completion](std::expected<void, Failure> result) {
            if (result) return completion({});
            completion(std::unexpected(result.error().describe()));
        });
    }

private:
    Services services_;
};

}  // namespace

std::shared_ptr<ui::Uninstalling> forSettings(Services services) {
    return std::make_shared<SettingsUninstaller>(std::move(services));
}

}  // namespace marlow::lifecycle::Uninstaller
