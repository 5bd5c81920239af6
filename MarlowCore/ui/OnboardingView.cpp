/*
 * Draws the first-run window from the model's state: a title bar, one screen per step and a footer
 * with progress marks and the action. Two hosting views get their content from buildScreen() and
 * buildFooter(). refresh() rebuilds both in place while the step is unchanged, and for a new step
 * it swaps in a fresh screen and fades out the old one. A rebuild makes new views, so what must
 * outlast it, the help bubble's flag and the progress track, lives in a ScreenState that is
 * replaced with the step. Button actions call into the model, which decides the next step. Without
 * a task runner nothing animates.
 */
#include "MarlowCore/ui/OnboardingView.hpp"

#include <cmath>

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandCard.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/BrandWindow.hpp"
#include "MarlowCore/ui/HelpTooltip.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::ui {

using platform::FrameView;
using platform::LayoutViewPtr;
using platform::Rect;
using platform::Size;
using Step = OnboardingModel::Step;
using W = platform::FontWeight;
using Failure = masking::ModelInstall::Failure;

namespace {

constexpr platform::Color upcomingMarkGrey = colorHex(0xD8D9D0);
constexpr platform::Color caretGreen = colorHex(0x9EC70A);
constexpr platform::Color trackGrey = colorHex(0xE7E7E1);
constexpr platform::Color errorTileFill = colorHex(0xFBECEB);

LayoutViewPtr screenTitle(const std::string& text) { return platform::Label(text, Brand::serif(23), Brand::ink); }

LayoutViewPtr screenBody(const std::string& text, double width) {
    return centredText(text, Brand::sans(13, W::regular), Brand::bodyText, 4, width);
}

LayoutViewPtr oliveTile(LayoutViewPtr glyph) {
    return GlyphTile(Brand::tileBg, withAlpha(Brand::olive, 0.25), std::move(glyph));
}

// The stack itself adds no spacing, so the vertical gaps on a screen are the numbers its items
// pass to spaced().
LayoutViewPtr screenStack(std::vector<LayoutViewPtr> items) {
    return platform::Frame(platform::VStack(std::move(items), 0),
                           FrameView::Options{.padding = {0, 44, 0, 44}});
}

// A clear layer over a screen that closes its help bubble and takes every click under it.
LayoutViewPtr dismissLayer(std::function<void()> close) {
    // The shape paints nothing and serves only to give the tap area an extent; the unbounded
    // maximum sizes let it stretch over all the space it is offered.
    auto clear = platform::Shape([](platform::GraphicsContext&, Rect) {});
    auto frame = platform::Frame(clear, FrameView::Options{.maxWidth = platform::unbounded, .maxHeight = platform::unbounded});
    return std::make_shared<TapArea>(frame, std::move(close));
}

// An underlined plain text button.
LayoutViewPtr linkButton(const std::string& title, platform::Font font, platform::Color color, std::function<void()> action) {
    auto label = platform::Label(title, font, color);
    // One unit of padding under the text makes room for the underline, which the overlay paints in
    // the last row of the frame: in a frame 17 high it covers y 16 to 17.
    auto framed = platform::Frame(label, FrameView::Options{.padding = {0, 0, 1, 0}});
    framed->overlay = [color](platform::GraphicsContext& c, Rect r) {
        c.fillRect(Rect::make(0, r.size.height - 1, r.size.width, 1), color);
    };
    auto button = std::make_shared<TapArea>(framed, std::move(action));
    // The role and label are set by hand so that assistive tools announce the tap area as a button
    // with its title.
    button->setAccessibilityRole("AXButton");
    button->setAccessibilityLabel(title);
    return button;
}

// The check mark of the done screen: hidden at first, then springing to full size and opacity.
class DoneCheck final : public platform::LayoutView {
public:
    explicit DoneCheck(std::shared_ptr<platform::TaskRunner> runner) : mark_(CheckMark(Brand::olive)) {
        adopt(mark_);
        // Without a runner drawn_ keeps its initial 1, and the mark stands at full size and
        // opacity from the start.
        if (!runner) return;
        // Appearing: hidden without animation, then a spring after 0.15 s.
        drawn_ = 0;
        animator_ = std::make_unique<platform::Animator>(runner);
        // The callbacks capture this directly, so the delay and the animator are members that end
        // with the view.
        delay_ = runner->postDelayed(platform::Seconds{0.15}, [this] {
            animator_->animate(0, platform::Animator::Curve::spring(0.5, 0.6), [this](double p) {
                drawn_ = p;
                // Size and opacity are applied in placeChildren(), so each animation step has to
                // run it; a redraw alone would leave the mark as it was last placed.
                placeChildren();
                setNeedsDisplay();
            });
        });
    }
    Size sizeThatFits(platform::ProposedSize p) override { return mark_->sizeThatFits(p); }
    void placeChildren() override {
        const Rect b = bounds();
        // Scaled from 0.6 to 1 about the centre; the opacity follows.
        const double scale = 0.6 + 0.4 * drawn_;
        // In a box 30 wide the mark begins 18 wide at x 6 and ends 30 wide at x 0. A spring may
        // overshoot: at 1.1 the scale is 1.04 and the mark reaches a little past its bounds. The
        // opacity is clamped because it has no meaning above 1.
        const Size s{b.size.width * scale, b.size.height * scale};
        mark_->place(Rect{{(b.size.width - s.width) / 2, (b.size.height - s.height) / 2}, s});
        mark_->setAlpha(std::clamp(drawn_, 0.0, 1.0));
    }

private:
    std::shared_ptr<MarkView> mark_;
    double drawn_ = 1;
    std::unique_ptr<platform::Animator> animator_;
    platform::TaskHandle delay_;
};

LayoutViewPtr welcomeScreen(OnboardingModel& model, const std::shared_ptr<platform::TaskRunner>& runner) {
    auto title = platform::Label(UIStrings::welcomeTitle, Brand::serif(30), Brand::ink, platform::TextStyle{.tracking = -0.45});
    auto row = platform::HStack({title, std::make_shared<BlinkingCaret>(runner)}, 3);
    // The click can come long after this call, so the action keeps a weak pointer taken from the
    // model and not the reference passed in.
    std::weak_ptr<OnboardingModel> weak = model.weak_from_this();
    auto button = std::make_shared<BrandButton>(UIStrings::getStarted, BrandButtonStyle::pillDark, [weak] {
        if (auto m = weak.lock()) m->primaryAction();
    });
    return screenStack({row, spaced(12, centredText(UIStrings::welcomeIntro, Brand::sans(13, W::regular), Brand::bodyText, 4)),
                        spaced(26, button)});
}

// Shared by the two permission steps. showHelp is only read here: toggleHelp flips it in the
// ScreenState and rebuilds the host, which runs this function again with the new value.
LayoutViewPtr permissionScreen(const std::string& eyebrow, const std::string& title, const std::string& body,
                               const std::string& name, bool granted, std::function<void()> openSettings,
                               LayoutViewPtr glyph, bool& showHelp, std::function<void()> toggleHelp) {
    auto help = linkButton(UIStrings::cantEnable, Brand::sans(12, W::regular), Brand::caption, toggleHelp);
    // The row is as wide as the status card above it, and the spacer takes up the rest beside the
    // link. The bubble is aligned to this row's top left corner, so a change of width or of the
    // spacer also moves what it lines up with.
    auto helpRow = platform::Frame(platform::HStack({help, platform::Spacer(0)}, 0), FrameView::Options{.width = 384});
    LayoutViewPtr helpAnchor = helpRow;
    if (showHelp) {
        // Over the row, 110 points up: the bubble stands above the button and moves nothing.
        helpAnchor = platform::Overlay(helpRow, HelpTooltip(supportHelpText(UIStrings::helpTrail), -90),
                                       platform::Alignment::topLeading(), {0, -110});
    }
    auto lower = screenStack({
        oliveTile(std::move(glyph)),
        spaced(16, platform::Label(platform::Text::uppercased(eyebrow), Brand::sans(11.5, W::semibold), Brand::eyebrow,
                                   platform::TextStyle{.tracking = 0.46})),
        spaced(26, centredText(title, Brand::serif(23), Brand::ink)),
        spaced(10, screenBody(body, 430)),
        spaced(20, StatusCard(name, granted, std::move(openSettings))),
        spaced(15, helpAnchor),
    });
    // The dismissing layer is added only while the bubble is open. Left in place, it would swallow
    // the clicks meant for the button that opens the settings.
    if (!showHelp) return lower;
    return platform::ZStack({lower, dismissLayer(toggleHelp)});
}

// Neither button changes the step: both start the session's sign-in through the model, which moves
// on when the session reports the user signed in. The waiting and error texts appear in the
// footer, so this screen holds no state of its own.
LayoutViewPtr signInScreen(OnboardingModel& model) {
    std::weak_ptr<OnboardingModel> weak = model.weak_from_this();
    auto signUp = std::make_shared<BrandButton>(UIStrings::signUp, BrandButtonStyle::primaryDark, [weak] {
        if (auto m = weak.lock()) m->signUp();
    });
    auto logIn = std::make_shared<BrandButton>(UIStrings::logIn, BrandButtonStyle::secondaryOutline, [weak] {
        if (auto m = weak.lock()) m->logIn();
    });
    return screenStack({oliveTile(PersonMark()), spaced(18, screenTitle(UIStrings::signInTitle)),
                        spaced(10, screenBody(UIStrings::signInBody, 372)),
                        spaced(22, platform::Frame(signUp, FrameView::Options{.width = 384})),
                        spaced(10, platform::Frame(logIn, FrameView::Options{.width = 384})),
                        spaced(14, platform::Label(UIStrings::opensInBrowser, Brand::sans(12.5, W::regular), Brand::caption))});
}

// A switch kept in the user defaults, on while its key is unset.
// `read` is the setting's own reading; absent: the stored boolean, on when nothing is stored.
LayoutViewPtr storedSwitchCard(platform::UserDefaults* defaults, std::string_view key, const char* title, const char* subtitle,
                               std::function<bool(const platform::UserDefaults&)> read = {}) {
    // Looks the value up on every call instead of keeping a copy, and a null pointer stands for
    // the standard defaults. hasObject() is asked first because a plain boolean could not tell an
    // unset key, which means on, from a stored false.
    auto isOn = [defaults, key, read] {
        auto& d = defaults ? *defaults : platform::UserDefaults::standard();
        if (read) return read(d);
        return d.hasObject(key) ? d.boolForKey(key) : true;
    };
    // Switching back on stores true and does not remove the key, so once used, the setting no
    // longer rests on the rule for unset keys.
    auto setOn = [defaults, key](bool on) {
        auto& d = defaults ? *defaults : platform::UserDefaults::standard();
        d.set(key, platform::PropertyValue(on));
    };
    auto box = std::make_shared<BrandCheckbox>(isOn, setOn, title, std::string(subtitle), BrandCheckbox::Size::regular);
    auto padded = platform::Frame(box, FrameView::Options{.padding = {13, 14, 13, 14}});
    return platform::Frame(brandCardSurface(padded), FrameView::Options{.width = 384});
}

// The launch-at-login switch only stores the choice; the login item is applied when the model
// leaves this step. The auto-update switch passes a reader of its own, so that it shows what
// UpdatePreferences reports and not the plain on-when-unset rule.
LayoutViewPtr updatesScreen(platform::UserDefaults* defaults) {
    return screenStack({oliveTile(SlidersMark()), spaced(18, screenTitle(UIStrings::updatesTitle)),
                        spaced(10, screenBody(UIStrings::updatesBody, 430)),
                        spaced(24, storedSwitchCard(defaults, SettingsKey::launchAtLoginOptIn, UIStrings::launchAtLoginTitle,
                                                    UIStrings::launchAtLoginSubtitle)),
                        spaced(14, storedSwitchCard(defaults, SettingsKey::autoUpdateEnabled, UIStrings::autoUpdateTitle,
                                                    UIStrings::autoUpdateSubtitle,
                                                    [](const platform::UserDefaults& d) { return masking::UpdatePreferences::autoInstall(d); }))});
}

LayoutViewPtr doneScreen(const std::shared_ptr<platform::TaskRunner>& runner) {
    return screenStack({oliveTile(std::make_shared<DoneCheck>(runner)), spaced(18, screenTitle(UIStrings::doneTitle)),
                        spaced(10, screenBody(UIStrings::doneBody, 430))});
}

}  // namespace

// One permission as a row: a dot, the name with its state, and at the end either a check badge or
// the button that opens the settings. openSettings is used only while the permission is missing.
LayoutViewPtr StatusCard(const std::string& name, bool granted, std::function<void()> openSettings) {
    const platform::Color state = granted ? Brand::granted : Brand::warn;
    auto dot = platform::Frame(platform::Shape(
                                   [state, granted](platform::GraphicsContext& c, Rect r) {
                                       c.beginPath();
                                       c.addEllipse(r);
                                       c.fillPath(state);
                                       // The halo, 1.6 times the dot, takes no layout space.
                                       const double grow = r.size.width * 0.3;
                                       c.setLineWidth(3);
                                       c.beginPath();
                                       c.addEllipse(Rect::make(r.minX() - grow, r.minY() - grow, r.size.width + 2 * grow,
                                                               r.size.height + 2 * grow));
                                       c.strokePath(withAlpha(state, granted ? 0.18 : 0.15));
                                   },
                                   Size{9, 9}),
                               FrameView::Options{.width = 9, .height = 9});
    auto texts = platform::VStack({platform::Label(name, Brand::sans(13.5, W::semibold), Brand::ink),
                                   platform::Label(granted ? UIStrings::on : UIStrings::notGranted, Brand::sans(12, W::medium),
                                                   granted ? Brand::grantedText : Brand::warnText)},
                                  1, platform::HorizontalAlignment::leading);
    LayoutViewPtr trailing;
    if (granted) {
        trailing = platform::Frame(platform::ZStack({filledCircle(22, Brand::granted),
                                                     SystemSymbols::image("checkmark", 10.5, Brand::ink, true)}),
                                   FrameView::Options{.width = 22, .height = 22});
        // The card already says "On".
        trailing->setAccessibilityHidden(true);
    } else {
        trailing = std::make_shared<BrandButton>(UIStrings::openSystemSettings, BrandButtonStyle::smallOutline, std::move(openSettings));
    }
    auto row = platform::HStack({dot, texts, platform::Spacer(12), trailing}, 11);
    auto padded = platform::Frame(row, FrameView::Options{.padding = {13, 14, 13, 14}});
    return platform::Frame(brandCardSurface(padded), FrameView::Options{.width = 384});
}

// The shown value starts equal to the target, so a track made in the middle of an install appears
// at its fraction and does not grow from zero.
ProgressTrack::ProgressTrack(double fraction, std::shared_ptr<platform::TaskRunner> runner)
    : target_(fraction), shown_(fraction) {
    if (runner) animator_ = std::make_unique<platform::Animator>(std::move(runner));
}

// Takes what is offered in each direction if it is finite. A missing or unbounded proposal falls
// back to 330 by 8, so an infinite size is not passed on to the layout.
Size ProgressTrack::sizeThatFits(platform::ProposedSize p) {
    return {p.width && std::isfinite(*p.width) ? *p.width : 330, p.height && std::isfinite(*p.height) ? *p.height : 8};
}

// target_ is where the bar is heading and shown_ is what is painted. Comparing with target_ keeps
// a repeated report of the same progress from restarting the animation. A new run starts from
// shown_: if a move from 0.2 to 0.4 is at 0.3 when 0.6 arrives, the bar goes on from 0.3 without a
// jump.
void ProgressTrack::setFraction(double fraction) {
    if (fraction == target_) return;
    const double from = shown_;
    target_ = fraction;
    // A NaN or an infinity at either end would spoil the interpolated values, so the new fraction
    // is then taken over at once, as it is when there is no animator.
    if (!animator_ || !std::isfinite(from) || !std::isfinite(fraction)) {
        shown_ = fraction;
        setNeedsDisplay();
        return;
    }
    animator_->animate(0.2, platform::Animator::Curve::linear(), [this, from, fraction](double p) {
        shown_ = from + (fraction - from) * p;
        setNeedsDisplay();
    });
}

void ProgressTrack::draw(platform::GraphicsContext& c) {
    const Rect b = bounds();
    const double radius = b.size.height / 2;
    c.beginPath();
    platform::addContinuousRoundedRect(c, b, radius);
    c.fillPath(trackGrey);
    // A fraction that is NaN, infinite, zero or negative becomes a width of 0, and only the grey
    // track is painted.
    const double width = std::isfinite(shown_) && shown_ > 0 ? shown_ * b.size.width : 0;
    if (width <= 0) return;
    c.beginPath();
    // The corner radius is capped at half the width of the fill. On a track of 330 by 8 at 1
    // percent the fill is 3.3 wide, so its corners get 1.65 instead of 4, which would not fit.
    platform::addContinuousRoundedRect(c, Rect{b.origin, {width, b.size.height}}, std::min(radius, width / 2));
    c.fillPath(Brand::granted);
}

BlinkingCaret::BlinkingCaret(std::shared_ptr<platform::TaskRunner> runner) : runner_(std::move(runner)) { schedule(); }

// Each firing flips on_ and arms the next one-shot timer, so a full blink takes two intervals.
// Without a runner no timer is set and on_ keeps its initial value.
void BlinkingCaret::schedule() {
    if (!runner_) return;
    // The view holds the timer: it stops when the view goes away.
    timer_ = runner_->postDelayed(interval, [this] {
        on_ = !on_;
        setNeedsDisplay();
        schedule();
    });
}

void BlinkingCaret::draw(platform::GraphicsContext& c) {
    if (!on_) return;
    c.beginPath();
    platform::addContinuousRoundedRect(c, bounds(), 1);
    c.fillPath(caretGreen);
}

// Gives the texts, symbol and button label for a failure, treating a missing reason as offline.
// Only the misconfigured case passes false at the end, which makes InstallScreen wire its button
// to the download page and not to a retry.
InstallFailureText installFailureText(std::optional<Failure> failure) {
    switch (failure.value_or(Failure::offline)) {
        case Failure::offline:
            return {UIStrings::offlineTitle, UIStrings::offlineMessage, "arrow.clockwise", UIStrings::tryAgain};
        case Failure::unreachable:
            return {UIStrings::unreachableTitle, UIStrings::unreachableMessage, "arrow.clockwise", UIStrings::tryAgain};
        case Failure::corrupted:
            return {UIStrings::corruptedTitle, UIStrings::corruptedMessage, "arrow.clockwise", UIStrings::tryAgain};
        // The braces limit domain to this case; without them the jump to the later cases would
        // cross its initialisation, which C++ rejects.
        case Failure::misconfigured: {
            const std::string domain = account::BackendConfig::webSiteDomain();
            return {UIStrings::misconfiguredTitle,
                    std::string(UIStrings::misconfiguredLead) + domain + UIStrings::misconfiguredTrail, "arrow.up.right",
                    UIStrings::downloadLatest, false};
        }
        case Failure::needsSpace:
            return {UIStrings::needsSpaceTitle, UIStrings::needsSpaceMessage, "arrow.clockwise", UIStrings::tryAgain};
        case Failure::storeUnwritable:
            return {UIStrings::storeUnwritableTitle, UIStrings::storeUnwritableMessage, "arrow.clockwise", UIStrings::tryAgain};
    }
    return {};
}

// Builds an error page or a progress page from the install's phase, the second serving every phase
// but error, including complete. It reads the install once and does not subscribe to it, so the
// caller has to build the screen again when the install changes.
LayoutViewPtr InstallScreen(masking::ModelInstall& install, std::shared_ptr<ProgressTrack> track,
                            std::function<void()> openDownloadPage) {
    using Phase = masking::ModelInstall::Phase;
    if (install.phase() == Phase::error) {
        const InstallFailureText text = installFailureText(install.failure());
        // Uses the same fallback as installFailureText(), so that picture and text agree when no
        // reason is recorded.
        const auto failure = install.failure().value_or(Failure::offline);
        std::shared_ptr<MarkView> mark = failure == Failure::offline       ? WifiOffMark()
                                         : failure == Failure::unreachable ? CloudOffMark()
                                                                           : AlertMark();
        std::function<void()> action;
        if (text.retries) {
            // Held weakly, so the button does not prolong the life of the install, and a click
            // after it is gone does nothing.
            std::weak_ptr<masking::ModelInstall> weak = install.weak_from_this();
            action = [weak] {
                if (auto i = weak.lock()) i->retry();
            };
        } else {
            action = std::move(openDownloadPage);
        }
        // The label: the symbol, 7 points, then the text.
        auto button = std::make_shared<BrandButton>(text.button, BrandButtonStyle::pillDark, std::move(action),
                                                    BrandButtonSymbol{text.symbol, 13, 7});
        return screenStack({GlyphTile(errorTileFill, withAlpha(markErrorRed, 0.22), mark),
                            spaced(18, screenTitle(text.title)), spaced(10, screenBody(text.message, 372)),
                            spaced(24, button)});
    }
    // A track handed in is moved to the new fraction and can animate there. One made here has no
    // runner, so it stands still and serves this build only.
    if (!track) track = std::make_shared<ProgressTrack>(install.progress());
    else track->setFraction(install.progress());
    // Reaching complete changes only this label; the page stays until the user continues, which
    // the model allows in that phase.
    auto row = platform::HStack(
        {platform::Label(install.phase() == Phase::complete ? UIStrings::installed : UIStrings::installing,
                         Brand::sans(13, W::regular), Brand::caption),
         platform::Spacer(0),
         platform::Label(std::to_string(install.progressPercent()) + "%", Brand::sans(13, W::regular), Brand::caption)},
        0);
    return screenStack({oliveTile(DownloadMark()), spaced(18, screenTitle(UIStrings::installingTitle)),
                        spaced(10, screenBody(UIStrings::installingBody, 372)),
                        spaced(22, platform::Frame(track, FrameView::Options{.width = 330, .height = 8})),
                        spaced(9, platform::Frame(row, FrameView::Options{.width = 330}))});
}

// The step is copied from the model so that refresh() can tell a new step from other changes by
// comparing the two.
OnboardingView::OnboardingView(std::shared_ptr<OnboardingModel> model, Environment environment)
    : model_(std::move(model)), env_(std::move(environment)), step_(model_->step()),
      state_(std::make_shared<ScreenState>()) {
    titleBar_ = WindowTitleBar();
    screen_ = std::make_shared<HostingView>([this] { return buildScreen(); });
    footer_ = std::make_shared<HostingView>([this] { return buildFooter(); });
    setBackgroundColor(Brand::windowBg);
    adopt(titleBar_);
    adopt(screen_);
    adopt(footer_);
    // The animator exists only with a runner, and refresh() takes its absence as the sign to
    // switch screens without a fade.
    if (env_.runner) fader_ = std::make_unique<platform::Animator>(env_.runner);
}

// Returns null once placeChildren() has hidden the footer, as it does on the welcome step, so
// callers need not know which step has none.
std::shared_ptr<platform::View> OnboardingView::footer() const {
    if (footer_->isHidden()) return nullptr;
    return footer_;
}

void OnboardingView::placeChildren() {
    const Rect b = bounds();
    const double bar = 44;
    const double footerHeight = step_ == Step::welcome ? 0 : 56;
    titleBar_->place(Rect::make(0, 0, b.size.width, bar));
    // In a window 600 high the screen gets 500 units below the bar, or 556 on the welcome step,
    // where the footer takes no height.
    const Rect area = Rect::make(0, bar, b.size.width, b.size.height - bar - footerHeight);
    screen_->place(area);
    // The departing screen gets the same area as its successor, so the two cover each other
    // exactly during the fade, even when the footer has just appeared.
    if (leaving_) leaving_->place(area);
    footer_->setHidden(footerHeight == 0);
    footer_->place(Rect::make(0, b.size.height - 56, b.size.width, 56));
}

void OnboardingView::refresh() {
    const Step now = model_->step();
    // The step is the same, so the hosts stay and only their content is rebuilt. state_ is kept,
    // and with it an open help bubble and the position of the progress track.
    if (now == step_) {
        screen_->rebuild();
        footer_->rebuild();
        return;
    }
    // A new step: a new screen with fresh view state, cross-faded over the old one.
    step_ = now;
    // Replaced before the new host is made, so its content starts with the bubble closed and no
    // track. The old screen's toggle holds the former state weakly, so clicking it during the fade
    // has no effect.
    state_ = std::make_shared<ScreenState>();
    // The step can change again while a fade is still running. leaving_ holds one host only, so
    // the earlier one is taken out of the view tree before it is overwritten.
    if (leaving_) leaving_->removeFromSuperview();
    leaving_ = screen_;
    screen_ = std::make_shared<HostingView>([this] { return buildScreen(); });
    addSubview(screen_);
    footer_->rebuild();
    // Has to come after step_ is updated, because the height of the footer and the area of the
    // screen depend on it.
    placeChildren();
    // The old screen is otherwise removed by the completion callback of the fade; with no animator
    // there is none, so it is dropped here.
    if (!fader_) {
        leaving_->removeFromSuperview();
        leaving_.reset();
        setNeedsDisplay();
        return;
    }
    screen_->setAlpha(0);
    // The two opacities add up to 1: at p = 0.25 the new screen has 0.25 and the old one 0.75. The
    // old host remains a child until the completion callback removes and releases it.
    fader_->animate(crossFade.count(), platform::Animator::Curve::easeOut(),
                    [this](double p) {
                        screen_->setAlpha(p);
                        if (leaving_) leaving_->setAlpha(1 - p);
                    },
                    [this] {
                        if (leaving_) leaving_->removeFromSuperview();
                        leaving_.reset();
                        setNeedsDisplay();
                    });
}

// Run by the screen host on a rebuild. It reads the model at that moment, so the permission flags
// and progress in the result are a snapshot that lasts until the next rebuild.
LayoutViewPtr OnboardingView::buildScreen() {
    OnboardingModel& m = *model_;
    std::weak_ptr<OnboardingModel> weak = model_;
    auto state = state_;
    std::weak_ptr<ScreenState> weakState = state_;
    // The views copy the flag when they are built and do not watch it, so flipping it shows only
    // after the rebuild. The state is held weakly, so that the closures kept in the views do not
    // extend its life past the step.
    auto toggle = [this, weakState] {
        auto s = weakState.lock();
        if (!s) return;
        s->showHelp = !s->showHelp;
        screen_->rebuild();
    };
    LayoutViewPtr content;
    switch (m.step()) {
        case Step::welcome: content = welcomeScreen(m, env_.runner); break;
        case Step::accessibility:
            content = permissionScreen(UIStrings::accessibilityEyebrow, UIStrings::accessibilityTitle, UIStrings::accessibilityBody,
                                       UIStrings::accessibilityName, m.axGranted(),
                                       [weak] {
                                           if (auto mm = weak.lock()) mm->openAccessibilitySettings();
                                       },
                                       AccessibilityMark(Brand::olive), state->showHelp, toggle);
            break;
        case Step::screen:
            content = permissionScreen(UIStrings::screenEyebrow, UIStrings::screenTitle, UIStrings::screenBody,
                                       UIStrings::screenName, m.scGranted(),
                                       [weak] {
                                           if (auto mm = weak.lock()) mm->openScreenRecordingSettings();
                                       },
                                       ScreenRecordingMark(), state->showHelp, toggle);
            break;
        case Step::install: {
            // Made at the first build of the step and reused by later ones. A new track per
            // progress report would start at its target, and the bar would jump where it should
            // glide.
            if (!state->track) state->track = std::make_shared<ProgressTrack>(m.install().progress(), env_.runner);
            // The opener is copied into the action, which then does not need this view, and it may
            // be empty, in which case the click does nothing.
            auto open = env_.openURL;
            content = InstallScreen(m.install(), state->track, [open] {
                if (open) open(masking::ModelInstall::downloadURL());
            });
            break;
        }
        case Step::updates: content = updatesScreen(env_.defaults); break;
        case Step::signin: content = signInScreen(m); break;
        case Step::done: content = doneScreen(env_.runner); break;
    }
    return platform::Frame(content, FrameView::Options{.maxWidth = platform::unbounded, .maxHeight = platform::unbounded});
}

// Relies on the order of Step: accessibility to signin have the values 1 to 5, and less one they
// are the marks 0 to 4. For updates, with value 4, the current mark is 3, so 0 to 2 are granted
// and 4 is upcoming. Welcome would give -1 and is set to 0. Inserting or reordering steps shifts
// the marks.
OnboardingView::Mark OnboardingView::mark(int index, Step step) {
    if (step == Step::done) return Mark::granted;
    const int current = step == Step::welcome ? 0 : static_cast<int>(step) - 1;
    if (index < current) return Mark::granted;
    return index == current ? Mark::current : Mark::upcoming;
}

platform::Color OnboardingView::markColor(Mark mark) {
    switch (mark) {
        case Mark::granted: return Brand::granted;
        case Mark::current: return Brand::ink;
        case Mark::upcoming: return upcomingMarkGrey;
    }
    return upcomingMarkGrey;
}

// Welcome and done lie outside the count of five, and the fifth step, signin, has a wording of its
// own in place of a number.
std::string OnboardingView::progressLabel(Step step) {
    switch (step) {
        case Step::welcome: return "";
        case Step::accessibility: return UIStrings::stepOneOfFive;
        case Step::screen: return UIStrings::stepTwoOfFive;
        case Step::install: return UIStrings::stepThreeOfFive;
        case Step::updates: return UIStrings::stepFourOfFive;
        case Step::signin: return UIStrings::lastStep;
        case Step::done: return UIStrings::complete;
    }
    return "";
}

LayoutViewPtr OnboardingView::buildFooter() {
    OnboardingModel& m = *model_;
    std::weak_ptr<OnboardingModel> weak = model_;
    std::vector<LayoutViewPtr> marks;
    // Five marks, one for each step from accessibility to signin; the count has to agree with
    // mark() and progressLabel().
    for (int i = 0; i < 5; ++i) {
        const platform::Color color = markColor(mark(i, m.step()));
        marks.push_back(platform::Frame(platform::Shape(
                                            [color](platform::GraphicsContext& c, Rect r) {
                                                c.beginPath();
                                                platform::addContinuousRoundedRect(c, r, r.size.height / 2);
                                                c.fillPath(color);
                                            },
                                            Size{16, 4}),
                                        FrameView::Options{.width = 16, .height = 4}));
    }
    LayoutViewPtr trailing;
    auto primary = [weak] {
        if (auto mm = weak.lock()) mm->primaryAction();
    };
    // Tested before the general case, because once the prompt was shown in a run that began
    // without the grant, the relaunch takes the place of Continue. This holds even if the
    // permission reads as granted in the meantime.
    if (m.step() == Step::screen && m.screenRecordingNeedsRestart()) {
        trailing = std::make_shared<BrandButton>(UIStrings::quitAndReopen, BrandButtonStyle::footer, [weak] {
            if (auto mm = weak.lock()) mm->relaunchForScreenRecording();
        });
    } else if (m.step() == Step::done) {
        trailing = std::make_shared<BrandButton>(UIStrings::finish, BrandButtonStyle::footer, primary);
    } else if (m.step() == Step::signin) {
        // This step gets no button, as it ends when the session signs in. An error takes
        // precedence over the waiting text, and with neither of them trailing stays null.
        std::optional<std::pair<std::string, std::string>> status;
        if (m.signInError()) status = std::pair<std::string, std::string>{"exclamationmark.triangle", *m.signInError()};
        else if (m.didStartSignIn()) status = std::pair<std::string, std::string>{"clock", UIStrings::waitingForBrowser};
        if (status) {
            trailing = platform::HStack({SystemSymbols::image(status->first, 12, Brand::caption),
                                         platform::Label(status->second, Brand::sans(13, W::regular), Brand::caption)},
                                        6);
        }
    } else {
        auto button = std::make_shared<BrandButton>(UIStrings::continueButton, BrandButtonStyle::footer, primary);
        // The state is fixed when the button is built, so a permission granted later enables it
        // only through a rebuild of the footer.
        button->setEnabled(m.canContinue());
        trailing = button;
    }
    std::vector<LayoutViewPtr> items{platform::HStack(std::move(marks), 7),
                                     platform::Label(progressLabel(m.step()), Brand::sans(12, W::regular), Brand::muted),
                                     platform::Spacer(0)};
    // Left out when null, so the stack is not handed an empty child.
    if (trailing) items.push_back(trailing);
    auto bar = platform::Frame(platform::HStack(std::move(items), 14),
                               FrameView::Options{.padding = {0, 18, 0, 18}, .height = 56, .maxWidth = platform::unbounded});
    // Background and hairline are painted by the frame and are not stacked as views, so they add
    // nothing to the 56-unit height.
    bar->background = [](platform::GraphicsContext& c, Rect r) { c.fillRect(r, Brand::footerBarBg); };
    bar->overlay = [](platform::GraphicsContext& c, Rect r) { drawTopHairline(c, r); };
    return bar;
}

}  // namespace marlow::ui
