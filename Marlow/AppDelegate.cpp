/*
 * Builds the app's long-lived objects and runs the actions that start, stop and replace them. The
 * constructor fills absent options with real implementations, then installs the desktop, the
 * shared services, the windows, the model install and the proxy, in that order. The update
 * controller, the install window and the assistant are made only when first needed.
 * applyAssistantGate ties the assistant to the session and to onboarding, and stopAssistantForGood
 * ends it at quit. Callbacks that need the delegate hold it weakly, so one that fires late does
 * nothing.
 */
#include "Marlow/AppDelegate.hpp"

#include <memory>

#include "Marlow/AboutWindowController.hpp"
#include "Marlow/AppUpdateController.hpp"
#include "Marlow/AttentionWindowController.hpp"
#include "Marlow/InstallWindowController.hpp"
#include "Marlow/OnboardingWindowController.hpp"
#include "Marlow/SettingsWindowController.hpp"
#include "Marlow/WindowActivation.hpp"
#include "MarlowCore/Env.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/AuthSession.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/account/TokenStorage.hpp"
#include "MarlowCore/accessibility/LiveAXSource.hpp"
#include "MarlowCore/accessibility/AccessibilityHooks.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/GenericWebsiteAuthorship.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/lifecycle/AppRelaunch.hpp"
#include "MarlowCore/lifecycle/AppUpdateController.hpp"
#include "MarlowCore/lifecycle/CrashWatchdog.hpp"
#include "MarlowCore/lifecycle/Heartbeat.hpp"
#include "MarlowCore/lifecycle/URLHandOver.hpp"
#include "MarlowCore/lifecycle/Uninstaller.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/overlay/RephraseCoachmark.hpp"
#include "MarlowCore/ui/AttentionCoordinator.hpp"
#include "MarlowCore/ui/LaunchAtLoginItem.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/Uninstalling.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace {

const platform::Log& appLog() {
    static const platform::Log log("auth");
    return log;
}

// Builds the process-wide services with their dependencies and installs them as the `shared`
// instances; nothing reached through `shared()` exists before this runs.
std::shared_ptr<marlow::account::AuthSession> installSharedServices(const std::shared_ptr<platform::Desktop>& desktop,
                                                                    const std::shared_ptr<platform::TaskRunner>& mainQueue,
                                                                    const std::shared_ptr<const platform::Clock>& clock,
                                                                    const AppDelegate::Services& services) {
    using namespace marlow;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();

    gating::GatingStore::install(std::make_shared<gating::GatingStore>(
        defaults, std::make_shared<gating::DefaultGatingPolicyProvider>(), mainQueue));

    // These two stay in locals because the session options below must receive the very instances
    // installed as shared; separate ones would let the session and the callers of shared() see
    // different state.
    auto identities = std::make_shared<context::SignedInIdentityStore>(defaults);
    auto authorship = std::make_shared<context::GenericWebsiteAuthorship>();
    context::SignedInIdentityStore::install(identities);
    context::GenericWebsiteAuthorship::install(authorship);
    context::CodaCaretTracker::install(std::make_shared<context::CodaCaretTracker>());
    accessibility::installContextHooks();

    account::AuthSession::Options session;
    session.baseURL = account::BackendConfig::restAPIURL();
    session.tokenStore = account::TokenStorage::makeDefault();
    session.webAppURL = account::BackendConfig::webAppURL();
    session.http = std::make_shared<platform::HttpSession>(clock);
    session.mainRunner = mainQueue;
    session.clock = clock;
    session.notifications = &platform::NotificationCenter::defaultCenter();
    // The lambda shares ownership of the desktop, so the session can open pages for as long as it
    // keeps this function.
    session.openURL = [desktop](const platform::URL& url) { desktop->workspace().open(url); };
    session.signedInIdentities = identities;
    session.websiteAuthorship = authorship;
    // The options are complete before makeSession sees them, so a replacement in Services gets the
    // same wiring as the real one. The result is checked before it becomes the shared session.
    auto made = requireDependency(services.makeSession(std::move(session)), "AppDelegate", "session");
    account::AuthSession::install(made);

    return made;
}

}  // namespace

// The install root and the pin come from MaskerFactory, so callers choose only the dependencies.
std::shared_ptr<marlow::masking::ModelInstall> AppDelegate::Services::realModelInstall(marlow::masking::ModelInstallDependencies dependencies) {
    return marlow::masking::ModelInstall::make(marlow::masking::MaskerFactory::installRoot(), marlow::masking::MaskerFactory::pin(),
                                               std::move(dependencies));
}

// Gives Services a default it can name in the header, where Heartbeat is only forward declared.
std::shared_ptr<marlow::lifecycle::Heartbeat> AppDelegate::Services::realHeartbeat(std::int32_t pid, std::shared_ptr<platform::TaskRunner> main) {
    return marlow::lifecycle::Heartbeat::create(pid, std::move(main));
}

// A default-made Services already holds the real factories, so this overload builds the real app.
std::shared_ptr<AppDelegate> AppDelegate::make(Options options) { return make(std::move(options), Services{}); }

// The delegate must be owned by a shared_ptr: weak() relies on weak_from_this(), which stays empty
// for an object made any other way, and the callbacks would then never reach it.
std::shared_ptr<AppDelegate> AppDelegate::make(Options options, Services services) {
    return std::make_shared<AppDelegate>(std::move(options), std::move(services));
}

// weak() is still empty until the constructor has returned, so nothing made here may capture it.
// The callbacks below capture the particular objects they need instead.
AppDelegate::AppDelegate(Options options, Services made) : options_(std::move(options)), services_(std::move(made)) {
    marlow::requireDependency(options_.desktop, "AppDelegate", "desktop");
    if (!options_.application) options_.application = &platform::Application::shared();
    if (!options_.mainRunner) options_.mainRunner = platform::MainQueue::shared();
    if (!options_.clock) options_.clock = platform::Clock::system();
    if (!options_.environment) options_.environment = [](const std::string& key) { return platform::Process::environmentValue(key); };
    if (!options_.liveIncumbent) {
        options_.liveIncumbent = [](double wait, double poll) { return marlow::lifecycle::SingleInstance::liveIncumbent(wait, poll); };
    }
    if (!options_.mayHandOverURLs) {
        options_.mayHandOverURLs = [](const marlow::lifecycle::SingleInstance::Instance& to, const std::filesystem::path& ours) {
            return marlow::lifecycle::SingleInstance::mayHandOverURLs(to, ours);
        };
    }
    // Tests whether a pid was given, not its value: a given 0 is kept.
    if (!options_.pid) options_.pid = platform::Process::currentPid();
    // Copies the application pointer as it is now, so the default for options_.application has to
    // be chosen before this line.
    if (!options_.exitProcess) options_.exitProcess = [app = options_.application] { app->stopWithoutTerminating(); };
    if (!options_.markCleanShutdown) options_.markCleanShutdown = marlow::lifecycle::CrashWatchdog::markCleanShutdown;
    if (!services_.loginItem) services_.loginItem = marlow::ui::LaunchAtLoginItem::make();
    if (!options_.spawnRelaunch) options_.spawnRelaunch = [](const std::filesystem::path& to, const std::optional<std::filesystem::path>& payload,
                                                             std::int64_t build) {
        return marlow::lifecycle::AppRelaunch::spawnHandoff(to, payload, build);
    };
    defaults_ = &platform::UserDefaults::standard();

    // The desktop first: every service made below reaches the platform through it.
    platform::Desktop::install(options_.desktop);
    // The desktop makes the application active and resigns it; the application tells its observers.
    options_.application->setDesktop(options_.desktop);
    platform::Log::setDevelopmentEnvironment(marlow::Env::isDevelopment());
    auth_ = installSharedServices(options_.desktop, options_.mainRunner, options_.clock, services_);

    // A menu-bar app: no Dock icon until a window opens.
    options_.application->setActivationPolicy(platform::ActivationPolicy::accessory);
    windowActivation_ = std::make_shared<marlow::ui::WindowActivation>(*options_.application);
    windowsWorker_ = std::make_shared<platform::SerialExecutor>("com.marlow.windows-background");
    marlow::SettingsWindowController::Dependencies settings;
    settings.model.main = options_.mainRunner;
    settings.model.background = windowsWorker_;
    settings.model.session = marlow::ui::SessionSource::of(auth_);
    settings.model.loginItem = services_.loginItem;
    // The uninstaller gets an executor of its own, so its work does not queue behind tasks on
    // windowsWorker_.
    settings.model.uninstaller = marlow::ui::uninstallerForSettings(marlow::lifecycle::Uninstaller::Services::live(
        options_.mainRunner, std::make_shared<platform::SerialExecutor>("com.marlow.uninstall"), options_.desktop));
    settings.activation = windowActivation_;
    settings.desktop = options_.desktop;
    settingsWindow_ = marlow::SettingsWindowController::make(std::move(settings));
    aboutWindow_ = marlow::AboutWindowController::make({windowActivation_, options_.mainRunner, options_.desktop, {}});
    // The quit policy sees these windows through the application's window list.
    listedWindows_.push_back(std::make_shared<ListedWindow>(
        [weak = std::weak_ptr<marlow::SettingsWindowController>(settingsWindow_)]() -> platform::Window* {
            // The list entry does not keep the controller alive. It locks it for this one call and
            // answers null once the controller is gone.
            auto controller = weak.lock();
            return controller ? controller->window() : nullptr;
        }));
    listedWindows_.push_back(std::make_shared<ListedWindow>(
        [weak = std::weak_ptr<marlow::AboutWindowController>(aboutWindow_)]() -> platform::Window* {
            auto controller = weak.lock();
            return controller ? controller->window() : nullptr;
        }));
    for (const auto& window : listedWindows_) options_.application->addWindow(window);

    // The model installer's executor and the sessions of model downloads, made once.
    const auto services = marlow::masking::MaskerFactory::makeServices();
    marlow::masking::MaskerFactory::installServices(services);
    marlow::masking::ModelInstall::Dependencies install;
    install.main = options_.mainRunner;
    install.defaults = defaults_;
    // Captures the same services that were just installed, so each installer made from these
    // dependencies, onboarding's included, shares them.
    install.makeInstaller = [services](const std::filesystem::path& root, const Hushmark::ModelPin& pin) {
        return marlow::masking::MaskerFactory::installer(root, pin, services);
    };
    install.isExpensive = [](platform::Seconds timeout, std::shared_ptr<platform::TaskRunner> reply, std::function<void(bool)> answer) {
        marlow::masking::ModelInstall::NetworkCost::isExpensive(timeout, std::move(reply), std::move(answer));
    };
    install.distributionSession = marlow::masking::MaskerFactory::distributionSession();
    // The onboarding model makes an install of its own with the same dependencies.
    installDependencies_ = install;
    // The copy into installDependencies_ has to come before this move, which gives the contents of
    // `install` away.
    modelInstall_ = marlow::requireDependency(services_.makeModelInstall(std::move(install)), "AppDelegate", "model install");

    // The bearer of proxy requests: the session's access token, asked on the main queue. An
    // ordinary request also refreshes a stale session in the background.
    const auto main = options_.mainRunner;
    proxy_ = marlow::engine::LLMProxy::forApp(
        marlow::account::BackendConfig::restAPIURL(), main, [main](bool forceRefresh, marlow::engine::LLMProxy::TokenCallback done) {
            // The session is looked up at each request instead of being captured when the proxy is
            // made.
            auto& session = marlow::account::AuthSession::shared();
            if (!forceRefresh) {
                // Posted rather than called, so this request asks for its token below without
                // waiting for the refresh. A forced request skips this step because it passes
                // forceRefresh on to accessToken itself.
                main->post([] { marlow::account::AuthSession::shared().refreshIfStale(std::nullopt); });
            }
            session.accessToken(forceRefresh, std::move(done));
        });
    // The assistant is assembled at its first allowed start (see applyAssistantGate).
}

// An observer id of 0 means none was registered. The install is shared and can outlive the
// delegate, so the observer must not stay on it.
AppDelegate::~AppDelegate() {
    if (modelInstall_ && modelInstallObserver_) modelInstall_->removePhaseObserver(modelInstallObserver_);
}

// Posts even when the caller is already on the main queue, so the caller's remaining steps run
// before `work`. The locked pointer keeps the delegate alive until `work` returns.
void AppDelegate::onMainQueue(std::function<void(AppDelegate&)> work) {
    options_.mainRunner->post([weak = weak(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Asks only for presence: a variable that the lookup returns with the value "0" counts as set.
bool AppDelegate::environmentHas(const std::string& key) const { return options_.environment(key).has_value(); }

marlow::account::AuthSession& AppDelegate::auth() { return *auth_; }

// Makes the controller at the first call and returns that same one afterwards. Made in the
// constructor, it would receive empty weak pointers. Nothing guards against two first calls at
// once, so it relies on the main queue.
marlow::lifecycle::AppUpdateController& AppDelegate::appUpdate() {
    if (!appUpdate_) {
        auto weak = this->weak();
        auto environment = marlow::lifecycle::AppUpdateController::Environment::live(
            options_.mainRunner, [weak](const marlow::lifecycle::AppUpdateController::Alert& alert) {
                if (auto self = weak.lock()) self->presentUpdateAlert(alert);
            });
        environment.onboardingNeeded = [] { return marlow::ui::OnboardingModel::isNeeded(); };
        appUpdate_ = services_.makeAppUpdate(
            std::move(environment),
            [weak] {
                if (auto self = weak.lock()) {
                    self->updateStatusIcon();
                    // The coordinator may not exist yet when the update state changes, so it is
                    // tested first; the icon is redrawn either way.
                    if (self->attention_) self->attention_->reevaluate();
                }
            },
            [weak] {
                auto self = weak.lock();
                // Without a delegate or an assembled assistant no work can be in flight, so the
                // answer is false.
                return self && self->assistant_.controller && self->assistant_.controller->hasWorkInFlight();
            },
            [weak](const std::filesystem::path& bundle, marlow::lifecycle::AppUpdateController::SupervisionPair supervising) {
                auto self = weak.lock();
                if (!self) return;
                // The pair stays empty when the update names nothing to supervise; the relaunch
                // then gets no payload and build 0.
                std::optional<std::pair<std::filesystem::path, long>> pair;
                if (supervising) pair.emplace(supervising->first, static_cast<long>(supervising->second));
                self->quitOtherInstancesAndRelaunch(bundle, pair);
            });
    }
    return *appUpdate_;
}

void AppDelegate::presentUpdateAlert(const marlow::lifecycle::AppUpdateController::Alert& alert) {
    // A menu-bar app's alert would open behind the front application: it comes forward as a
    // regular app for the alert's time and goes back to what it was after the answer.
    auto& application = *options_.application;
    // Read before the change below, so the answer can restore it. An accessory app goes to regular
    // and back to accessory; one that was already regular because a window is open stays regular.
    const auto previous = application.activationPolicy();
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    application.activate(true);
    platform::Desktop::Alert shown;  // floating, on every Space
    shown.message = alert.message;
    shown.informativeText = alert.informative;
    // An empty label leaves the button list as the alert has it by default.
    if (!alert.button.empty()) shown.buttons = {alert.button};
    // The button index is ignored: whatever the answer, the old policy returns. `previous` is
    // captured by value because the answer may come after this method has returned.
    options_.desktop->runModalAlert(std::move(shown), [weak = weak(), previous](int) {
        if (auto self = weak.lock()) self->options_.application->setActivationPolicy(previous);
    });
}

bool AppDelegate::assistantIsMonitoring() const { return assistant_.controller && assistant_.controller->isMonitoring(); }

// The one place the assistant is put together from the real components: the engine with its
// pipelines, text insertion and the controller that joins them. It is made at its first allowed
// start, so that a signed-out app creates nothing on disk (the engine's caches make their folders
// when the engine is made).
void AppDelegate::assembleAssistantIfNeeded() {
    // A closed gate stops the controller but keeps it, so a later opening returns here and the
    // same assistant is used again.
    if (assistant_.controller) return;
    marlow::controller::AppAssistantServices services;
    services.desktop = options_.desktop;
    services.mainRunner = options_.mainRunner;
    services.backgroundRunner = options_.backgroundRunner;
    services.clock = options_.clock;
    services.proxy = proxy_;
    services.session = []() -> marlow::account::AuthSession& { return marlow::account::AuthSession::shared(); };
    services.sessionNotifications = &platform::NotificationCenter::defaultCenter();
    // The stores live as long as the process: held without ownership.
    services.identities = std::shared_ptr<marlow::context::SignedInIdentityStore>(std::shared_ptr<void>{},
                                                                                   &marlow::context::SignedInIdentityStore::shared());
    // An empty owner with a real address gives a pointer that is not null but counts no
    // references, so letting go of the services never deletes the shared tracker.
    services.caretTracker =
        std::shared_ptr<marlow::context::CodaCaretTracker>(std::shared_ptr<void>{}, &marlow::context::CodaCaretTracker::shared());
    services.gatingStore = std::shared_ptr<marlow::gating::GatingStore>(std::shared_ptr<void>{}, &marlow::gating::GatingStore::shared());
    // The rephrase coachmark's counters live in the user defaults.
    auto coachmark = std::make_shared<marlow::overlay::RephraseCoachmark>(*defaults_, marlow::overlay::RephraseCoachmark::Config{});
    // The shared coachmark and the one the assistant gets are the same object, so both work on the
    // same counters.
    marlow::overlay::RephraseCoachmark::installShared(coachmark);
    services.coachmark = coachmark;
    assistant_ = services_.makeAssistant(std::move(services));
}

// Brings the assistant in line with the current state and may be called after any change. Say the
// session is kept and onboarding is done: the first call finds lastAllowed_ empty, stores true,
// assembles and starts. A second call with nothing changed only refreshes the icon and attention.
// After a sign-out that ends the session, the answer turns false and the controller stops.
void AppDelegate::applyAssistantGate() {
    // The icon and the attention state come before the early return because they can change while
    // the gate's answer stays the same.
    updateStatusIcon();
    if (attention_) attention_->reevaluate();
    const bool allowed = auth_->canKeepAssistantSession() && !marlow::ui::OnboardingModel::isNeeded(*defaults_);
    if (lastAllowed_ && *lastAllowed_ == allowed) return;
    // Stored before the assistant is touched, so a nested call with the same answer returns early
    // instead of starting or stopping it twice.
    lastAllowed_ = allowed;
    appLog().log("assistant %{public}s", allowed ? "on" : "off");
    if (!allowed) {
        // There is no controller to stop when the gate has been closed since launch.
        if (assistant_.controller) assistant_.controller->stop();
        return;
    }
    assembleAssistantIfNeeded();
    // toggle() flips the state, so it is called only while monitoring is off; on a running
    // controller it would do the opposite of what the gate asks.
    if (!assistant_.controller->isMonitoring()) assistant_.controller->toggle();
}

// Termination: nothing of the assistant may run on into the exit handlers. The controller stops
// with its pipelines and the assembly is let go here, while the main queue still runs, so a
// request in flight ends now (the engine's HTTP session cancels and joins its tasks when it goes).
void AppDelegate::stopAssistantForGood() {
    // lastAllowed_ is left alone, so a later gate call with an unchanged answer returns early and
    // does not assemble a new assistant during the quit.
    if (!assistant_.controller) return;
    // Stopping also stops both pipelines and drops their requests.
    assistant_.controller->stop();
    // Clears the whole assembly, not just the controller. A second call then finds no controller
    // and returns at the first check.
    assistant_ = {};
}

void AppDelegate::presentInstallWindow() {
    // While onboarding is needed this window stays closed, since onboarding works with an install
    // of its own.
    if (marlow::ui::OnboardingModel::isNeeded(*defaults_)) return;
    // A finished install has nothing to show (the model-install window only shows progress and failures).
    if (modelInstall_->phase() == marlow::masking::ModelInstall::Phase::complete) return;
    // An open window is reused, so repeated calls bring up the same one instead of stacking
    // several.
    if (!installWindow_) {
        installWindow_ = std::make_shared<InstallWindowController>(*options_.application, modelInstall_, options_.mainRunner,
                                                                 options_.desktop);
        // Letting the controller go at close makes the next call build a new one.
        installWindow_->onClose = [weak = weak()] {
            if (auto self = weak.lock()) self->installWindow_.reset();
        };
    }
    installWindow_->present();
}

void AppDelegate::retryModelInstall() {
    modelInstall_->retry();
    // The phase is read when the timer fires, not now. A retry that completes within 0.35 seconds
    // therefore shows no window, while one still running or failed by then does.
    retryInstallTimer_ = options_.mainRunner->postDelayed(platform::Seconds(0.35), [weak = weak()] {
        auto self = weak.lock();
        if (!self || self->modelInstall_->phase() == marlow::masking::ModelInstall::Phase::complete) return;
        self->presentInstallWindow();
    });
}

void AppDelegate::openDownloadPage() { options_.desktop->workspace().open(marlow::masking::ModelInstall::downloadURL()); }

// Goes through appUpdate(), so the controller is made here if nothing has asked for it before.
void AppDelegate::downloadAndInstallUpdate() { appUpdate().performInstall(true, true); }

// Without `supervising` the supervisor gets no payload and build 0. With a pair of some path and
// 42, it gets that path as the payload and 42 as the build to watch.
bool AppDelegate::quitOtherInstancesAndRelaunch(const std::filesystem::path& bundle,
                                                const std::optional<std::pair<std::filesystem::path, long>>& supervising) {
    std::optional<std::filesystem::path> payload;
    std::int64_t build = 0;  // none
    if (supervising) {
        payload = supervising->first;
        build = supervising->second;
    }
    // The supervisor starts before anything else changes: if it cannot, the app keeps running with
    // intentionalQuit_ untouched.
    if (!options_.spawnRelaunch(bundle, payload, build)) return false;
    // Must be set before terminate(): applicationShouldTerminate hands this flag to the quit
    // policy, and a quit not marked as intended may only close the windows, leaving this copy
    // running beside the supervisor.
    intentionalQuit_ = true;
    options_.application->terminate();
    return true;
}
