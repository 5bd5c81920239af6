#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/controller/AppAssembly.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/engine/LLMProxy.hpp"
#include "MarlowCore/lifecycle/SingleInstance.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Menu.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"

class StatusItemController;
struct StatusState;

namespace platform {
class Desktop;
class UserDefaults;
}  // namespace platform
namespace marlow::lifecycle {
class AppUpdateController;
class Heartbeat;
namespace URLHandOver {
class Receiver;
}
}  // namespace marlow::lifecycle
namespace marlow::masking {
class ModelInstall;
}
namespace marlow::ui {
class AttentionCoordinator;
class LoginItem;
}  // namespace marlow::ui
namespace marlow {
class AboutWindowController;
class AttentionWindowController;
class SettingsWindowController;
namespace ui {
class WindowActivation;
}
}  // namespace marlow
class InstallWindowController;
class OnboardingWindowController;

// The application delegate: creates, wires, starts and stops every long-lived object of the app.
// It is the composition root: the desktop it is given is installed as the process's desktop before
// any service is made. Main queue only; every callback it hands out holds it weakly.
class AppDelegate final : public platform::ApplicationDelegate,
                          public platform::MenuDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    // Posted on the default centre just before the uninstaller quits the app.
    static constexpr const char* uninstallerWillTerminateNotification = "com.marlow.uninstall.willTerminate";
    // Distributed notifications of the user going away (the simulated world posts them on its
    // workspace centre).
    static constexpr const char* screenIsLockedNotification = "com.apple.screenIsLocked";
    static constexpr const char* screensaverDidStartNotification = "com.apple.screensaver.didstart";

    // What the delegate takes from the process; the real thing for everything not given.
    struct Options {
        std::shared_ptr<platform::Desktop> desktop;  // required
        platform::Application* application = nullptr;
        std::shared_ptr<platform::TaskRunner> mainRunner;
        // Where the assistant's window-text reads (capture and recognition among them) run; the
        // main runner when absent.
        std::shared_ptr<platform::TaskRunner> backgroundRunner;
        std::shared_ptr<const platform::Clock> clock;
        // The process environment ("MARLOW_ONBOARDING", "MARLOW_WATCH").
        std::function<std::optional<std::string>(const std::string&)> environment;
        // The other copies of the app (blocking wait) and whether one may have our URLs.
        std::function<std::optional<marlow::lifecycle::SingleInstance::Instance>(double waitingUpTo, double pollEvery)> liveIncumbent;
        std::function<bool(const marlow::lifecycle::SingleInstance::Instance&, const std::filesystem::path&)> mayHandOverURLs;
        // A bundle's code signature (the code-signing check under the build's key when absent): the
        // own team that URLs kept for the next copy are filed under, and whether this copy may
        // take URLs kept by a team.
        std::function<std::optional<marlow::lifecycle::SingleInstance::Signature>(const std::filesystem::path&)> bundleSignature;
        // Where the copies' hand-over sockets are (the user's private run-time folder).
        std::optional<std::filesystem::path> handOverFolder;
        std::optional<std::int32_t> pid;
        // Ends a copy that stands down with status 0 without the termination callbacks: the run
        // loop stops and the entry returns.
        std::function<void()> exitProcess;
        std::function<void()> markCleanShutdown;
        // Called once this copy holds the single-instance role, before anything of the launch is
        // shown (the entry opens the desktop's window then).
        std::function<void()> instanceRoleSettled;
        // The self-install from a disk image (alerts: it answers later, on the main queue):
        // true when this launch must stop, false when it goes on from where the bundle is.
        std::function<void(std::function<void(bool)>)> installFromDiskImageIfNeeded;
        // The one-time warning on an unverified system version; calls its argument when done.
        std::function<void(std::function<void()>)> warnIfSystemUnverified;
        // Starts a relaunch supervisor for the bundle (watching the payload's build when given);
        // true when it started.
        std::function<bool(const std::filesystem::path&, const std::optional<std::filesystem::path>&, std::int64_t)> spawnRelaunch;
        // Whether Accessibility and screen capture are granted (the desktop's answers when absent).
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> screenRecordingGranted;
    };

    // The long-lived services the delegate makes and owns. Each one is made with the delegate's
    // wiring through the function here; the defaults are the real ones, so a test replaces only
    // what it plays itself (or wraps a default to record it).
    struct Services {
        // The account session, from the options the delegate fills in (backend, token store,
        // browser); installed as the process's shared session.
        std::function<std::shared_ptr<marlow::account::AuthSession>(marlow::account::AuthSession::Options)> makeSession =
            marlow::account::AuthSession::make;
        // The writing assistant, at its first allowed start.
        std::function<marlow::controller::Assistant(marlow::controller::AppAssistantServices)> makeAssistant =
            marlow::controller::assembleAppAssistant;
        // The masking model's install (the onboarding's own install gets the same dependencies).
        std::function<std::shared_ptr<marlow::masking::ModelInstall>(marlow::masking::ModelInstallDependencies)> makeModelInstall =
            realModelInstall;
        // The update controller, from its environment and the delegate's three callbacks.
        std::function<std::shared_ptr<marlow::lifecycle::AppUpdateController>(
            marlow::lifecycle::AppUpdateController::Environment, std::function<void()>, std::function<bool()>,
            std::function<void(const std::filesystem::path&, marlow::lifecycle::AppUpdateController::SupervisionPair)>)>
            makeAppUpdate = marlow::lifecycle::AppUpdateController::create;
        // The attention coordinator over its window.
        std::function<std::shared_ptr<marlow::ui::AttentionCoordinator>(marlow::ui::AttentionCoordinator::Dependencies)> makeAttention =
            marlow::ui::AttentionCoordinator::make;
        // The heartbeat of this process (null: it could not be made; the launch goes on).
        std::function<std::shared_ptr<marlow::lifecycle::Heartbeat>(std::int32_t pid, std::shared_ptr<platform::TaskRunner> main)>
            makeHeartbeat = realHeartbeat;
        // The login item (null: the real one).
        std::shared_ptr<marlow::ui::LoginItem> loginItem;

        static std::shared_ptr<marlow::masking::ModelInstall> realModelInstall(marlow::masking::ModelInstallDependencies dependencies);
        static std::shared_ptr<marlow::lifecycle::Heartbeat> realHeartbeat(std::int32_t pid, std::shared_ptr<platform::TaskRunner> main);
    };

    static std::shared_ptr<AppDelegate> make(Options options);
    static std::shared_ptr<AppDelegate> make(Options options, Services services);
    AppDelegate(Options options, Services services);
    ~AppDelegate() override;

    // The application's callbacks.
    void applicationDidFinishLaunching() override;
    platform::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void applicationOpenURLs(const std::vector<platform::URL>& urls) override;
    // The main menu's Window menu as it opens.
    void menuNeedsUpdate(platform::Menu& menu) override;

    // Actions of the status menu, the app URLs and the reopen handler.
    void presentInstallWindow();
    void retryModelInstall();
    void openDownloadPage();
    void downloadAndInstallUpdate();
    void applyAssistantGate();
    void presentOnboarding();
    // Hands the app to a relaunch supervisor and quits; false (and nothing changes) when the
    // supervisor could not be started.
    bool quitOtherInstancesAndRelaunch(const std::filesystem::path& bundle,
                                       const std::optional<std::pair<std::filesystem::path, long>>& supervising);

    // Single instance.
    bool claimSingleInstance();
    // The completion runs later on the main queue, exactly once. A copy that does not run yet (no
    // process id: the one a self-install relaunches into) gets them kept for the next copy.
    void handOver(std::vector<platform::URL> urls, const marlow::lifecycle::SingleInstance::Instance& to, std::function<void()> then);

    // Read by tests and the status menu.
    platform::Desktop& desktop() { return *options_.desktop; }
    platform::Application& application() { return *options_.application; }
    const std::optional<marlow::engine::LLMProxy>& proxy() const { return proxy_; }
    // The writing assistant: made at its first allowed start.
    const std::shared_ptr<marlow::controller::WritingAssistantController>& controller() const { return assistant_.controller; }
    bool assistantIsMonitoring() const;
    marlow::account::AuthSession& auth();
    marlow::lifecycle::AppUpdateController& appUpdate();
    const std::shared_ptr<marlow::masking::ModelInstall>& modelInstall() const { return modelInstall_; }
    const std::shared_ptr<marlow::ui::AttentionCoordinator>& attention() const { return attention_; }
    const std::shared_ptr<OnboardingWindowController>& onboarding() const { return onboarding_; }
    const std::shared_ptr<InstallWindowController>& installWindow() const { return installWindow_; }
    marlow::SettingsWindowController& settingsWindow() { return *settingsWindow_; }
    marlow::AboutWindowController& aboutWindow() { return *aboutWindow_; }
    marlow::ui::WindowActivation& windowActivation() { return *windowActivation_; }
    const std::shared_ptr<marlow::lifecycle::Heartbeat>& heartbeat() const { return heartbeat_; }
    const std::vector<platform::URL>& pendingURLs() const { return pendingURLs_; }
    bool instanceRoleSettled() const { return instanceRoleSettled_; }
    const std::optional<marlow::lifecycle::SingleInstance::Instance>& standingDownFor() const { return standingDownFor_; }
    std::optional<bool> lastAllowed() const { return lastAllowed_; }
    bool authSettled() const { return authSettled_; }
    bool intentionalQuit() const { return intentionalQuit_; }
    bool onboardingReachedDone() const { return onboardingReachedDone_; }
    bool hasOutageRetryTimer() const { return outageRetryTimer_.isPending(); }
    std::size_t observerCount() const { return iconRefreshTokens_.size() + (uninstallObserved_ ? 1 : 0); }
    bool launched() const { return launched_; }
    bool modelProbationCheckScheduled() const { return probationTimer_.isPending(); }
    bool isListeningForHandOver() const { return static_cast<bool>(handOverReceiver_); }

    // Where the other half of the shell plugs in: the status item and menu, the main menu, the
    // status icon and the menu-bar coachmark.
    void updateStatusIcon();

private:
    std::weak_ptr<AppDelegate> weak() { return weak_from_this(); }
    // Runs `work` on the next turn of the main queue when the delegate still exists.
    void onMainQueue(std::function<void(AppDelegate&)> work);
    bool environmentHas(const std::string& key) const;
    std::filesystem::path handOverFolder() const;

    // --- Status item, status menu, pause commands and menu-bar coachmark (AppDelegate+StatusItem.cpp) ---
public:
    const std::shared_ptr<StatusItemController>& statusItemController() const { return statusItem_; }
    // Shows the coachmark under the status item (the onboarding window calls it at its last step).
    void showMenuBarCoachmark();

private:
    // Creates the status item and its menu (launch).
    void installStatusItem();
    // What the status icon and menu read of the app now.
    StatusState currentStatusState();
    // The delegate's actions the status menu names.
    void performStatusAction(std::string_view action);
    std::shared_ptr<StatusItemController> statusItem_;
    // --- end of the status item block ---

    void assembleAssistantIfNeeded();
    void stopAssistantForGood();

    void installMainMenu();

    // The launch after the self-install: everything from the single-instance claim on.
    void continueLaunching();
    // Launch steps that may show alerts (AppDelegate+SelfInstall.cpp); each answers on the main queue.
    void installFromDiskImageIfNeeded(std::function<void(bool)> done);
    void warnIfSystemUnverified(std::function<void()> done);
    void registerWithApplicationRegistry();

    void registerObservers();
    void refreshOnActivity();
    void outageTick();
    void presentOnboardingIfNeeded();
    void verifyModelProbationIfNeeded();
    void startModelInstallIfOnboarded();
    void listenForHandOver();
    void takeKeptURLs();
    std::optional<marlow::lifecycle::SingleInstance::Signature> bundleSignature(const std::filesystem::path& bundle) const;

    void drainPendingURLs();
    void handle(const platform::URL& url);
    void returnFromWebSignIn();

    void onboardingReachedDoneStep();
    void onboardingClosed(bool finished);
    // An alert of the update controller: the app comes forward as a regular one while it shows.
    void presentUpdateAlert(const marlow::lifecycle::AppUpdateController::Alert& alert);

    Options options_;
    Services services_;
    platform::UserDefaults* defaults_ = nullptr;
    std::shared_ptr<marlow::ui::WindowActivation> windowActivation_;
    std::optional<marlow::engine::LLMProxy> proxy_;
    marlow::controller::Assistant assistant_;
    std::shared_ptr<marlow::account::AuthSession> auth_;
    std::shared_ptr<marlow::ui::AttentionCoordinator> attention_;
    std::shared_ptr<marlow::AttentionWindowController> attentionWindow_;
    std::shared_ptr<marlow::SettingsWindowController> settingsWindow_;
    std::shared_ptr<marlow::AboutWindowController> aboutWindow_;
    // The application lists windows weakly: these entries live as long as the delegate.
    std::vector<std::shared_ptr<platform::AppWindow>> listedWindows_;
    std::shared_ptr<OnboardingWindowController> onboarding_;
    std::vector<platform::URL> pendingURLs_;
    bool instanceRoleSettled_ = false;
    std::optional<marlow::lifecycle::SingleInstance::Instance> standingDownFor_;
    bool onboardingReachedDone_ = false;
    std::optional<bool> lastAllowed_;
    std::vector<platform::NotificationCenter::Token> iconRefreshTokens_;
    platform::NotificationCenter::Token uninstallObserver_;
    bool uninstallObserved_ = false;
    std::shared_ptr<marlow::lifecycle::Heartbeat> heartbeat_;
    platform::TaskHandle outageRetryTimer_;
    std::shared_ptr<marlow::masking::ModelInstall> modelInstall_;
    std::optional<marlow::masking::ModelInstallDependencies> installDependencies_;
    std::uint64_t modelInstallObserver_ = 0;
    std::shared_ptr<InstallWindowController> installWindow_;
    bool authSettled_ = false;
    bool intentionalQuit_ = false;
    std::shared_ptr<marlow::lifecycle::AppUpdateController> appUpdate_;
    std::unique_ptr<marlow::lifecycle::URLHandOver::Receiver> handOverReceiver_;
    std::shared_ptr<platform::TaskRunner> probationWorker_;
    // Where the settings and onboarding models do their blocking work (the uninstall environment
    // read, the login-item opt-in): a worker of the delegate's, joined when the delegate goes.
    std::shared_ptr<platform::TaskRunner> windowsWorker_;
    platform::TaskHandle standDownTimer_;
    platform::TaskHandle retryInstallTimer_;
    platform::TaskHandle probationTimer_;
    bool launched_ = false;
};
