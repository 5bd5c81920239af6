#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/masking/ModelInstall.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/TaskRunner.hpp"

namespace platform {
class Desktop;
class UserDefaults;
}  // namespace platform

namespace marlow::ui {

class LoginItem;
class SessionSource;

// The first run as a step machine: welcome, the two permissions, the model install, updates and
// login item, sign-in, done. Completion, kept in the user defaults, is one of the two conditions
// under which the assistant runs. Main queue only; every change of a published value is announced
// through onChange, and an unchanged poll announces nothing.
class OnboardingModel : public std::enable_shared_from_this<OnboardingModel> {
public:
    enum class Step { welcome, accessibility, screen, install, updates, signin, done };
    static constexpr std::array<Step, 7> allSteps{Step::welcome, Step::accessibility, Step::screen, Step::install,
                                                  Step::updates,  Step::signin,        Step::done};
    static std::string_view rawValue(Step step);
    static std::optional<Step> step(std::string_view rawValue);

    // Posted by the application when it becomes active.
    static constexpr const char* didBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
    static constexpr platform::Seconds pollInterval{0.6};

    struct Dependencies {
        std::shared_ptr<SessionSource> session;            // required
        std::shared_ptr<platform::TaskRunner> main;        // required: the main queue
        std::shared_ptr<LoginItem> loginItem;              // required: applies the opt-in after the updates step
        // The install the `install` step drives; one of its own for the app's install root and pin,
        // made with these, when not given.
        std::shared_ptr<masking::ModelInstall> install;
        std::optional<masking::ModelInstallDependencies> installDependencies;
        std::shared_ptr<platform::Desktop> desktop;        // Desktop::current() when absent
        platform::UserDefaults* defaults = nullptr;        // the standard defaults when absent
        platform::NotificationCenter* notifications = nullptr;  // the default centre when absent
        // Where the login-item opt-in is applied: required, a worker the composition root owns,
        // so the opt-in never runs on past the app's end.
        std::shared_ptr<platform::TaskRunner> background;
        // Opens the app's own bundle as a new instance and calls back; the app's when absent.
        std::function<void(std::function<void()> done)> relaunchApp;
        // Ends this process after a relaunch; the application's terminate when absent.
        std::function<void()> terminate;
    };

    // A live model: reads the permissions and the session, resumes at the saved step, polls the
    // permissions every 0.6 s and on activation, follows the session.
    static std::shared_ptr<OnboardingModel> make(Dependencies dependencies, std::function<void(bool)> onFinish);

    // True unless completion is recorded (the standard defaults when none are given).
    static bool isNeeded();
    static bool isNeeded(platform::UserDefaults& defaults);
    // Forgets completion and the resume step.
    static void markNeedsOnboarding();
    static void markNeedsOnboarding(platform::UserDefaults& defaults);

    // Published.
    Step step() const { return step_; }
    bool axGranted() const { return axGranted_; }
    bool scGranted() const { return scGranted_; }
    bool signedIn() const { return signedIn_; }
    bool didStartSignIn() const { return didStartSignIn_; }
    const std::optional<std::string>& signInError() const { return signInError_; }
    bool didPromptSC() const { return didPromptSC_; }
    std::function<void()> onChange;

    masking::ModelInstall& install() const { return *install_; }
    bool scWasGrantedAtStart() const { return scWasGrantedAtStart_; }

    bool canContinue() const;
    void primaryAction();
    void finish();
    void dismiss();
    void openAccessibilitySettings();
    void openScreenRecordingSettings();
    bool screenRecordingNeedsRestart() const { return didPromptSC_ && !scWasGrantedAtStart_; }
    void relaunchForScreenRecording();
    void logIn();
    void signUp();

    OnboardingModel(Dependencies dependencies, std::function<void(bool)> onFinish);
    ~OnboardingModel();
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

private:
    void start();
    void go(Step target);
    void startPolling();
    void scheduleTick();
    void pollPermissions();
    void observeAuth();
    void authChanged();
    void changed();
    template <class T>
    void assign(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        changed();
    }

    Dependencies deps_;
    std::function<void(bool)> onFinish_;
    std::shared_ptr<masking::ModelInstall> install_;
    std::function<void()> previousInstallChange_;
    Step step_ = Step::welcome;
    bool axGranted_ = false;
    bool scGranted_ = false;
    bool signedIn_ = false;
    bool didStartSignIn_ = false;
    std::optional<std::string> signInError_;
    bool scWasGrantedAtStart_ = false;
    bool didPromptAX_ = false;
    bool didPromptSC_ = false;
    platform::TaskHandle pollTimer_;
    bool polling_ = false;
    platform::NotificationCenter::Token authObserver_;
    platform::NotificationCenter::Token activationObserver_;
};

}  // namespace marlow::ui
