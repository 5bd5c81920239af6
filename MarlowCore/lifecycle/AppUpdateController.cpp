/*
 * Drives an update from periodic check to restart. A check may yield an offer; installing it
 * downloads and stages the build, verifies its signature, probes it on a separate runner, swaps it
 * in and arms a rollback. The restart then waits for an idle user, a staleness cap or, when asked
 * for at once, for work in flight to end. After the relaunch the new build serves a probation
 * before it is confirmed. State changes happen on env_.runner, and callbacks hold only weak
 * references, so a late one does nothing once the controller is gone.
 */
#include "MarlowCore/lifecycle/AppUpdateController.hpp"

#include <cmath>

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "MarlowCore/lifecycle/UpdateRollback.hpp"
#include "MarlowCore/masking/UpdatePreferences.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace RestartPolicy {

// Either condition is enough. With a threshold of 300 s and a cap of 86400 s, a user idle for 20 s
// is left alone until the update has been pending for 86400 s. Without a pending time only
// idleness counts.
bool shouldApplyDeferred(double idleFor, double idleThreshold, std::optional<double> pendingFor, double stalenessCap) {
    return idleFor >= idleThreshold || (pendingFor && *pendingFor >= stalenessCap);
}

// Work in flight delays the restart only until the cap; a wait exactly equal to the cap already
// restarts.
bool shouldRestartNow(bool workInFlight, double waitedFor, double cap) { return !workInFlight || waitedFor >= cap; }

}  // namespace RestartPolicy

namespace {

const platform::Log& updateControllerLog() {
    static const platform::Log log("update");
    return log;
}

double secondsBetween(platform::WallTime from, platform::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

AppUpdateController::Environment AppUpdateController::Environment::live(std::shared_ptr<platform::TaskRunner> mainRunner,
                                                                       std::function<void(const Alert&)> showAlert) {
    // onboardingNeeded is not filled in here although create() requires it, so the caller must set
    // it on the returned environment first.
    Environment env;
    env.runner = std::move(mainRunner);
    // Probing a staged build blocks until a verdict or a timeout, so it gets its own serial runner
    // and the main one stays responsive.
    env.probeRunner = std::make_shared<platform::SerialExecutor>("update-probe");
    env.defaults = &platform::UserDefaults::standard();
    const auto& bundle = platform::Bundle::main();
    env.bundleURL = bundle.bundlePath();
    env.build = AppUpdater::bundleBuild(bundle);
    env.shortVersion = bundle.infoString("CFBundleShortVersionString");
    env.manifestURL = [] { return account::BackendConfig::manifestURL(); };
    env.autoInstall = [] { return masking::UpdatePreferences::autoInstall(); };
    env.secondsSinceLastInput = [] { return platform::Desktop::current()->keyboard().secondsSinceLastInput(); };
    env.probationPeriod = [] { return UpdateRollback::probationPeriod(); };
    env.showAlert = std::move(showAlert);
    env.makeUpdater = [](const platform::URL& manifest, std::int64_t build) { return std::make_shared<AppUpdater>(manifest, build); };
    env.verifySignature = [](const std::filesystem::path& candidate, const std::filesystem::path& reference) {
        return AppUpdater::verifyCodeSignature(candidate, reference);
    };
    env.probe = LaunchProbe::run;
    return env;
}

// The three callbacks may be empty, unlike the environment's functions: each is tested before it
// is called, and an empty hasWorkInFlight counts as no work. The result is a shared_ptr because
// the timers and callbacks rely on weak_from_this(), which needs such an owner.
std::shared_ptr<AppUpdateController> AppUpdateController::create(
    Environment environment, std::function<void()> onChange, std::function<bool()> hasWorkInFlight,
    std::function<void(const std::filesystem::path&, SupervisionPair)> relaunch) {
    const char* owner = "AppUpdateController";
    requireDependency(environment.runner, owner, "runner");
    requireDependency(environment.probeRunner, owner, "probeRunner");
    requireDependency(environment.defaults, owner, "defaults");
    requireDependency(static_cast<bool>(environment.manifestURL), owner, "manifestURL");
    requireDependency(static_cast<bool>(environment.onboardingNeeded), owner, "onboardingNeeded");
    requireDependency(static_cast<bool>(environment.autoInstall), owner, "autoInstall");
    requireDependency(static_cast<bool>(environment.secondsSinceLastInput), owner, "secondsSinceLastInput");
    requireDependency(static_cast<bool>(environment.probationPeriod), owner, "probationPeriod");
    requireDependency(static_cast<bool>(environment.showAlert), owner, "showAlert");
    requireDependency(static_cast<bool>(environment.makeUpdater), owner, "makeUpdater");
    requireDependency(static_cast<bool>(environment.verifySignature), owner, "verifySignature");
    requireDependency(static_cast<bool>(environment.probe), owner, "probe");
    return std::shared_ptr<AppUpdateController>(
        new AppUpdateController(std::move(environment), std::move(onChange), std::move(hasWorkInFlight), std::move(relaunch)));
}

AppUpdateController::AppUpdateController(Environment environment, std::function<void()> onChange,
                                         std::function<bool()> hasWorkInFlight,
                                         std::function<void(const std::filesystem::path&, SupervisionPair)> relaunch)
    : env_(std::move(environment)),
      onChange_(std::move(onChange)),
      hasWorkInFlight_(std::move(hasWorkInFlight)),
      relaunch_(std::move(relaunch)) {}

platform::WallTime AppUpdateController::now() const { return env_.runner->clock().now(); }

void AppUpdateController::changed() const {
    if (onChange_) onChange_();
}

// The first check runs at once and the timer repeats it. While a rollback is pending that check
// returns early; the probation timer makes up for it with a check of its own after confirming the
// build.
void AppUpdateController::start() {
    announceFailedUpdateIfUserAsked();
    startProbationIfProving();
    checkInBackground();
    scheduleCheckTimer();
}

// Each posting fires once, so the callback arms the next one itself. The chain ends when timer_ is
// cancelled or the controller is destroyed.
void AppUpdateController::scheduleCheckTimer() {
    timer_ = env_.runner->postDelayed(platform::Seconds(checkInterval), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->checkInBackground();
        self->scheduleCheckTimer();
    });
}

void AppUpdateController::announceFailedUpdateIfUserAsked() {
    UpdateRollback rollback(env_.bundleURL, *env_.defaults);
    if (!rollback.unannouncedFailure()) return;
    // Marked first, so a crash while the alert is up does not show it again.
    rollback.markFailureAnnounced();
    const std::string version = env_.shortVersion.value_or("this version");
    env_.showAlert({"Update didn\u2019t complete", "Marlow has gone back to " + version + " and is working normally.", "OK"});
}

void AppUpdateController::startProbationIfProving() {
    UpdateRollback rollback(env_.bundleURL, *env_.defaults);
    rollback.sweepOrphans();
    // The orphan sweep above happens at every start; only a build that is still proving itself
    // goes on to the probation timer.
    if (!rollback.isProving(env_.build)) return;
    // Recorded before the probation period begins, so a build that dies early has still left a
    // trace of its launch.
    rollback.markLaunched(env_.build);
    const double period = env_.probationPeriod();
    updateControllerLog().log("build %ld on probation for %lds", static_cast<long>(env_.build), static_cast<long>(period));
    probationTimer_ = env_.runner->postDelayed(platform::Seconds(period), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        UpdateRollback rollback(self->env_.bundleURL, *self->env_.defaults);
        // Confirmation has to precede the check at the end, because checkInBackground() does
        // nothing while a rollback is pending. Surviving the full period also clears the recorded
        // failures, which a clean early quit in confirmProbationOnTerminate() does not.
        rollback.confirmHealthy();
        rollback.clearFailures();
        updateControllerLog().log("build %ld confirmed healthy; rollback copy dropped", static_cast<long>(self->env_.build));
        self->checkInBackground();
    });
}

void AppUpdateController::checkInBackground() {
    // lastCheck_ moves only on a successful reply or a permanent error, so after a passing failure
    // the next timer tick may try again without waiting out the spacing.
    if (lastCheck_ && secondsBetween(*lastCheck_, now()) < minimumCheckSpacing) return;
    // Once a build is installed and awaits its restart, no further offers are looked for until the
    // app has relaunched.
    if (isBusy_ || checkInFlight_ || installedPendingRestart_) return;
    if (UpdateRollback(env_.bundleURL, *env_.defaults).isPending()) return;
    if (env_.onboardingNeeded()) return;
    const auto manifestURL = env_.manifestURL();
    if (!manifestURL) return;
    if (InstallSupport::isTransientBundleLocation(env_.bundleURL.string())) return;

    // Raised before check() is called, so that even a callback arriving immediately has its reset
    // in finishCheck() as the last word.
    checkInFlight_ = true;
    auto updater = env_.makeUpdater(*manifestURL, env_.build);
    updater->check(env_.runner, {}, [weak = weak_from_this()](AppUpdater::CheckResult result) {
        if (auto self = weak.lock()) self->finishCheck(std::move(result));
    });
}

// Takes three kinds of result: an error, a success without a manifest, and a success with one. A
// success without a manifest leaves any offer already held, and the stuck flag, as they were.
void AppUpdateController::finishCheck(AppUpdater::CheckResult result) {
    if (result) {
        lastCheck_ = now();
        // A successful reply makes an earlier "needs another system" message obsolete, whether or
        // not it carries an offer.
        if (updatesRequireSystem_) {
            updatesRequireSystem_.reset();
            changed();
        }
        if (result->has_value()) {
            const AppUpdater::Manifest offered = **result;
            UpdateRollback rollback(env_.bundleURL, *env_.defaults);
            if (rollback.isRefused(offered.build, now())) {
                updateControllerLog().log("skipping build %ld: failed on this Mac", static_cast<long>(offered.build));
                // The flag turns on from the third distinct failed build; one or two refused
                // builds are skipped quietly. Listeners are told only when the flag flips, not at
                // each check.
                const bool stuck = rollback.distinctFailedBuilds() > 2;
                if (stuck != stuckOnRefusedBuild_) {
                    stuckOnRefusedBuild_ = stuck;
                    changed();
                }
            } else {
                if (stuckOnRefusedBuild_) {
                    stuckOnRefusedBuild_ = false;
                    changed();
                }
                // A build that is already on offer is left alone, so repeated checks neither
                // notify again nor start another automatic install for it.
                if (!available_ || available_->build != offered.build) {
                    available_ = offered;
                    updateControllerLog().log("update available: build %ld (%{public}s)", static_cast<long>(offered.build),
                                              offered.version);
                    // available_ must be set before this call, which reads it. An automatic
                    // install shows no alert on failure and leaves the restart to the idle timer.
                    // It can fail before returning and withdraw the offer, so changed() comes
                    // after it.
                    if (env_.autoInstall()) performInstall(false, false);
                    changed();
                }
            }
        }
    } else {
        const auto& error = result.error();
        // A permanent error counts as a completed check, because asking again soon would give the
        // same answer.
        if (error.isPermanent()) lastCheck_ = now();
        if (error.kind == AppUpdater::UpdateError::Kind::incompatibleSystem && updatesRequireSystem_ != error.text) {
            updatesRequireSystem_ = error.text;
            changed();
        }
        updateControllerLog().error("update check failed: %{public}s", error.describe());
    }
    // Lowered last, so a checkInBackground() triggered from changed() above cannot start a second
    // check while this result is still being handled.
    checkInFlight_ = false;
}

// Starts the install chain, which continues in continueInstall() and finishInstall(). isBusy_
// stays set across all the asynchronous steps and is lowered only at the end of finishInstall() or
// installFailed(), so each failing step has to leave through installFailed().
void AppUpdateController::performInstall(bool showAlertOnFailure, bool thenRestart) {
    if (!available_ || isBusy_ || installedPendingRestart_) return;
    const auto manifestURL = env_.manifestURL();
    if (!manifestURL) return;
    if (UpdateRollback(env_.bundleURL, *env_.defaults).isPending()) return;
    // A copy, because installFailed() takes the manifest by reference and may reset available_;
    // passing *available_ itself would leave that reference dangling.
    AppUpdater::Manifest manifest = *available_;
    isBusy_ = true;
    changed();
    // A copy that is unsigned, or a build that trusts no key, can never accept what it would
    // download: nothing is fetched or unpacked for it.
    if (auto verifiable = env_.verifySignature(env_.bundleURL, env_.bundleURL); !verifiable)
        return installFailed(manifest, showAlertOnFailure, verifiable.error());
    auto updater = env_.makeUpdater(*manifestURL, env_.build);
    // Staging next to the installed bundle normally keeps both on one volume, where the later swap
    // needs no copying between disks.
    updater->downloadAndStage(manifest, env_.bundleURL.parent_path(), env_.runner, {},
                              [weak = weak_from_this(), manifest, showAlertOnFailure, thenRestart](AppUpdater::StageResult staged) {
                                  if (auto self = weak.lock())
                                      self->continueInstall(manifest, showAlertOnFailure, thenRestart, std::move(staged));
                              });
}

void AppUpdateController::continueInstall(AppUpdater::Manifest manifest, bool showAlertOnFailure, bool thenRestart,
                                          AppUpdater::StageResult staged) {
    if (!staged) return installFailed(manifest, showAlertOnFailure, staged.error());
    // Nothing downloaded runs before its signature has passed.
    if (auto verified = env_.verifySignature(staged->appURL, env_.bundleURL); !verified) {
        (void)platform::Files::removeItem(staged->appURL.parent_path());
        return installFailed(manifest, showAlertOnFailure, verified.error());
    }
    // The probe function and the runner are captured by value so the probe thread never touches
    // the controller. The weak pointer is locked only back on the main runner, where the state may
    // be changed.
    env_.probeRunner->post([weak = weak_from_this(), probe = env_.probe, runner = env_.runner, manifest = std::move(manifest),
                            showAlertOnFailure, thenRestart, staged = std::move(*staged)]() mutable {
        auto verdict = probe(staged.appURL, probeTimeout);
        runner->post([weak, manifest = std::move(manifest), showAlertOnFailure, thenRestart, staged = std::move(staged),
                      verdict = std::move(verdict)]() mutable {
            if (auto self = weak.lock())
                self->finishInstall(std::move(manifest), showAlertOnFailure, thenRestart, std::move(staged), std::move(verdict));
        });
    });
}

void AppUpdateController::finishInstall(AppUpdater::Manifest manifest, bool showAlertOnFailure, bool thenRestart,
                                        AppUpdater::StagedUpdate staged, LaunchProbe::Verdict verdict) {
    const auto stagingFolder = staged.appURL.parent_path();
    // Only a DoesNotLoad verdict stops the install; any other verdict lets it go on.
    if (const auto* failed = std::get_if<LaunchProbe::DoesNotLoad>(&verdict)) {
        (void)platform::Files::removeItem(stagingFolder);
        return installFailed(manifest, showAlertOnFailure,
                             AppUpdater::UpdateError{AppUpdater::UpdateError::Kind::doesNotLaunch, failed->reason, "", 0});
    }
    UpdateRollback rollback(env_.bundleURL, *env_.defaults);
    // The payload name comes from UpdateRollback because applyPendingRestart() later looks for the
    // payload through the same class, and both must mean the same path.
    auto installed = AppUpdater::installStaged(staged.appURL, env_.bundleURL, rollback.payloadName());
    if (!installed) {
        (void)platform::Files::removeItem(stagingFolder);
        return installFailed(manifest, showAlertOnFailure,
                             AppUpdater::UpdateError{AppUpdater::UpdateError::Kind::fileSystem, installed.error().message(), "", 0});
    }
    // Armed only after the swap succeeded, so a failed install starts no probation, and before any
    // restart, because applyPendingRestart() reads the probation build to set up supervision.
    rollback.arm(manifest.build, thenRestart);
    (void)platform::Files::removeItem(stagingFolder);
    updateControllerLog().log("installed build %ld (%{public}s); pending restart", static_cast<long>(manifest.build), manifest.version);
    installedPendingRestart_ = manifest;
    pendingRestartURL_ = *installed;
    pendingSince_ = now();
    available_.reset();
    changed();
    // The idle timer is armed even when an immediate restart was asked for. Whichever path applies
    // the update first cancels both timers. The pending fields above must already be set, since
    // the restart methods return without them.
    scheduleDeferredRestartTimer();
    if (thenRestart) restartWhenNothingIsInFlight();
    isBusy_ = false;
    changed();
}

// The error decides what happens to the offer. One that disqualifies the build is recorded, so
// finishCheck() can refuse that build later, and the offer is dropped; one that merely withdraws
// the offer drops it without a record; any other keeps it available for another attempt.
void AppUpdateController::installFailed(const AppUpdater::Manifest& manifest, bool showAlertOnFailure,
                                        const AppUpdater::UpdateError& error) {
    updateControllerLog().error("update install failed: %{public}s", error.describe());
    if (error.disqualifiesBuild()) {
        UpdateRollback(env_.bundleURL, *env_.defaults).recordFailure(manifest.build, manifest.version, now());
        available_.reset();
        changed();
    } else if (error.withdrawsOffer()) {
        available_.reset();
        changed();
    }
    if (showAlertOnFailure) {
        const std::string version = env_.shortVersion.value_or("this version");
        env_.showAlert({"Update failed", "Marlow is still on " + version + " and working normally.", "OK"});
    }
    isBusy_ = false;
    changed();
}

// A clean quit during probation is taken as proof that the build works, so a user who quits early
// does not leave it unconfirmed.
void AppUpdateController::confirmProbationOnTerminate() {
    UpdateRollback rollback(env_.bundleURL, *env_.defaults);
    if (!rollback.isProving(env_.build)) return;
    updateControllerLog().log("build %ld quit cleanly while on probation; confirming", static_cast<long>(env_.build));
    rollback.confirmHealthy();
}

// Cancels the timers only. A check or install already under way still delivers its result while
// the controller lives.
void AppUpdateController::stop() {
    timer_.cancel();
    deferredRestartTimer_.cancel();
    probationTimer_.cancel();
    quietRestartTimer_.cancel();
}

void AppUpdateController::scheduleDeferredRestartTimer() {
    deferredRestartTimer_ = env_.runner->postDelayed(platform::Seconds(quietCheckInterval), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Re-armed before trying to apply, because applyPendingRestart() cancels this timer; in
        // the opposite order the new timer would survive that cancellation.
        self->scheduleDeferredRestartTimer();
        self->applyPendingRestartIfQuiet();
    });
}

void AppUpdateController::applyPendingRestart() {
    if (!pendingRestartURL_) return;
    // Copied out because the member is reset next. Clearing the pending state before relaunch_
    // runs means a second trigger, or a call back into this object, finds nothing to apply, so one
    // install leads to at most one relaunch.
    const auto url = *pendingRestartURL_;
    installedPendingRestart_.reset();
    pendingRestartURL_.reset();
    deferredRestartTimer_.cancel();
    quietRestartTimer_.cancel();
    UpdateRollback rollback(url, *env_.defaults);
    SupervisionPair pair;
    // Supervision needs both a build on probation and a payload to return to. If either is missing
    // the pair stays empty and the app is relaunched without a build to watch.
    if (auto build = rollback.probationBuild(); build && rollback.payloadExists()) pair = std::make_pair(rollback.payloadURL(), *build);
    if (relaunch_) relaunch_(url, pair);
}

void AppUpdateController::applyPendingRestartIfQuiet() {
    if (!installedPendingRestart_) return;
    const auto pendingFor = pendingSince_ ? std::optional(secondsBetween(*pendingSince_, now())) : std::nullopt;
    // Used only to name the reason in the log; the decision itself is made by RestartPolicy below,
    // with the same cap.
    const bool stale = pendingFor && *pendingFor >= stalenessCap;
    const double idle = env_.secondsSinceLastInput();
    if (!RestartPolicy::shouldApplyDeferred(idle, idleThreshold, pendingFor, stalenessCap)) return;
    updateControllerLog().log("applying deferred update (%{public}s)", std::string(stale ? "staleness cap" : "user idle"));
    applyPendingRestart();
}

// Restarts at once when no work is running; otherwise it fixes a deadline one cap from now and
// polls until the work ends or the deadline passes.
void AppUpdateController::restartWhenNothingIsInFlight() {
    if (!installedPendingRestart_) return;
    if (!hasWorkInFlight_ || !hasWorkInFlight_()) return applyPendingRestart();
    restartWhenQuietDeadline_ = now() + std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(inFlightCap));
    scheduleQuietRestartTick();
}

void AppUpdateController::scheduleQuietRestartTick() {
    quietRestartTimer_ = env_.runner->postDelayed(platform::Seconds(inFlightPoll), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The idle timer may have applied the update between two polls, in which case there is
        // nothing left to restart for.
        if (!self->installedPendingRestart_) return self->stopQuietRestartTimer();
        // Time waited is the cap minus the time left: with a cap of 600 s and 450 s to go it is
        // 150 s, and past the deadline it exceeds 600 s. Without a deadline it equals the cap,
        // which forces the restart instead of polling forever.
        const double waited = self->restartWhenQuietDeadline_
                                  ? inFlightCap - secondsBetween(self->now(), *self->restartWhenQuietDeadline_)
                                  : inFlightCap;
        const bool inFlight = self->hasWorkInFlight_ && self->hasWorkInFlight_();
        if (RestartPolicy::shouldRestartNow(inFlight, waited, inFlightCap)) {
            self->stopQuietRestartTimer();
            return self->applyPendingRestart();
        }
        self->scheduleQuietRestartTick();
    });
}

// Timer and deadline are dropped together so that a later wait cannot be measured against an old
// deadline.
void AppUpdateController::stopQuietRestartTimer() {
    quietRestartTimer_.cancel();
    restartWhenQuietDeadline_.reset();
}

}  // namespace marlow::lifecycle
