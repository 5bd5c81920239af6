/*
 * Runs visible installs and silent refreshes of the model as a chain of callbacks and publishes
 * their phase, progress and failure. run starts a task that passes through checkNetworkCost,
 * checkHost, install and installed and finishes in publish or failed; early exits and finished
 * runs alike close through end. The steps ask for their replies on the main queue, where the
 * controller's state is changed. isSilent_ decides whether a run shows anything and can flip
 * midway, when a visible request takes over a refresh; forceRequested_ carries a forced request
 * across that takeover.
 */
#include "MarlowCore/masking/ModelInstall.hpp"

#include <cmath>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/masking/DistAccess.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "masking/PrivacyFilter.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::masking {

namespace fs = std::filesystem;
using Hushmark::ModelInstaller;

namespace {
const platform::Log& log() {
    static const platform::Log instance("model-install");
    return instance;
}
// Bounds the wait of a silent refresh; when it runs out, the NetworkCost test answers "not
// expensive" and the refresh goes on.
constexpr platform::Seconds kNetworkCostTimeout{2.0};
}  // namespace

// Everything one install task carries; it holds the controller weakly.
struct ModelInstall::Run {
    std::weak_ptr<ModelInstall> owner;
    // How the run began. It stays true after a takeover, unlike isSilent(), and so tells end that
    // a refresh has to be closed.
    bool silent = false;
    bool force = false;
    fs::path installRoot;
    std::shared_ptr<ModelInstaller> installer;
    // The same object as the controller's task_ at the start of the run. The controller sets it to
    // cancel, and end compares the pointers to see whether this run is still the current one.
    std::shared_ptr<std::atomic<bool>> cancelled;
    Dependencies dependencies;
    // Empty when no version was installed before; the new release then skips probation.
    std::optional<std::string> previous;

    const std::shared_ptr<platform::TaskRunner>& main() const { return dependencies.main; }
    // The run publishes nothing while it is silent; once the controller is gone, the flag it
    // started with decides.
    bool isSilent() const {
        auto controller = owner.lock();
        return controller ? controller->isSilent_ : silent;
    }
    Hushmark::ModelRollback rollback() const {
        return MaskerFactory::rollback(installRoot, *dependencies.defaults);
    }
    ModelInstaller::ProgressHandler progressHandler() const {
        // Reports come from the installer's threads; each is applied on the main queue, ahead of
        // the result the installer posts there after them.
        return [owner = owner, main = dependencies.main](const ModelInstaller::Progress& report) {
            main->post([owner, report] {
                auto controller = owner.lock();
                // Silence is tested when the report is applied, not when it is made, so a refresh
                // made visible midway shows its progress from then on.
                if (controller && !controller->isSilent_) controller->apply(report);
            });
        };
    }
};

// --- Construction and published values --------------------------------------------------------------

std::shared_ptr<ModelInstall> ModelInstall::make(fs::path installRoot, std::optional<Hushmark::ModelPin> pin,
                                                 Dependencies dependencies) {
    // run calls weak_from_this, which gives a usable pointer only when a shared_ptr owns the
    // object.
    return std::shared_ptr<ModelInstall>(new ModelInstall(std::move(installRoot), std::move(pin), std::move(dependencies)));
}

ModelInstall::ModelInstall(fs::path installRoot, std::optional<Hushmark::ModelPin> pin, Dependencies dependencies)
    : installRoot_(std::move(installRoot)), pin_(std::move(pin)), dependencies_(std::move(dependencies)) {
    // These five are used later without a null check, so they are demanded up front. The probe is
    // merely passed on to the rollback and is not demanded.
    requireDependency(dependencies_.main, "ModelInstall", "main queue");
    requireDependency(dependencies_.defaults, "ModelInstall", "user defaults");
    requireDependency(dependencies_.makeInstaller, "ModelInstall", "installer maker");
    requireDependency(dependencies_.isExpensive, "ModelInstall", "network-cost test");
    requireDependency(dependencies_.distributionSession, "ModelInstall", "distribution session");
}

ModelInstall::~ModelInstall() {
    // checkHost and install look at this flag on entry. A run already past them carries on, with
    // no controller left to publish to.
    if (task_) *task_ = true;
}

std::string_view ModelInstall::name(Failure failure) {
    switch (failure) {
    case Failure::offline: return "offline";
    case Failure::unreachable: return "unreachable";
    case Failure::corrupted: return "corrupted";
    case Failure::misconfigured: return "misconfigured";
    case Failure::needsSpace: return "needsSpace";
    case Failure::storeUnwritable: return "storeUnwritable";
    }
    return "unreachable";
}

// Rounds to the nearest whole number: 0.994 gives 99, while 0.996 already gives 100.
int ModelInstall::progressPercent() const { return static_cast<int>(std::lround(progress_ * 100.0)); }

bool ModelInstall::isInstalledToRoot() const { return ModelInstaller::isCompleteModelDir(installRoot_ / "current"); }

// onChange fires on each call, even when the phase stays the same; the phase observers hear of
// real changes only. The new phase is stored first, so callbacks that read it see the new value.
void ModelInstall::setPhase(Phase phase) {
    const bool changed = phase_ != phase;
    phase_ = phase;
    if (onChange) onChange();
    if (!changed) return;
    // Observers may add or remove observers: walk a copy.
    auto observers = phaseObservers_;
    // An observer removed by an earlier one during this walk is still called, because the copy
    // holds it; one added during the walk waits for the next change.
    for (const auto& [id, observer] : observers) observer(phase);
}

void ModelInstall::setFailure(std::optional<Failure> failure) {
    failure_ = failure;
    if (onChange) onChange();
}

void ModelInstall::setProgress(double progress) {
    progress_ = progress;
    if (onChange) onChange();
}

ModelInstall::ObserverID ModelInstall::addPhaseObserver(std::function<void(Phase)> observer) {
    const ObserverID id = nextObserverID_++;
    phaseObservers_[id] = std::move(observer);
    return id;
}

void ModelInstall::removePhaseObserver(ObserverID id) { phaseObservers_.erase(id); }

platform::URL ModelInstall::downloadURL() { return account::BackendConfig::downloadPageURL(); }

std::shared_ptr<ModelInstall> ModelInstall::preview(Phase phase, double progress, std::optional<Failure> failure,
                                                    Dependencies dependencies) {
    // Without a pin, a request made on this controller cannot get as far as creating an installer.
    auto controller = make(MaskerFactory::installRoot(), std::nullopt, std::move(dependencies));
    controller->setPhase(phase);
    controller->setProgress(progress);
    controller->setFailure(failure);
    return controller;
}

// Folds the installer's errors into the failures the controller publishes. An invalid pin and a
// failed download both read as unreachable, a wrong checksum and a failed unpack both as
// corrupted. Anything that is not an InstallError is read as a std::error_code: lack of space is
// tested first, then permission, and the rest is unreachable.
ModelInstall::Failure ModelInstall::classify(const ModelInstaller::Failure& error) {
    using Kind = ModelInstaller::InstallError::Kind;
    if (const auto* own = std::get_if<ModelInstaller::InstallError>(&error)) {
        switch (own->kind) {
        case Kind::offline: return Failure::offline;
        case Kind::invalidPin: return Failure::unreachable;
        case Kind::checksumMismatch: return Failure::corrupted;
        case Kind::downloadFailed: return Failure::unreachable;
        case Kind::unpackFailed: return Failure::corrupted;
        case Kind::outOfSpace: return Failure::needsSpace;
        case Kind::storeUnwritable: return Failure::storeUnwritable;
        }
        return Failure::unreachable;
    }
    const auto& system = std::get<std::error_code>(error);
    if (ModelInstaller::isOutOfSpaceError(system)) return Failure::needsSpace;
    if (ModelInstaller::isPermissionError(system)) return Failure::storeUnwritable;
    return Failure::unreachable;
}

Hushmark::ModelRollback ModelInstall::rollback() const {
    return MaskerFactory::rollback(installRoot_, *dependencies_.defaults);
}

// --- Requests -------------------------------------------------------------------------------------

void ModelInstall::start() { run(false, false); }

void ModelInstall::retry() {
    // Cleared before the run, which reads the blocked versions when it reaches install. The forced
    // run then skips the probation and already-installed exits.
    rollback().clearBlocklist();
    run(false, true);
}

void ModelInstall::refreshIfOutdated() {
    // A refresh needs a complete model in place, so it does not perform a first install.
    if (isInstalledToRoot() && UpdatePreferences::autoInstall(*dependencies_.defaults)) run(true, false);
}

// The order of the tests matters: a visible request first tries to take over a refresh, then
// requests that would start a second run are dropped, then an unforced one may find nothing to do,
// and only then is the pin required. An already installed model is therefore reported complete
// even with no pin configured.
void ModelInstall::run(bool silent, bool force) {
    if (!silent && isRefreshing_) {
        // The refresh under way becomes this visible install; its end settles the phase.
        isSilent_ = false;
        // The "or" keeps an earlier forced request: a plain start() after retry() does not
        // withdraw it.
        forceRequested_ = forceRequested_ || force;
        setPhase(Phase::installing);
        setProgress(0);
        setFailure(std::nullopt);
        return;
    }
    // With a refresh under way only a silent request gets this far.
    if (phase_ == Phase::installing || isRefreshing_) return;
    if (!force) {
        // While a probation record exists, an unforced request leaves both the model and the
        // published phase alone.
        if (rollback().probation()) return;
        if (!silent && isInstalledToRoot()) {
            setPhase(Phase::complete);
            setProgress(1.0);
            setFailure(std::nullopt);
            return;
        }
    }
    if (!pin_) {
        if (silent) return;
        log().error("model install: no distribution base configured (set MACOS_MANIFEST_URL)");
        setPhase(Phase::error);
        setFailure(Failure::misconfigured);
        return;
    }

    isSilent_ = silent;
    // A forced request left from an earlier run must not trigger a second pass in this one.
    forceRequested_ = false;
    if (silent) {
        isRefreshing_ = true;
    } else {
        setPhase(Phase::installing);
        setProgress(0);
        setFailure(std::nullopt);
    }
    // The old run's flag is raised and a new object made for this run. Resetting the old one to
    // false would revive a run that still holds it.
    if (task_) *task_ = true;
    task_ = std::make_shared<std::atomic<bool>>(false);
    taskInFlight_ = true;
    MaskerFactory::bootstrap();

    auto run = std::make_shared<Run>();
    run->owner = weak_from_this();
    run->silent = silent;
    run->force = force;
    run->installRoot = installRoot_;
    run->installer = requireDependency(dependencies_.makeInstaller(installRoot_, *pin_), "model install run", "installer");
    run->cancelled = task_;
    run->dependencies = dependencies_;
    // Posting lets run return before the first step is taken. From here on the callbacks hold the
    // Run and keep it alive.
    dependencies_.main->post([run] { checkNetworkCost(run); });
}

// --- The task -------------------------------------------------------------------------------------

void ModelInstall::checkNetworkCost(const std::shared_ptr<Run>& run) {
    // Visible installs skip the cost test and go ahead on a metered connection too.
    if (!run->silent) return checkHost(run);
    run->dependencies.isExpensive(kNetworkCostTimeout, run->main(), [run](bool expensive) {
        // Silence is asked for again because a visible request may have taken over during the
        // wait; the install then proceeds whatever the connection costs.
        if (expensive && run->isSilent()) {
            log().info("model refresh deferred: connection is metered or low-data");
            return end(run);
        }
        checkHost(run);
    });
}

void ModelInstall::checkHost(const std::shared_ptr<Run>& run) {
    if (*run->cancelled) return end(run);
    auto manifest = account::BackendConfig::manifestURL();
    // Without a manifest URL there is no host to ask, so the installer is left to find out whether
    // the download works.
    if (!manifest) return install(run);
    auto session = run->dependencies.distributionSession;
    // hostRefuses takes the session by reference, so the callback captures the pointer to keep it
    // alive until the answer. A request that fails outright counts as "not refused", which leaves
    // network trouble for the installer to report with its own error.
    DistAccess::hostRefuses(*manifest, *session, run->main(), [run, session](bool refused) {
        if (!refused) return install(run);
        log().error("model install refused: the distribution host rejected this build's credential");
        auto controller = run->owner.lock();
        if (controller && !controller->isSilent_) {
            controller->setPhase(Phase::error);
            controller->setFailure(Failure::misconfigured);
        }
        end(run);
    });
}

void ModelInstall::install(const std::shared_ptr<Run>& run) {
    // Tested again because the run may have been cancelled while the host's answer was awaited.
    if (*run->cancelled) return end(run);
    // The release to return to if the new one fails its probe.
    run->previous = run->installer->installedVersion();
    // The previous version has to be read before this call, which may replace the installed one.
    run->installer->ensureLatest(run->force, run->rollback().blockedVersions(), run->progressHandler(), run->main(),
                                 [run](ModelInstaller::Result result) { installed(run, std::move(result), false); });
}

// Takes the outcome of either installer pass; retried marks the second, forced pass and limits a
// run to one repeat.
void ModelInstall::installed(const std::shared_ptr<Run>& run, ModelInstaller::Result result, bool retried) {
    if (!result) return failed(run, result.error());
    auto controller = run->owner.lock();
    if (!retried && !result->installed && controller && controller->forceRequested_) {
        // A forced install was asked for while this run found the model up to date.
        controller->forceRequested_ = false;
        run->installer->ensureLatest(true, run->rollback().blockedVersions(), run->progressHandler(), run->main(),
                                     [run](ModelInstaller::Result again) { installed(run, std::move(again), true); });
        return;
    }
    // The model was already up to date, so there is no new release to probe and no cached model
    // state to drop.
    if (!result->installed) return publish(run, false);

    Hushmark::PrivacyFilter::invalidateModelState();
    // After a first install there is no earlier release to return to, so it is published without a
    // probe.
    if (!run->previous) return publish(run, false);
    auto rollback = run->rollback();
    // The last component of the installed folder stands for the new version: a directory ending in
    // "/1.3" is armed as "1.3". Arming comes before the probe, so that verify has a record to
    // judge.
    rollback.arm(result->directory.filename().string(), *run->previous);
    rollback.verify(run->dependencies.probe, run->main(), [run](Hushmark::ModelRollback::Verdict verdict) {
        // Only a reverted verdict is published as an error; any other counts as complete.
        publish(run, verdict == Hushmark::ModelRollback::Verdict::reverted);
    });
}

void ModelInstall::publish(const std::shared_ptr<Run>& run, bool reverted) {
    auto controller = run->owner.lock();
    // A run that is still silent shows nothing, even when the release was reverted, but it still
    // has to reach end.
    if (controller && !run->isSilent()) {
        if (reverted) {
            controller->setPhase(Phase::error);
            controller->setFailure(Failure::corrupted);
        } else {
            controller->setPhase(Phase::complete);
            controller->setProgress(1.0);
        }
    }
    end(run);
}

void ModelInstall::failed(const std::shared_ptr<Run>& run, const ModelInstaller::Failure& error) {
    const std::string description = ModelInstaller::describe(error);
    // Decided at the moment of failure, so a refresh that was made visible midway reports its
    // error as a visible install does.
    if (run->isSilent()) {
        log().error("model refresh failed (keeping the installed model at %{public}s): %{public}s",
                    run->installRoot.string(), description);
    } else {
        log().error("model install failed: %{public}s", description);
        if (auto controller = run->owner.lock()) controller->fail(error);
    }
    end(run);
}

void ModelInstall::end(const std::shared_ptr<Run>& run) {
    // If a newer run has replaced task_, the late end of an older one must not mark the newer one
    // as finished.
    if (auto controller = run->owner.lock(); controller && controller->task_ == run->cancelled)
        controller->taskInFlight_ = false;
    if (!run->silent) return;
    // Posted so that progress reports already waiting on the main queue are applied before the
    // refresh is settled.
    run->main()->post([owner = run->owner] {
        if (auto controller = owner.lock()) controller->finishSilentRun();
    });
}

void ModelInstall::finishSilentRun() {
    // Cleared first: with it still set, the run call below would take the takeover branch and
    // start nothing.
    isRefreshing_ = false;
    // A phase other than installing means that publish, fail or a progress report has already
    // settled the visible outcome.
    if (isSilent_ || phase_ != Phase::installing) return;
    // The refresh was made visible and ended without publishing.
    if (forceRequested_) {
        forceRequested_ = false;
        // run drops requests while the phase is installing, so the phase has to leave it before
        // the forced install can start.
        setPhase(Phase::idle);
        run(false, true);
    } else if (isInstalledToRoot()) {
        setPhase(Phase::complete);
        setProgress(1.0);
    } else {
        setPhase(Phase::error);
        // A more specific failure that is already recorded is kept.
        if (!failure_) setFailure(Failure::unreachable);
    }
}

void ModelInstall::apply(const ModelInstaller::Progress& report) {
    using Kind = ModelInstaller::Progress::Kind;
    switch (report.kind) {
    case Kind::downloading:
        setPhase(Phase::installing);
        setProgress(report.fraction);
        break;
    case Kind::upToDate:
        // With a forced request pending, installed is about to run the installer again, so showing
        // complete now would be premature.
        if (forceRequested_) break;
        setPhase(Phase::complete);
        setProgress(1.0);
        break;
    // When an earlier release exists, the probe comes after this report, and publish may still
    // turn complete into an error.
    case Kind::installed:
        setPhase(Phase::complete);
        setProgress(1.0);
        break;
    // These stages leave the phase and the fraction as they were last set.
    case Kind::checking:
    case Kind::verifying:
    case Kind::installing: break;
    }
}

void ModelInstall::fail(const ModelInstaller::Failure& error) {
    setPhase(Phase::error);
    const Failure kind = classify(error);
    setFailure(kind);
    log().error("model install failure kind: %{public}s", std::string(name(kind)));
}

}  // namespace marlow::masking
