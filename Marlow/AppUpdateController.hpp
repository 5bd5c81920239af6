#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

// The app's update controller as the shell drives it. This machine has no update channel yet: the
// checks and restarts do nothing, and only the confirmation of a build on probation acts.
class AppUpdateController {
public:
    using Relaunch = std::function<bool(const std::filesystem::path& bundle,
                                        const std::optional<std::pair<std::filesystem::path, long>>& supervising)>;
    AppUpdateController(std::function<void()> onChange, std::function<bool()> hasWorkInFlight, Relaunch relaunch);

    void start();
    void stop();
    void checkInBackground();
    void applyPendingRestartIfQuiet();
    void applyPendingRestart();
    void performInstall(bool showAlertOnFailure, bool thenRestart);
    bool isRunning() const { return running_; }

    // A clean quit of a build still on update probation confirms it as healthy.
    static void confirmProbationOnTerminate();

private:
    std::function<void()> onChange_;
    std::function<bool()> hasWorkInFlight_;
    Relaunch relaunch_;
    bool running_ = false;
};
