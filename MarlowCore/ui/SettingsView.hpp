#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MarlowCore/gating/PausedAppsModel.hpp"
#include "MarlowCore/ui/AppBuild.hpp"
#include "platform/desktop/Layout.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::ui {

class SettingsModel;
class HostingView;
class UninstallSheet;

// The settings window's root: the brand window frame around the tab bar, a divider, the selected
// tab's pane in a 412-point area and the version footer; the dimmed backdrop and the uninstall
// confirmation sheet lie over all of it while the model asks for a confirmation. Rebuilt from the
// model by refresh(); the footer's copy feedback is the view's own state.
class SettingsView : public platform::LayoutView {
public:
    enum class Tab { account, general, pausedApps };
    static constexpr std::array<Tab, 3> allTabs{Tab::account, Tab::general, Tab::pausedApps};
    static std::string rawValue(Tab tab);
    static std::string title(Tab tab);
    static std::string symbol(Tab tab);
    static constexpr double width = 520;
    static constexpr double contentHeight = 412;
    static constexpr platform::Seconds copyFeedback{1.8};
    // The uninstall overlay fades in and out over this time, easing out.
    static constexpr platform::Seconds overlayFade{0.12};

    struct Environment {
        std::shared_ptr<platform::TaskRunner> runner;  // copy feedback and the clock of the paused list
        platform::UserDefaults* defaults = nullptr;    // the automatic-updates switch; standard when absent
        // The running app's build; AppBuild::current() when absent (a value of none hides the footer).
        std::optional<std::optional<AppBuild>> build;
    };

    SettingsView(std::shared_ptr<SettingsModel> model, Environment environment);
    ~SettingsView() override;
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void placeChildren() override;
    void refresh();

    // The footer's feedback: copied (checkmark, "Copied") until 1.8 s after the last click.
    bool copied() const;
    std::string footerHelp() const;
    // Copies the build's display text as plain text; nothing without a build.
    void copyVersion();
    // The uninstall confirmation while the model asks for one: one sheet from opening to closing,
    // so that what the user chose and typed survives the model's changes.
    const std::shared_ptr<UninstallSheet>& uninstallSheet() const { return sheet_; }

private:
    struct FooterState;
    platform::LayoutViewPtr build();
    platform::LayoutViewPtr buildFooter();
    // Starts the overlay's fade towards an opacity.
    void fadeOverlay(double target);

    std::shared_ptr<SettingsModel> model_;
    Environment env_;
    std::shared_ptr<FooterState> footer_;
    std::shared_ptr<HostingView> root_;
    std::shared_ptr<UninstallSheet> sheet_;
    // The uninstall overlay: its opacity now, whether it is meant to be shown, the overlay of the
    // current tree, and the picture of a closed one while it fades out.
    std::unique_ptr<platform::Animator> fader_;
    double overlayOpacity_ = 0;
    bool overlayShown_ = false;
    platform::LayoutViewPtr overlay_;
    platform::LayoutViewPtr leaving_;
};

// The panes, stateless: values and actions handed in.
platform::LayoutViewPtr SettingsPane(std::optional<std::string> description, platform::LayoutViewPtr content);
platform::LayoutViewPtr PausedAppsPane(const std::vector<gating::PausedAppsModel::Row>& rows,
                                       std::function<void(const gating::PausedAppsModel::Row::Scope&)> onResume,
                                       platform::WallTime now);
struct AccountPaneValues {
    bool isSignedIn = false;
    std::optional<std::string> email;
    std::optional<std::string> signInError;
    std::function<void()> onSignIn, onSignOut, onDashboard, onManageAccount;
};
platform::LayoutViewPtr AccountPane(AccountPaneValues values);
struct GeneralPaneValues {
    bool proactiveEnabled = true;
    std::function<void(bool)> onProactive;
    bool launchAtLogin = false;
    bool launchAtLoginNeedsSystemSettings = false;
    std::function<void(bool)> onLaunchAtLogin;
    std::function<void()> onOpenLoginItems;
    std::function<void()> onUninstall;
    platform::UserDefaults* defaults = nullptr;  // the automatic-updates switch
};
platform::LayoutViewPtr GeneralPane(GeneralPaneValues values);

}  // namespace marlow::ui
