#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "masking/ModelInstaller.hpp"
#include "masking/ModelPin.hpp"
#include "masking/ModelRollback.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
class HttpSession;
class NetworkPathMonitor;
class TaskRunner;
class URL;
class UserDefaults;
}  // namespace platform

namespace marlow::masking {

// What a controller uses of the world. All but the probe are required: the owner (the app's
// composition root, a test) hands them in; a controller made without one stops the process.
struct ModelInstallDependencies {
    // The main queue: the controller's runner, where every step of a run and every report lands.
    std::shared_ptr<platform::TaskRunner> main;
    platform::UserDefaults* defaults = nullptr;  // the standard defaults in the app
    // The installer of one run: MaskerFactory::installer with the app's services.
    std::function<std::shared_ptr<Hushmark::ModelInstaller>(const std::filesystem::path&, const Hushmark::ModelPin&)>
        makeInstaller;
    // The network-cost test, answering on the runner it is given: NetworkCost::isExpensive.
    std::function<void(platform::Seconds, std::shared_ptr<platform::TaskRunner>, std::function<void(bool)>)> isExpensive;
    // The session of the distribution host's access check: MaskerFactory::distributionSession().
    std::shared_ptr<platform::HttpSession> distributionSession;
    // The self-probe of a new release; the rollback's default probe when empty.
    Hushmark::ModelRollback::Probe probe;
};

// What the network-cost test uses: the system's monitor when absent, and a serial queue of the
// test's own ("com.marlow.network-cost") when no queue is given.
struct NetworkCostDependencies {
    std::function<std::unique_ptr<platform::NetworkPathMonitor>()> makeMonitor;
    std::shared_ptr<platform::TaskRunner> queue;
};

// Gets the masking model onto the machine and keeps it current, on the main queue. A visible
// install (start, retry) publishes its phase, progress and failure for the install screen; a silent
// refresh (refreshIfOutdated) updates a complete model without touching what the user sees, waits
// for an unmetered connection and keeps the installed model whatever goes wrong. Every newly
// installed release goes on probation and is probed at once; one that fails is reported corrupted.
class ModelInstall : public std::enable_shared_from_this<ModelInstall> {
public:
    enum class Phase { idle, installing, error, complete };
    enum class Failure { offline, unreachable, corrupted, misconfigured, needsSpace, storeUnwritable };
    static std::string_view name(Failure failure);

    using Dependencies = ModelInstallDependencies;

    static std::shared_ptr<ModelInstall> make(std::filesystem::path installRoot, std::optional<Hushmark::ModelPin> pin,
                                              Dependencies dependencies);
    // Cancels the running task; its later steps find the controller gone and publish nothing.
    ~ModelInstall();
    ModelInstall(const ModelInstall&) = delete;
    ModelInstall& operator=(const ModelInstall&) = delete;

    Phase phase() const { return phase_; }
    std::optional<Failure> failure() const { return failure_; }
    double progress() const { return progress_; }
    // progress x 100, to the nearest whole number (halves away from zero).
    int progressPercent() const;
    // Whether the install root's "current" is a complete model folder.
    bool isInstalledToRoot() const;
    bool isRefreshing() const { return isRefreshing_; }
    // An install task is under way (from a run's start to its last step, probe included).
    bool hasTaskInFlight() const { return taskInFlight_; }
    const std::filesystem::path& installRoot() const { return installRoot_; }
    const std::optional<Hushmark::ModelPin>& pin() const { return pin_; }

    void start();
    // Empties the failed-release blocklist, then installs, forced.
    void retry();
    // A silent run, when a complete model is in place and automatic updates are on.
    void refreshIfOutdated();

    // The makers' download page (a setting).
    static platform::URL downloadURL();
    // A controller for the app's install root and no pin, showing the given values.
    static std::shared_ptr<ModelInstall> preview(Phase phase, double progress, std::optional<Failure> failure,
                                                 Dependencies dependencies);
    static Failure classify(const Hushmark::ModelInstaller::Failure& error);

    // Observers. `onChange` runs after any of phase, failure or progress was set; phase observers
    // run when the phase changed (repeats of the same phase are not reported). All on the main queue.
    std::function<void()> onChange;
    using ObserverID = std::uint64_t;
    ObserverID addPhaseObserver(std::function<void(Phase)> observer);
    void removePhaseObserver(ObserverID id);

    // Whether the connection is metered or in low-data mode, asked of the network path monitor.
    struct NetworkCost {
        using Dependencies = NetworkCostDependencies;
        // Answers once, posted to `replyRunner`: true for an expensive or constrained path; false
        // when the monitor has not reported within `timeout`, and without asking it when
        // "MARLOW_IGNORE_NETWORK_COST" is "1".
        static void isExpensive(platform::Seconds timeout, std::shared_ptr<platform::TaskRunner> replyRunner,
                                std::function<void(bool)> answer, Dependencies dependencies = {});
    };

private:
    struct Run;

    ModelInstall(std::filesystem::path installRoot, std::optional<Hushmark::ModelPin> pin, Dependencies dependencies);

    void run(bool silent, bool force);
    void apply(const Hushmark::ModelInstaller::Progress& report);
    void fail(const Hushmark::ModelInstaller::Failure& error);
    void finishSilentRun();
    Hushmark::ModelRollback rollback() const;

    void setPhase(Phase phase);
    void setFailure(std::optional<Failure> failure);
    void setProgress(double progress);

    // The steps of one run's task, each on the main queue.
    static void checkNetworkCost(const std::shared_ptr<Run>& run);
    static void checkHost(const std::shared_ptr<Run>& run);
    static void install(const std::shared_ptr<Run>& run);
    static void installed(const std::shared_ptr<Run>& run, Hushmark::ModelInstaller::Result result, bool retried);
    static void publish(const std::shared_ptr<Run>& run, bool reverted);
    static void failed(const std::shared_ptr<Run>& run, const Hushmark::ModelInstaller::Failure& error);
    static void end(const std::shared_ptr<Run>& run);

    const std::filesystem::path installRoot_;
    const std::optional<Hushmark::ModelPin> pin_;
    Dependencies dependencies_;

    Phase phase_ = Phase::idle;
    std::optional<Failure> failure_;
    double progress_ = 0;
    std::shared_ptr<std::atomic<bool>> task_;  // the running task's cancellation flag
    bool isRefreshing_ = false;
    bool taskInFlight_ = false;
    bool isSilent_ = false;
    bool forceRequested_ = false;

    std::map<ObserverID, std::function<void(Phase)>> phaseObservers_;
    ObserverID nextObserverID_ = 1;
};

}  // namespace marlow::masking
