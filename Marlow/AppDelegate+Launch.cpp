/*
 * Carries the app from launch to running: registration, a possible self-install, the
 * single-instance claim, then menus, status item, observers, session restore, onboarding and
 * background services. The order matters, since a launch that hands over to another copy has to
 * stop before the rest is set up. Later events such as a model change, a wake or the 30-second
 * tick return through callbacks that hold the delegate weakly, and several of them end by
 * refreshing the status icon and re-evaluating the attention coordinator.
 */
#include "Marlow/AppDelegate.hpp"
#include "Marlow/AppUpdateController.hpp"
#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "Marlow/AttentionWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/BrandFonts.hpp"
#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ScreenCaptureAccess.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "masking/ModelRollback.hpp"
#include "masking/ModelStore.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace {

const platform::Log& launchLog() {
    static const platform::Log log("auth");
    return log;
}

constexpr platform::Seconds kOutageRetryInterval{30};
constexpr platform::Seconds kModelProbationDelay{15};
constexpr platform::Seconds kStaleSessionAge{60};

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    registerWithApplicationRegistry();
    // A copy that hands over to its installed self starts nothing here.
    installFromDiskImageIfNeeded([weak = weak()](bool handingOver) {
        auto self = weak.lock();
        if (self && !handingOver) self->continueLaunching();
    });
}

void AppDelegate::continueLaunching() {
    launchLog().log("launch");
    // On false, claimSingleInstance has already passed on the pending URLs and arranged the exit
    // itself, so the launch only has to stop before menus and observers are set up.
    if (!claimSingleInstance()) return;

    marlow::masking::MaskerFactory::bootstrap();
    // Before any menu is built.
    marlow::ui::MenuImagePolicy::installProcessDefaults(platform::UserDefaults::standard());

    // The uninstaller quits the app as one of its own quit paths.
    uninstallObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        uninstallerWillTerminateNotification, [weak = weak()](const platform::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            // Set before termination is requested, so that the quit is already marked as intended
            // when it is handled.
            self->intentionalQuit_ = true;
            self->settingsWindow_->hide();
            self->onMainQueue([](AppDelegate& delegate) { delegate.application().terminate(); });
        });
    uninstallObserved_ = true;

    installMainMenu();
    marlow::ui::BrandFonts::shared().ensureRegistered();
    installStatusItem();

    // The model store reports from any thread.
    Hushmark::ModelStore::setOnStateChange([weak = weak(), main = options_.mainRunner] {
        // The weak pointer is locked only on the main queue. Locking it on the reporting thread
        // could make that thread the last owner and destroy the delegate there.
        main->post([weak] {
            if (auto self = weak.lock()) {
                self->updateStatusIcon();
                // This callback is installed before attention_ is made further down, hence the
                // null test.
                if (self->attention_) self->attention_->reevaluate();
            }
        });
    });
    updateStatusIcon();

    auth_->onChange = [weak = weak()] {
        if (auto self = weak.lock()) self->onMainQueue([](AppDelegate& delegate) { delegate.applyAssistantGate(); });
    };

    attentionWindow_ = marlow::AttentionWindowController::make({windowActivation_, options_.mainRunner, options_.desktop, nullptr});
    marlow::ui::AttentionCoordinator::Dependencies attention;
    attention.window = attentionWindow_;
    attention.session = marlow::ui::SessionSource::of(auth_);
    attention.clock = options_.clock;
    attention.desktop = options_.desktop;
    attention.accessibilityTrusted = options_.accessibilityTrusted;
    attention.screenRecordingGranted = options_.screenRecordingGranted;
    attention_ = services_.makeAttention(std::move(attention));
    // Suppressed from the start while onboarding is needed; onboardingClosed lifts it and
    // re-evaluates.
    attention_->setSuppressed(marlow::ui::OnboardingModel::isNeeded(*defaults_));

    modelInstallObserver_ = modelInstall_->addPhaseObserver([weak = weak()](marlow::masking::ModelInstall::Phase) {
        if (auto self = weak.lock()) {
            self->updateStatusIcon();
            if (self->attention_) self->attention_->reevaluate();
        }
    });
    attention_->onPopupChange = [weak = weak()] {
        if (auto self = weak.lock()) self->updateStatusIcon();
    };
    marlow::ScreenCaptureAccess::setOnDenied([weak = weak(), main = options_.mainRunner] {
        main->post([weak] {
            auto self = weak.lock();
            if (self && self->attention_) self->attention_->presentScreenRecordingNeeded();
        });
    });

    registerObservers();
    // Fires once. outageTick arms the next one, so ticks come roughly 30, 60 and 90 seconds after
    // this point.
    outageRetryTimer_ = options_.mainRunner->postDelayed(kOutageRetryInterval, [weak = weak()] {
        if (auto self = weak.lock()) self->outageTick();
    });

    // Applies the gate to the session as it stands, without waiting for the restore below to
    // report back.
    applyAssistantGate();
    auth_->restore([weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        // currentStatusState passes this flag on, so a session still being restored can be told
        // from one that is settled as signed out. The icon and the attention state are judged
        // again because both may have been worked out before the restore ended.
        self->authSettled_ = true;
        self->updateStatusIcon();
        if (self->attention_) self->attention_->reevaluate();
    });
    presentOnboardingIfNeeded();

    heartbeat_ = services_.makeHeartbeat(*options_.pid, options_.mainRunner);
    // The factory may give no heartbeat; the launch then goes on without one.
    if (heartbeat_) heartbeat_->start();
    startModelInstallIfOnboarded();
    verifyModelProbationIfNeeded();
    appUpdate().start();
    launched_ = true;
    launchLog().info("app: launched");
}

// Called at launch and again after a finished onboarding. On a first run the launch call returns
// at once, and the install begins only with the second call.
void AppDelegate::startModelInstallIfOnboarded() {
    if (marlow::ui::OnboardingModel::isNeeded(*defaults_)) return;
    if (Hushmark::ModelStore::modelIsInstalled()) {
        modelInstall_->refreshIfOutdated();
    } else {
        modelInstall_->start();
    }
}

void AppDelegate::registerObservers() {
    auto& workspace = options_.desktop->workspace().notificationCenter();
    auto onActivity = [weak = weak()](const platform::Notification&) {
        if (auto self = weak.lock()) self->onMainQueue([](AppDelegate& delegate) { delegate.refreshOnActivity(); });
    };
    // A locked screen, a screensaver or sleeping screens apply a pending restart outright, whereas
    // activity goes through applyPendingRestartIfQuiet.
    auto onAway = [weak = weak()](const platform::Notification&) {
        if (auto self = weak.lock()) self->onMainQueue([](AppDelegate& delegate) { delegate.appUpdate().applyPendingRestart(); });
    };
    iconRefreshTokens_.push_back(workspace.addObserver(platform::Workspace::didActivateApplicationNotification, onActivity));
    iconRefreshTokens_.push_back(workspace.addObserver(platform::Workspace::didWakeNotification, onActivity));
    // This machine has no distributed notification centre: the simulated world posts the
    // system's lock and screensaver notices on its workspace centre.
    iconRefreshTokens_.push_back(workspace.addObserver(screenIsLockedNotification, onAway));
    iconRefreshTokens_.push_back(workspace.addObserver(screensaverDidStartNotification, onAway));
    iconRefreshTokens_.push_back(workspace.addObserver(platform::Workspace::screensDidSleepNotification, onAway));
}

// Runs at every application switch as well as on wake, possibly many times a minute, so anything
// added here must bear frequent repetition.
void AppDelegate::refreshOnActivity() {
    appUpdate().checkInBackground();
    modelInstall_->refreshIfOutdated();
    appUpdate().applyPendingRestartIfQuiet();
    auth_->retryRestoreIfSignedOut([weak = weak()] {
        if (auto self = weak.lock()) {
            self->updateStatusIcon();
            if (self->attention_) self->attention_->reevaluate();
        }
    });
}

void AppDelegate::outageTick() {
    // Repeats for the life of the process.
    outageRetryTimer_ = options_.mainRunner->postDelayed(kOutageRetryInterval, [weak = weak()] {
        if (auto self = weak.lock()) self->outageTick();
    });
    auth_->retryRestoreIfSignedOut([weak = weak()] {
        auto self = weak.lock();
        // The sign-in state is tested inside the callback because the retry may have left the app
        // signed out, with no session to refresh.
        if (self && self->auth_->isSignedIn()) self->auth_->refreshIfStale(kStaleSessionAge);
    });
}

void AppDelegate::presentOnboardingIfNeeded() {
    bool show = false;
    // MARLOW_ONBOARDING wins over MARLOW_WATCH: with both set the window is shown. With neither,
    // the stored onboarding state decides.
    if (environmentHas("MARLOW_ONBOARDING")) {
        show = true;
    } else if (environmentHas("MARLOW_WATCH")) {
        show = false;
    } else {
        show = marlow::ui::OnboardingModel::isNeeded(*defaults_);
    }
    if (!show) return;
    // The launch goes on meanwhile; onboarding follows the warning.
    warnIfSystemUnverified([weak = weak()] {
        if (auto self = weak.lock()) self->presentOnboarding();
    });
}

void AppDelegate::verifyModelProbationIfNeeded() {
    // Without a model on probation, neither the timer nor the worker is made. Otherwise the probe
    // is queued 15 seconds after this call.
    if (!marlow::masking::MaskerFactory::rollback(*defaults_).probation()) return;
    // The verdict is recorded by the rollback itself; the probe runs off the main queue.
    probationTimer_ = options_.mainRunner->postDelayed(kModelProbationDelay, [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        auto worker = std::make_shared<platform::SerialExecutor>("com.marlow.model-probation");
        self->probationWorker_ = worker;
        // The job takes the plain defaults pointer instead of the delegate, so it does not prolong
        // the delegate's life; the defaults must therefore outlive the worker.
        platform::UserDefaults* defaults = self->defaults_;
        worker->post([worker, defaults] {
            marlow::masking::MaskerFactory::rollback(*defaults).verify({}, worker, [](Hushmark::ModelRollback::Verdict) {});
        });
    });
}
