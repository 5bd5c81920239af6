#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/gating/PausedAppsModel.hpp"
#include "MarlowCore/ui/AppBuild.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/SettingsView.hpp"
#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/PropertyValue.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace marlow::gating {
class GatingStore;
}

namespace marlow::ui {

class SessionSource;

// The settings window's model: mirrors what the panes show and carries out their actions on the
// gating store, the session, the login item and the uninstaller. Keeps nothing of its own: every
// value is re-read by reload() and kept current by the gating and session notifications and a
// timer at the next pause expiry. Main queue only; onChange follows every reload or action.
class SettingsModel : public std::enable_shared_from_this<SettingsModel> {
public:
    static constexpr platform::Seconds expirySlack{0.5};
    static constexpr platform::Seconds loginItemSettle{0.4};
    static constexpr platform::Seconds removerGrace{3.0};

    struct Dependencies {
        std::shared_ptr<platform::TaskRunner> main;     // required: the main queue
        gating::GatingStore* gating = nullptr;          // GatingStore::shared() when absent
        std::shared_ptr<SessionSource> session;         // required
        std::shared_ptr<LoginItem> loginItem;           // required
        std::shared_ptr<Uninstalling> uninstaller;      // required
        platform::NotificationCenter* notifications = nullptr;  // the default centre when absent
        // Where the uninstall environment is read (it may block): required, a worker the
        // composition root owns, so the read never outlives the app.
        std::shared_ptr<platform::TaskRunner> background;
        // The running bundle and its install scope; the main bundle's when absent.
        std::optional<std::filesystem::path> bundlePath;
        std::optional<std::string> scopeID;
    };

    // Observes the gating and session notifications; reads nothing yet.
    static std::shared_ptr<SettingsModel> make(Dependencies dependencies);

    // Published.
    SettingsView::Tab tab = SettingsView::Tab::account;
    const std::vector<gating::PausedAppsModel::Row>& pausedRows() const { return pausedRows_; }
    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<std::string>& signInError() const { return signInError_; }
    const std::optional<std::string>& email() const { return email_; }
    LoginItem::State launchAtLogin() const { return launchAtLogin_; }
    bool proactiveEnabled() const { return proactiveEnabled_; }
    bool launchAtLoginNeedsSystemSettings() const { return launchAtLoginNeedsSystemSettings_; }
    bool confirmingUninstall() const { return confirmingUninstall_; }
    bool uninstallInProgress() const { return uninstallInProgress_; }
    const std::optional<std::string>& uninstallError() const { return uninstallError_; }
    const std::vector<std::filesystem::path>& otherInstalledCopies() const { return otherInstalledCopies_; }
    const std::vector<std::filesystem::path>& folderConsentCopies() const { return folderConsentCopies_; }
    std::optional<TransientLocation> transientLocation() const { return transientLocation_; }
    std::function<void()> onChange;

    void reload(platform::WallTime now);
    void stopAutoExpiry();
    void setProactive(bool on);
    void setLaunchAtLogin(bool on);
    void openLoginItemsSettings();
    void signIn();
    void signOut();
    void openAccountSettings();
    void openDashboard();
    void resume(const gating::PausedAppsModel::Row::Scope& scope);
    void beginUninstall();
    void cancelUninstall();
    void confirmUninstall(bool deleteAccount);

    // The pending expiry timer's delay, for the window and tests; none without a timer.
    std::optional<platform::Seconds> pendingExpiryDelay() const { return expiryDelay_; }
    // Half a second past the end, and never less than half a second.
    static platform::Seconds expiryDelay(platform::WallTime end, platform::WallTime now);
    bool isSettling() const { return launchAtLoginSettle_.isPending(); }

    explicit SettingsModel(Dependencies dependencies);

private:
    void observe();
    void refreshAccount();
    void refreshLaunchAtLogin(std::optional<bool> requestedOn);
    void scheduleExpiry(std::optional<platform::WallTime> at, platform::WallTime now);
    void changed();
    platform::WallTime now() const;

    Dependencies deps_;
    std::vector<gating::PausedAppsModel::Row> pausedRows_;
    bool isSignedIn_ = false;
    std::optional<std::string> signInError_;
    std::optional<std::string> email_;
    LoginItem::State launchAtLogin_ = LoginItem::State::off;
    bool proactiveEnabled_ = true;
    bool launchAtLoginNeedsSystemSettings_ = false;
    bool confirmingUninstall_ = false;
    bool uninstallInProgress_ = false;
    std::optional<std::string> uninstallError_;
    std::vector<std::filesystem::path> otherInstalledCopies_;
    std::vector<std::filesystem::path> folderConsentCopies_;
    std::optional<TransientLocation> transientLocation_;

    platform::NotificationCenter::Token gatingObserver_;
    platform::NotificationCenter::Token sessionObserver_;
    platform::TaskHandle expiryTimer_;
    std::optional<platform::Seconds> expiryDelay_;
    platform::TaskHandle launchAtLoginSettle_;
    platform::TaskHandle removerCheck_;
};

}  // namespace marlow::ui
