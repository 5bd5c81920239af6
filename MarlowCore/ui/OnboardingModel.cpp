/*
 * Runs the first-run flow as a state machine and holds the step, permission flags and session
 * state that the views read. make() constructs the object and then calls start(), because the weak
 * references start() hands out exist only once a shared_ptr owns the model. Input then arrives
 * from a repeating poll of the permissions, from notifications about activation and the session,
 * and from the install's change callback. User actions move the step through go(), which also
 * saves it so that a later launch can resume there. finish() and dismiss() both stop the poll and
 * call the owner back, but only finish() records completion.
 */
#include "MarlowCore/ui/OnboardingModel.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/masking/MaskerFactory.hpp"
#include "MarlowCore/ui/LoginItem.hpp"
#include "MarlowCore/ui/PrivacyPane.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::ui {

namespace {

void relaunchThisApp(std::function<void()> done) {
    // A new instance of the running executable; the caller ends this one whatever happened.
    auto executable = platform::Process::executablePath();
    (void)platform::Process::spawn(executable, {executable.string()});
    if (done) done();
}

}  // namespace

// These strings are what the defaults hold as the resume step, so a changed spelling makes a step
// saved earlier unreadable, and start() then stays at welcome.
std::string_view OnboardingModel::rawValue(Step step) {
    switch (step) {
    case Step::welcome: return "welcome";
    case Step::accessibility: return "accessibility";
    case Step::screen: return "screen";
    case Step::install: return "install";
    case Step::updates: return "updates";
    case Step::signin: return "signin";
    case Step::done: break;
    }
    return "done";
}

// Inverts rawValue() by trying it on the entries of allSteps, so there is no second table to keep
// in line. A step missing from that array could be saved but not read back.
std::optional<OnboardingModel::Step> OnboardingModel::step(std::string_view raw) {
    for (Step s : allSteps) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

bool OnboardingModel::isNeeded() { return isNeeded(platform::UserDefaults::standard()); }

bool OnboardingModel::isNeeded(platform::UserDefaults& defaults) {
    // Only a stored boolean true counts as completed. A missing key, a false or a value of another
    // type leaves onboarding needed.
    auto value = defaults.object(SettingsKey::Onboarding::completed);
    return !(value && value->is<bool>() && *value->boolValue());
}

void OnboardingModel::markNeedsOnboarding() { markNeedsOnboarding(platform::UserDefaults::standard()); }

void OnboardingModel::markNeedsOnboarding(platform::UserDefaults& defaults) {
    defaults.removeObject(SettingsKey::Onboarding::completed);
    defaults.removeObject(SettingsKey::Onboarding::resumeStep);
}

OnboardingModel::OnboardingModel(Dependencies dependencies, std::function<void(bool)> onFinish)
    : deps_(std::move(dependencies)), onFinish_(std::move(onFinish)) {
    requireDependency(deps_.session, "OnboardingModel", "session");
    requireDependency(deps_.main, "OnboardingModel", "main");
    requireDependency(deps_.loginItem, "OnboardingModel", "loginItem");
    requireDependency(deps_.background, "OnboardingModel", "background");
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.defaults) deps_.defaults = &platform::UserDefaults::standard();
    if (!deps_.notifications) deps_.notifications = &platform::NotificationCenter::defaultCenter();
    if (!deps_.relaunchApp) deps_.relaunchApp = relaunchThisApp;
    if (!deps_.terminate) deps_.terminate = [] { platform::Application::shared().terminate(); };
    install_ = deps_.install;
    if (!install_) {
        // The install's dependencies are demanded only when no finished install was supplied,
        // since they serve just to build one here.
        if (!deps_.installDependencies) requireDependency(deps_.install, "OnboardingModel", "installDependencies");
        install_ = masking::ModelInstall::make(masking::MaskerFactory::installRoot(), masking::MaskerFactory::pin(),
                                               *deps_.installDependencies);
    }
    // False reads the trust state without prompting; openAccessibilitySettings() passes true to
    // prompt.
    axGranted_ = deps_.desktop->accessibility().isProcessTrusted(false);
    scGranted_ = deps_.desktop->windowServer().preflightScreenCaptureAccess();
    signedIn_ = deps_.session->isSignedIn();
    // Fixed for the life of the model, unlike scGranted_, which the poll updates. A grant made
    // while the app runs leaves this false, and screenRecordingNeedsRestart() depends on that.
    scWasGrantedAtStart_ = scGranted_;
}

OnboardingModel::~OnboardingModel() {
    pollTimer_.cancel();
    // The relay of the install's changes ends with the model.
    if (install_) install_->onChange = std::move(previousInstallChange_);
}

std::shared_ptr<OnboardingModel> OnboardingModel::make(Dependencies dependencies, std::function<void(bool)> onFinish) {
    auto model = std::make_shared<OnboardingModel>(std::move(dependencies), std::move(onFinish));
    model->start();
    return model;
}

void OnboardingModel::start() {
    std::weak_ptr<OnboardingModel> weak = weak_from_this();
    // Views follow the install's phase and progress through the model.
    previousInstallChange_ = install_->onChange;
    // The displaced callback runs first, so whoever set it still hears of changes. The model is
    // held weakly because it owns the install, and a strong reference would form a cycle.
    install_->onChange = [weak, previous = previousInstallChange_] {
        if (previous) previous();
        if (auto self = weak.lock()) self->changed();
    };
    if (auto raw = deps_.defaults->stringForKey(SettingsKey::Onboarding::resumeStep)) {
        // The sign-in shortcut of go() does not apply to a resumed step.
        if (auto resumed = step(*raw)) step_ = *resumed;
    }
    startPolling();
    observeAuth();
    // go() starts the install on entering its step, but a resumed step was set without go(), so
    // the start is made here.
    if (step_ == Step::install) install_->start();
}

void OnboardingModel::changed() {
    if (onChange) onChange();
}

void OnboardingModel::startPolling() {
    pollTimer_.cancel();
    polling_ = true;
    scheduleTick();
    std::weak_ptr<OnboardingModel> weak = weak_from_this();
    auto main = deps_.main;
    // The handler only posts, so the poll runs on the main queue whichever thread delivers the
    // notification. Returning from the system settings refreshes the flags without waiting for the
    // next tick.
    activationObserver_ = deps_.notifications->addObserver(didBecomeActiveNotification, [weak, main](const auto&) {
        main->post([weak] {
            if (auto self = weak.lock()) self->pollPermissions();
        });
    });
}

// A one-shot timer that arms its successor after the poll. polling_ is tested again because the
// poll can reach onChange, and a listener that calls finish() or dismiss() there has just
// cancelled the timer; without the second test it would be armed anew.
void OnboardingModel::scheduleTick() {
    std::weak_ptr<OnboardingModel> weak = weak_from_this();
    pollTimer_ = deps_.main->postDelayed(pollInterval, [weak] {
        auto self = weak.lock();
        if (!self || !self->polling_) return;
        self->pollPermissions();
        if (self->polling_) self->scheduleTick();
    });
}

void OnboardingModel::pollPermissions() {
    assign(axGranted_, deps_.desktop->accessibility().isProcessTrusted(false));
    assign(scGranted_, deps_.desktop->windowServer().preflightScreenCaptureAccess());
    assign(didStartSignIn_, deps_.session->isAwaitingSignInCallback());
}

void OnboardingModel::observeAuth() {
    std::weak_ptr<OnboardingModel> weak = weak_from_this();
    auto main = deps_.main;
    authObserver_ = deps_.notifications->addObserver(SessionSource::didChangeNotification, [weak, main](const auto&) {
        main->post([weak] {
            if (auto self = weak.lock()) self->authChanged();
        });
    });
}

// Writes the fields directly and announces once, so listeners see the new session state as a
// whole. The step moves last, and go() announces that change separately.
void OnboardingModel::authChanged() {
    signedIn_ = deps_.session->isSignedIn();
    signInError_.reset();
    if (auto failure = deps_.session->signInFailure()) signInError_ = std::string(account::message(*failure));
    didStartSignIn_ = deps_.session->isAwaitingSignInCallback();
    changed();
    if (signedIn_ && step_ == Step::signin) go(Step::done);
}

bool OnboardingModel::canContinue() const {
    switch (step_) {
    case Step::welcome: return true;
    case Step::accessibility: return axGranted_;
    case Step::screen: return scGranted_;
    case Step::install: return install_->phase() == masking::ModelInstall::Phase::complete;
    case Step::updates: return true;
    case Step::signin: return false;
    case Step::done: break;
    }
    return true;
}

// Tests each gate again even though the button follows canContinue(), so a click that arrives
// after a permission was withdrawn does not advance.
void OnboardingModel::primaryAction() {
    switch (step_) {
    case Step::welcome: go(Step::accessibility); return;
    case Step::accessibility:
        if (canContinue()) go(Step::screen);
        return;
    case Step::screen:
        if (scGranted_) go(Step::install);
        return;
    case Step::install:
        if (install_->phase() == masking::ModelInstall::Phase::complete) go(Step::updates);
        return;
    case Step::updates: {
        // The opt-in registers the login item off the main queue; the machine does not wait for it.
        deps_.background->post([loginItem = deps_.loginItem] { loginItem->applyOptIn(); });
        go(Step::signin);
        return;
    }
    case Step::signin: return;  // left only when the session signs in
    case Step::done: finish(); return;
    }
}

// A user who is already signed in passes from updates straight to done, and "done" is then what is
// saved as the resume step.
void OnboardingModel::go(Step target) {
    if (target == Step::signin && signedIn_) {
        go(Step::done);
        return;
    }
    assign(step_, target);
    deps_.defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string(rawValue(target))));
    if (target == Step::install) install_->start();
}

// Completion is stored before the callback, so an owner that calls isNeeded() on the same defaults
// from there gets false.
void OnboardingModel::finish() {
    deps_.defaults->set(SettingsKey::Onboarding::completed, platform::PropertyValue(true));
    deps_.defaults->removeObject(SettingsKey::Onboarding::resumeStep);
    polling_ = false;
    pollTimer_.cancel();
    if (onFinish_) onFinish_(true);
}

// Leaves the defaults alone, so onboarding stays needed and a later run resumes at the step last
// saved.
void OnboardingModel::dismiss() {
    polling_ = false;
    pollTimer_.cancel();
    if (onFinish_) onFinish_(false);
}

// The first press brings up the prompt and later ones open the settings pane. This flag is set
// without an announcement as it is not published, while didPromptSC_ goes through assign() because
// the footer's restart button depends on it.
void OnboardingModel::openAccessibilitySettings() {
    if (!didPromptAX_) {
        didPromptAX_ = true;
        deps_.desktop->accessibility().isProcessTrusted(true);
        return;
    }
    PrivacyPane::open(*deps_.desktop, PrivacyPane::accessibility);
}

void OnboardingModel::openScreenRecordingSettings() {
    if (!didPromptSC_) {
        assign(didPromptSC_, true);
        deps_.desktop->windowServer().requestScreenCaptureAccess();
        return;
    }
    PrivacyPane::open(*deps_.desktop, PrivacyPane::screenCapture);
}

// The step is saved first so that the new instance can resume on it. The callback holds copies of
// main and terminate instead of the model, so it still works if the model is gone by then.
void OnboardingModel::relaunchForScreenRecording() {
    deps_.defaults->set(SettingsKey::Onboarding::resumeStep, platform::PropertyValue(std::string(rawValue(Step::screen))));
    auto main = deps_.main;
    auto terminate = deps_.terminate;
    // Whatever the relaunch reports, this instance ends on the main queue.
    deps_.relaunchApp([main, terminate] { main->post([terminate] { terminate(); }); });
}

void OnboardingModel::logIn() {
    assign(signInError_, std::optional<std::string>{});
    deps_.session->signIn();
}

void OnboardingModel::signUp() { logIn(); }

}  // namespace marlow::ui
