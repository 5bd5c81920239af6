#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/lifecycle/LaunchProbe.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::lifecycle {

// The two rules of the deferred restart into an installed update.
namespace RestartPolicy {
// The user has been idle for at least the threshold, or the restart has waited at least the cap.
bool shouldApplyDeferred(double idleFor, double idleThreshold, std::optional<double> pendingFor, double stalenessCap);
// Nothing is in flight, or the wait has reached its cap.
bool shouldRestartNow(bool workInFlight, double waitedFor, double cap);
}  // namespace RestartPolicy

// The app's side of self-update: when to check, what is on offer, the install (download, checks,
// probe, swap with a kept rollback copy), the alerts, the probation of a build that has just come
// up, and the restart into an installed update while the user is away. Lives on the main runner.
class AppUpdateController : public std::enable_shared_from_this<AppUpdateController> {
public:
    struct Alert {
        std::string message;
        std::string informative;
        std::string button;
        bool operator==(const Alert&) const = default;
    };
    using SupervisionPair = std::optional<std::pair<std::filesystem::path, std::int64_t>>;

    // What the controller reads and calls besides its three callbacks; live() is the app's.
    struct Environment {
        std::shared_ptr<platform::TaskRunner> runner;       // the main runner: state, timers, continuations
        std::shared_ptr<platform::TaskRunner> probeRunner;  // where the blocking probe launch runs
        platform::UserDefaults* defaults = nullptr;
        std::filesystem::path bundleURL;
        std::int64_t build = 0;
        std::optional<std::string> shortVersion;  // "CFBundleShortVersionString"
        std::function<std::optional<platform::URL>()> manifestURL;
        std::function<bool()> onboardingNeeded;
        std::function<bool()> autoInstall;
        std::function<double()> secondsSinceLastInput;
        std::function<double()> probationPeriod;
        // A modal alert; the main runner keeps running.
        std::function<void(const Alert&)> showAlert;
        std::function<std::shared_ptr<AppUpdater>(const platform::URL& manifest, std::int64_t build)> makeUpdater;
        std::function<std::expected<void, AppUpdater::UpdateError>(const std::filesystem::path& candidate,
                                                                   const std::filesystem::path& reference)>
            verifySignature;
        std::function<LaunchProbe::Verdict(const std::filesystem::path& bundle, double timeout)> probe;

        // The running app's: main bundle, standard defaults, configured manifest, the desktop's
        // keyboard idle time, this build's signing key, the real probe. `showAlert` and
        // `onboardingNeeded` (the onboarding window's state) come from the app shell.
        static Environment live(std::shared_ptr<platform::TaskRunner> mainRunner, std::function<void(const Alert&)> showAlert);
    };

    static constexpr double checkInterval = 21'600.0;
    static constexpr double minimumCheckSpacing = 3'600.0;
    static constexpr double probeTimeout = 10.0;
    static constexpr double idleThreshold = 300.0;
    static constexpr double stalenessCap = 86'400.0;
    static constexpr double quietCheckInterval = 300.0;
    static constexpr double inFlightPoll = 1.0;
    static constexpr double inFlightCap = 20.0;

    static std::shared_ptr<AppUpdateController> create(Environment environment, std::function<void()> onChange,
                                                       std::function<bool()> hasWorkInFlight,
                                                       std::function<void(const std::filesystem::path&, SupervisionPair)> relaunch);

    void start();
    void checkInBackground();
    void performInstall(bool showAlertOnFailure, bool thenRestart);
    void confirmProbationOnTerminate();
    void stop();
    void applyPendingRestart();
    void applyPendingRestartIfQuiet();

    const std::optional<AppUpdater::Manifest>& available() const { return available_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<AppUpdater::Manifest>& installedPendingRestart() const { return installedPendingRestart_; }
    const std::optional<std::string>& updatesRequireSystem() const { return updatesRequireSystem_; }
    bool stuckOnRefusedBuild() const { return stuckOnRefusedBuild_; }
    bool checkInFlight() const { return checkInFlight_; }

private:
    AppUpdateController(Environment environment, std::function<void()> onChange, std::function<bool()> hasWorkInFlight,
                        std::function<void(const std::filesystem::path&, SupervisionPair)> relaunch);
    void startProbationIfProving();
    void announceFailedUpdateIfUserAsked();
    void finishCheck(AppUpdater::CheckResult result);
    void continueInstall(AppUpdater::Manifest manifest, bool showAlertOnFailure, bool thenRestart, AppUpdater::StageResult staged);
    void finishInstall(AppUpdater::Manifest manifest, bool showAlertOnFailure, bool thenRestart, AppUpdater::StagedUpdate staged,
                       LaunchProbe::Verdict verdict);
    void installFailed(const AppUpdater::Manifest& manifest, bool showAlertOnFailure, const AppUpdater::UpdateError& error);
    void restartWhenNothingIsInFlight();
    void stopQuietRestartTimer();
    void scheduleCheckTimer();
    void scheduleDeferredRestartTimer();
    void scheduleQuietRestartTick();
    platform::WallTime now() const;
    void changed() const;

    Environment env_;
    std::function<void()> onChange_;
    std::function<bool()> hasWorkInFlight_;
    std::function<void(const std::filesystem::path&, SupervisionPair)> relaunch_;

    std::optional<AppUpdater::Manifest> available_;
    bool isBusy_ = false;
    std::optional<AppUpdater::Manifest> installedPendingRestart_;
    std::optional<std::string> updatesRequireSystem_;
    bool stuckOnRefusedBuild_ = false;
    std::optional<std::filesystem::path> pendingRestartURL_;
    std::optional<platform::WallTime> pendingSince_;
    platform::TaskHandle deferredRestartTimer_;
    std::optional<platform::WallTime> lastCheck_;
    bool checkInFlight_ = false;
    platform::TaskHandle timer_;
    platform::TaskHandle probationTimer_;
    platform::TaskHandle quietRestartTimer_;
    std::optional<platform::WallTime> restartWhenQuietDeadline_;
};

}  // namespace marlow::lifecycle
