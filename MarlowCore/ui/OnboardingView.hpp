#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/OnboardingModel.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Layout.hpp"

namespace platform {
class UserDefaults;
}

namespace marlow::ui {

class BrandButton;

// The permission status card: the dot, the name with "On" or "Not granted", and either the
// granted badge or the button that opens System Settings.
platform::LayoutViewPtr StatusCard(const std::string& name, bool granted, std::function<void()> openSettings);

// The install progress bar: a grey capsule track and a green fill of `fraction` of its width
// (none for a negative or undefined fraction); a new fraction grows the fill linearly over 0.2 s.
class ProgressTrack : public platform::LayoutView {
public:
    explicit ProgressTrack(double fraction, std::shared_ptr<platform::TaskRunner> runner = nullptr);
    platform::Size sizeThatFits(platform::ProposedSize proposal) override;
    void draw(platform::GraphicsContext& context) override;
    void setFraction(double fraction);
    double fraction() const { return target_; }
    // The fill's share drawn now (mid-animation between two fractions).
    double shownFraction() const { return shown_; }

private:
    double target_;
    double shown_;
    std::unique_ptr<platform::Animator> animator_;
};

// The welcome title's caret: 2 × 24 points, shown and hidden for 0.53 s each on the runner's clock.
class BlinkingCaret : public platform::LayoutView {
public:
    static constexpr platform::Seconds interval{0.53};
    explicit BlinkingCaret(std::shared_ptr<platform::TaskRunner> runner);
    platform::Size sizeThatFits(platform::ProposedSize) override { return {2, 24}; }
    void draw(platform::GraphicsContext& context) override;
    bool isOn() const { return on_; }

private:
    void schedule();
    std::shared_ptr<platform::TaskRunner> runner_;
    bool on_ = true;
    platform::TaskHandle timer_;
};

// The model-install screen (the onboarding's install step and the install window): progress while
// idle, installing or complete; the failure's glyph, title, message and button on error.
platform::LayoutViewPtr InstallScreen(masking::ModelInstall& install, std::shared_ptr<ProgressTrack> track,
                                      std::function<void()> openDownloadPage);

// The title, message and button of a failure (an error without one reads as offline).
struct InstallFailureText {
    std::string title;
    std::string message;
    std::string symbol;
    std::string button;
    bool retries = true;  // else it opens the download page
};
InstallFailureText installFailureText(std::optional<masking::ModelInstall::Failure> failure);

// The onboarding window's root: title-bar strip, the current step's screen (cross-faded over
// 0.22 s on a step change) and the footer on every step but the first; 588 × 470 points. Rebuilt
// from the model by refresh(); view-local state (a help bubble) lives as long as its step.
class OnboardingView : public platform::LayoutView {
public:
    static constexpr platform::Size size{588, 470};
    static constexpr platform::Seconds crossFade{0.22};

    struct Environment {
        std::shared_ptr<platform::TaskRunner> runner;   // timers and animations
        platform::UserDefaults* defaults = nullptr;     // the updates step's switches
        std::function<void(const platform::URL&)> openURL;  // the install error's download page
    };
    OnboardingView(std::shared_ptr<OnboardingModel> model, Environment environment);

    platform::Size sizeThatFits(platform::ProposedSize) override { return size; }
    void placeChildren() override;
    // Reads the model again; a new step replaces the screen.
    void refresh();
    OnboardingModel::Step shownStep() const { return step_; }
    bool isCrossFading() const { return fader_ && fader_->isAnimating(); }
    // The screen area and the footer (absent on the welcome step), for tests.
    std::shared_ptr<platform::View> screen() const { return screen_; }
    std::shared_ptr<platform::View> footer() const;

    // The footer's marks: 0 granted, 1 current, 2 to come.
    enum class Mark { granted, current, upcoming };
    static Mark mark(int index, OnboardingModel::Step step);
    static platform::Color markColor(Mark mark);
    static std::string progressLabel(OnboardingModel::Step step);

private:
    platform::LayoutViewPtr buildScreen();
    platform::LayoutViewPtr buildFooter();

    std::shared_ptr<OnboardingModel> model_;
    Environment env_;
    OnboardingModel::Step step_;
    struct ScreenState {
        bool showHelp = false;
        std::shared_ptr<ProgressTrack> track;
    };
    std::shared_ptr<ScreenState> state_;
    std::shared_ptr<HostingView> screen_;
    std::shared_ptr<HostingView> leaving_;
    std::shared_ptr<HostingView> footer_;
    std::shared_ptr<platform::LayoutView> titleBar_;
    std::unique_ptr<platform::Animator> fader_;
};

}  // namespace marlow::ui
