/*
 * Draws the settings window: a tab bar, the selected tab's pane, a footer that copies the version,
 * and the uninstall confirmation over them. build() makes the tree afresh from the model on each
 * refresh(), while the state that must survive a rebuild, such as the footer's hover and copied
 * flags, the sheet and the overlay's opacity, is kept in the view. Clicks go to the model through
 * weak pointers, and panes show values as they were when built, so a model change appears only
 * after a rebuild. The footer and the overlay's fade are instead updated in place between
 * rebuilds.
 */
#include "MarlowCore/ui/SettingsView.hpp"

#include "MarlowCore/ui/BrandButton.hpp"
#include "MarlowCore/ui/BrandCard.hpp"
#include "MarlowCore/ui/BrandCheckbox.hpp"
#include "MarlowCore/ui/BrandWindow.hpp"
#include "MarlowCore/ui/OnboardingIcons.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "MarlowCore/ui/SettingsModel.hpp"
#include "MarlowCore/ui/UIStrings.hpp"
#include "MarlowCore/ui/UninstallSheet.hpp"
#include "MarlowCore/ui/WindowSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Pasteboard.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::ui {

using platform::FrameView;
using platform::LayoutViewPtr;
using platform::Rect;
using platform::Size;
using W = platform::FontWeight;
using Row = gating::PausedAppsModel::Row;

namespace {

// The view's content as drawn now, at twice its size in points.
platform::Image overlayPicture(platform::View& view) {
    auto context = platform::GraphicsContext::make(view.bounds().size, 2);
    // The list of children is copied first, so the loop walks its own vector even if rendering
    // alters the view's children.
    for (const auto& sub : std::vector(view.subviews())) sub->render(*context);
    return context->image();
}

LayoutViewPtr cardPadded(LayoutViewPtr content, double vertical = 13) {
    return brandCardSurface(platform::Frame(std::move(content), FrameView::Options{.padding = {vertical, 14, vertical, 14}}));
}

// A tab of the tab bar: symbol and title, filled and outlined while selected; the hover fill of
// an unselected tab fades in and out over 0.12 s.
class SettingsTabButton final : public TapArea {
public:
    // Selection is fixed at construction. Choosing another tab rebuilds the window, which makes
    // new buttons, so there is no setter to keep in step with the accessibility state.
    SettingsTabButton(const std::string& title, const std::string& icon, bool selected, std::function<void()> action)
        : TapArea(makeLabel(title, icon, selected), std::move(action)), selected_(selected), title_(title) {
        setAccessibilityRole("AXButton");
        setAccessibilityLabel(title);
        setAccessibilitySelected(selected);
    }
    bool isSelected() const { return selected_; }
    const std::string& title() const { return title_; }
    void draw(platform::GraphicsContext& c) override {
        const Rect b = bounds();
        std::optional<platform::Color> fill;
        if (selected_) fill = Brand::tileBg;
        else if (hover_ > 0) fill = withAlpha(Brand::ink, 0.045 * hover_);
        if (fill) {
            c.beginPath();
            platform::addContinuousRoundedRect(c, b, 8);
            c.fillPath(*fill);
        }
        if (selected_) {
            c.setLineWidth(1);
            c.beginPath();
            // A 1-point line is centred on its path, so the path is inset by half a point to stay
            // within the bounds. In a button 80 points wide it runs from 0.5 to 79.5 and the
            // stroke covers 0 to 80.
            platform::addContinuousRoundedRect(c, Rect::make(0.5, 0.5, b.size.width - 1, b.size.height - 1), 8);
            c.strokePath(withAlpha(Brand::olive, 0.28));
        }
    }
    void setHovering(bool hovering) override {
        // A repeated value must not restart the fade, but the base class is still told each time,
        // as it has its own hover handling.
        if (hovering != hovered_) {
            hovered_ = hovering;
            animator_.animateValue(hover_, hovering ? 1.0 : 0.0, 0.12, platform::Animator::Curve::easeOut(), [this] { setNeedsDisplay(); });
        }
        TapArea::setHovering(hovering);
    }

private:
    static LayoutViewPtr makeLabel(const std::string& title, const std::string& icon, bool selected) {
        const platform::Color tone = selected ? Brand::ink : Brand::muted;
        return platform::Frame(platform::HStack({SystemSymbols::image(icon, 12, tone, true),
                                                 platform::Label(title, Brand::sans(12.5, W::semibold), tone)},
                                                6),
                               FrameView::Options{.padding = {6, 12, 6, 12}});
    }
    bool selected_;
    bool hovered_ = false;
    double hover_ = 0;  // the hover fill drawn now, 0 to 1
    std::string title_;
    platform::WindowAnimator animator_{*this};
};

// The footer's label: the version text in the footer's tone and the copy symbol over its trailing
// edge, moved 17 points right (taking no room). The tone (caption to muted) and the symbol
// (copy to checkmark) each follow the footer's state over 0.12 s.
class FooterLabel final : public platform::LayoutView {
public:
    FooterLabel(const AppBuild& build, double tone, double copied) : tone_(tone), copied_(copied) {
        const platform::TextStyle digits{.fontFeatures = "tnum"};  // the whole text with digits of one width
        std::string text = build.versionLabel();
        if (auto buildLabel = build.buildLabel()) {
            text += " " + *buildLabel;
            // Marks the part drawn fainter, including the space that joins it. With a version
            // label of 11 bytes and a build label of "(42)", the run starts at 11 and is 5 long.
            buildRun_ = platform::Range{static_cast<std::int64_t>(build.versionLabel().size()),
                                        static_cast<std::int64_t>(buildLabel->size() + 1)};
        }
        text_ = platform::Label(text, Brand::sans(11.5, W::regular), Brand::caption, digits);
        doc_ = SystemSymbols::image("doc.on.doc", 11, Brand::caption, true);
        check_ = SystemSymbols::image("checkmark", 11, Brand::olive, true);
        // Both symbols are present all the time, stacked in one place, and only their opacity
        // changes. Copying therefore never alters the label's layout.
        body_ = platform::Overlay(text_, platform::ZStack({doc_, check_}),
                                  platform::Alignment{platform::HorizontalAlignment::trailing, platform::VerticalAlignment::center},
                                  {17, 0});
        adopt(body_);
        apply();
    }
    Size sizeThatFits(platform::ProposedSize proposal) override { return body_->sizeThatFits(proposal); }
    void placeChildren() override { body_->place(bounds()); }
    double tone() const { return tone_; }
    double copiedShown() const { return copied_; }
    void follow(bool emphasised, bool copied) {
        animateTowards(toneAnimator_, tone_, emphasised ? 1.0 : 0.0);
        animateTowards(copiedAnimator_, copied_, copied ? 1.0 : 0.0);
    }

private:
    void animateTowards(platform::WindowAnimator& animator, double& value, double target) {
        // Being at the target is not enough to stop here: if the pointer leaves just as a fade
        // begins, the value may still equal the new target while the running animation heads the
        // other way. Only with no animation running is there nothing to do.
        if (value == target && !animator.isAnimating()) return;
        animator.animateValue(value, target, 0.12, platform::Animator::Curve::easeOut(), [this] { apply(); });
    }
    void apply() {
        const platform::Color tone = platform::mix(Brand::caption, Brand::muted, tone_);
        text_->setColor(tone);
        // The colour run holds a tone worked out for this step of the fade, so the old one is
        // replaced each time; otherwise a run would be added on every step.
        text_->colorRuns.clear();
        if (buildRun_) text_->colorRuns.push_back({*buildRun_, withAlpha(tone, 0.6)});
        // The two opacities add up to 1, a plain crossfade: at copied_ 0.25 the copy symbol shows
        // at 0.75 and the checkmark at 0.25.
        doc_->setAlpha(1 - copied_);
        check_->setAlpha(copied_);
    }
    double tone_, copied_;
    std::optional<platform::Range> buildRun_;
    std::shared_ptr<platform::TextView> text_;
    LayoutViewPtr doc_, check_, body_;
    platform::WindowAnimator toneAnimator_{*this};
    platform::WindowAnimator copiedAnimator_{*this};
};

}  // namespace

// What the footer must remember across rebuilds, since build() replaces its label and button each
// time. Closures hold it weakly, and it holds the widgets weakly, so it neither keeps an old
// footer alive nor is kept alive by one.
struct SettingsView::FooterState {
    bool copied = false;
    bool hovering = false;
    platform::TaskHandle resetTask;
    // The footer drawn now: its label and button, told of changes in place.
    std::weak_ptr<FooterLabel> label;
    std::weak_ptr<TapArea> button;
    // Brings the live widgets in line with the flags without a rebuild. The label stays in the
    // emphasised tone while the copied mark is up, even after the pointer has left.
    void show(const std::string& help) {
        if (auto l = label.lock()) l->follow(hovering || copied, copied);
        if (auto b = button.lock()) b->setToolTip(help);
    }
};

std::string SettingsView::rawValue(Tab tab) {
    switch (tab) {
        case Tab::account: return "account";
        case Tab::general: return "general";
        case Tab::pausedApps: return "pausedApps";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new tab is not handled.
    return "";
}

std::string SettingsView::title(Tab tab) {
    switch (tab) {
        case Tab::account: return UIStrings::tabAccount;
        case Tab::general: return UIStrings::tabGeneral;
        case Tab::pausedApps: return UIStrings::tabPausedApps;
    }
    return "";
}

std::string SettingsView::symbol(Tab tab) {
    switch (tab) {
        case Tab::account: return "person.crop.circle";
        case Tab::general: return "gearshape";
        case Tab::pausedApps: return "pause.circle";
    }
    return "";
}

SettingsView::SettingsView(std::shared_ptr<SettingsModel> model, Environment environment)
    : model_(std::move(model)), env_(std::move(environment)), footer_(std::make_shared<FooterState>()) {
    // There are two levels of optional here. An empty outer one means no build was handed in, so
    // the bundle's is used; an empty inner one means there is no version to show, and then the
    // footer has no height and copying does nothing.
    if (!env_.build) env_.build = AppBuild::current();
    // Without a runner there is no fader, and the overlay appears and disappears at once.
    if (env_.runner) fader_ = std::make_unique<platform::Animator>(env_.runner);
    // An overlay there from the start is shown without a fade; only changes fade.
    overlayShown_ = model_->confirmingUninstall();
    overlayOpacity_ = overlayShown_ ? 1 : 0;
    // Made after the rest, because build() reads the build info, the footer state, the fader and
    // the overlay flags set above.
    root_ = std::make_shared<HostingView>([this] { return build(); });
    adopt(root_);
}

SettingsView::~SettingsView() = default;

Size SettingsView::sizeThatFits(platform::ProposedSize proposal) { return root_->sizeThatFits(proposal); }
void SettingsView::placeChildren() { root_->place(bounds()); }
void SettingsView::refresh() { root_->rebuild(); }

bool SettingsView::copied() const { return footer_->copied; }
std::string SettingsView::footerHelp() const { return footer_->copied ? UIStrings::copied : UIStrings::clickToCopy; }

void SettingsView::copyVersion() {
    if (!*env_.build) return;
    auto& pasteboard = platform::Desktop::current()->pasteboard();
    pasteboard.clearContents();
    pasteboard.setString((*env_.build)->displayText(), platform::PasteboardType::string);
    footer_->copied = true;
    // A second click within the feedback time starts that time anew. If the first task were left
    // running, it would clear the mark too early. Without a runner no task is set and the mark
    // stays.
    footer_->resetTask.cancel();
    if (env_.runner) {
        std::weak_ptr<FooterState> weakState = footer_;
        // The footer's own state: the view holds the task, which ends with it.
        footer_->resetTask = env_.runner->postDelayed(copyFeedback, [this, weakState] {
            auto state = weakState.lock();
            if (!state) return;
            state->copied = false;
            state->show(footerHelp());
        });
    }
    footer_->show(footerHelp());
}

LayoutViewPtr SettingsView::buildFooter() {
    const auto& build = *env_.build;
    if (!build) return platform::Frame(platform::Shape([](platform::GraphicsContext&, Rect) {}), FrameView::Options{.height = 0});
    // A rebuilt footer starts as the last one stood and goes on from there.
    double tone = footer_->hovering || footer_->copied ? 1.0 : 0.0, copiedShown = footer_->copied ? 1.0 : 0.0;
    if (auto previous = footer_->label.lock()) {
        tone = previous->tone();
        copiedShown = previous->copiedShown();
    }
    auto label = std::make_shared<FooterLabel>(*build, tone, copiedShown);
    std::weak_ptr<FooterState> weakState = footer_;
    auto button = std::make_shared<TapArea>(platform::Frame(label, FrameView::Options{.padding = {0, 26, 0, 26}}),
                                            [this] { copyVersion(); },
                                            [this, weakState](bool hovering) {
                                                auto s = weakState.lock();
                                                // Ignoring an unchanged value also keeps the hover
                                                // replayed on a rebuilt button from reaching show(),
                                                // which at that point would still address the
                                                // previous footer.
                                                if (!s || s->hovering == hovering) return;
                                                s->hovering = hovering;
                                                s->show(footerHelp());  // the label's tone follows the pointer
                                            });
    button->setToolTip(footerHelp());
    button->setAccessibilityRole("AXButton");
    button->setAccessibilityLabel(build->displayText());
    button->setAccessibilityHint(std::string(UIStrings::copyVersionHint));
    // A rebuilt button under the pointer starts hovered, without telling the state again.
    if (footer_->hovering) button->setHovering(true);
    footer_->label = label;
    footer_->button = button;
    // Carries on a fade the rebuild interrupted. If the last label stood at tone 0.4 with the
    // pointer over it, the new one starts at 0.4 and goes on to 1.
    label->follow(footer_->hovering || footer_->copied, footer_->copied);
    auto bar = platform::Frame(platform::HStack({platform::Spacer(0), button, platform::Spacer(0)}, 8),
                               FrameView::Options{.padding = {0, 18, 0, 18}, .height = 34, .maxWidth = platform::unbounded});
    bar->background = [](platform::GraphicsContext& c, Rect r) { c.fillRect(r, Brand::footerBarBg); };
    bar->overlay = [](platform::GraphicsContext& c, Rect r) { drawTopHairline(c, r); };
    return bar;
}

// Builds the window for the model's current state and moves the overlay between its phases:
// hidden, shown with a live sheet, and fading out as a picture. overlayShown_ records what the
// last build showed, so comparing it with confirmingUninstall() finds the one build in which the
// confirmation opens or closes. It has side effects on the sheet and the fade, so calling it is
// not just a query.
LayoutViewPtr SettingsView::build() {
    SettingsModel& m = *model_;
    std::weak_ptr<SettingsModel> weak = model_;
    std::vector<LayoutViewPtr> tabs;
    for (Tab tab : allTabs) {
        tabs.push_back(std::make_shared<SettingsTabButton>(title(tab), symbol(tab), m.tab == tab, [this, weak, tab] {
            auto model = weak.lock();
            if (!model) return;
            // The tab is a plain field of the model and setting it does not call onChange, so the
            // view has to refresh itself.
            model->tab = tab;
            refresh();
        }));
    }
    tabs.push_back(platform::Spacer(0));
    auto tabBar = platform::Frame(platform::HStack(std::move(tabs), 4),
                                  FrameView::Options{.padding = {10, 18, 10, 18}, .maxWidth = platform::unbounded});
    auto divider = platform::Frame(platform::Shape([](platform::GraphicsContext& c, Rect r) { c.fillRect(r, Brand::black(0.07)); }),
                                   FrameView::Options{.height = 1, .maxWidth = platform::unbounded});
    LayoutViewPtr pane;
    switch (m.tab) {
        case Tab::account:
            pane = AccountPane({m.isSignedIn(), m.email(), m.signInError(),
                                [weak] { if (auto mm = weak.lock()) mm->signIn(); },
                                [weak] { if (auto mm = weak.lock()) mm->signOut(); },
                                [weak] { if (auto mm = weak.lock()) mm->openDashboard(); },
                                [weak] { if (auto mm = weak.lock()) mm->openAccountSettings(); }});
            break;
        case Tab::general:
            pane = GeneralPane({m.proactiveEnabled(), [weak](bool on) { if (auto mm = weak.lock()) mm->setProactive(on); },
                                m.launchAtLogin() == LoginItem::State::on, m.launchAtLoginNeedsSystemSettings(),
                                [weak](bool on) { if (auto mm = weak.lock()) mm->setLaunchAtLogin(on); },
                                [weak] { if (auto mm = weak.lock()) mm->openLoginItemsSettings(); },
                                [weak] { if (auto mm = weak.lock()) mm->beginUninstall(); }, env_.defaults});
            break;
        case Tab::pausedApps: {
            // Takes the time from the runner's clock when there is one, so the "until" texts
            // follow the same clock as that runner's timers.
            const platform::WallTime now = env_.runner ? env_.runner->clock().now() : platform::Clock::system()->now();
            pane = PausedAppsPane(m.pausedRows(), [weak](const Row::Scope& scope) { if (auto mm = weak.lock()) mm->resume(scope); }, now);
            break;
        }
    }
    // The pane gets the same height whichever tab is selected, so switching tabs does not resize
    // the window or move the footer.
    auto content = platform::Frame(pane, FrameView::Options{.height = contentHeight, .maxWidth = platform::unbounded,
                                                            .alignment = platform::Alignment::top()});
    auto window = BrandWindow(width, platform::VStack({tabBar, divider, content, buildFooter()}, 0));
    if (!m.confirmingUninstall()) {
        // Dropping the sheet makes the next confirmation start with a new one instead of the last
        // one's state.
        sheet_.reset();
        if (overlayShown_) {
            overlayShown_ = false;
            // What fades out is a picture of the closed overlay: nothing of the sheet answers a
            // click or a key once the confirmation is over.
            if (overlay_ && fader_) {
                // The picture has to be taken while overlay_ still exists, so this comes before
                // the reset below. It is captured by value and needs nothing of the sheet
                // afterwards.
                auto picture = std::make_shared<platform::ShapeView>(
                    [image = overlayPicture(*overlay_)](platform::GraphicsContext& c, Rect r) { c.drawImage(image, r); });
                picture->takesClicks = false;
                leaving_ = picture;
            }
            overlay_.reset();
            fadeOverlay(0);
        }
        if (!leaving_) return window;
        // A rebuild during the fade-out, for example from a model change, puts the same picture
        // back at the opacity reached so far instead of cutting the fade short.
        leaving_->setAlpha(overlayOpacity_);
        return platform::ZStack({window, leaving_});
    }
    UninstallSheet::Inputs inputs{m.otherInstalledCopies(), m.folderConsentCopies(), m.transientLocation(), m.email(),
                                  m.isSignedIn(),           m.uninstallInProgress(), m.uninstallError()};
    // One sheet object serves the whole confirmation. The copies found by the uninstaller's read,
    // the progress flag and an error arrive after it opened and reach it through update(); making
    // a new sheet on each rebuild would lose whatever it holds itself.
    if (sheet_) {
        sheet_->update(std::move(inputs));
    } else {
        sheet_ = std::make_shared<UninstallSheet>(
            std::move(inputs), [weak] { if (auto mm = weak.lock()) mm->cancelUninstall(); },
            [weak](bool deleteAccount) { if (auto mm = weak.lock()) mm->confirmUninstall(deleteAccount); });
    }
    // A click on the dimmed backdrop is the sheet's Cancel, with its rule: nothing while the
    // uninstall runs.
    auto backdrop = std::make_shared<TapArea>(
        platform::Frame(platform::Shape([](platform::GraphicsContext& c, Rect r) {
                            c.beginPath();
                            platform::addContinuousRoundedRect(c, r, 12);
                            c.fillPath(Brand::black(0.28));
                        }),
                        FrameView::Options{.maxWidth = platform::unbounded, .maxHeight = platform::unbounded}),
        [sheet = std::weak_ptr<UninstallSheet>(sheet_)] {
            if (auto s = sheet.lock()) s->pressCancel();
        });
    // The sheet, clipped to the window's corner shape, over its soft shadow.
    sheet_->setCornerRadius(12);
    sheet_->setClipsToBounds(true);
    // The shadow needs a frame of its own: the sheet clips to its bounds, so a shadow drawn by the
    // sheet would be cut off. It is the sheet's outline moved 8 points down and blurred.
    auto casting = platform::Frame(sheet_, {});
    casting->background = [](platform::GraphicsContext& c, Rect r) {
        c.beginPath();
        platform::addContinuousRoundedRect(c, Rect{{r.minX(), r.minY() + 8}, r.size}, 12);
        c.fillPathBlurred(Brand::black(0.28), 24);
    };
    // The sheet is modal: what it covers is out of a screen reader's reach, as it is out of the
    // pointer's.
    window->setAccessibilityHidden(true);
    overlay_ = platform::ZStack({backdrop, casting});
    // Opening again during a fade-out drops the picture, and the new overlay takes over at the
    // opacity the picture had reached.
    leaving_.reset();
    if (!overlayShown_) {
        overlayShown_ = true;
        fadeOverlay(1);
    }
    // Each rebuild makes a new overlay view, and the fader sets the opacity only on its steps, so
    // the current value is applied here. Without it, a rebuild in mid-fade would show the overlay
    // at full strength until the next step.
    overlay_->setAlpha(overlayOpacity_);
    return platform::ZStack({window, overlay_});
}

// Starts from the current opacity, not from 0 or 1, so a change of direction does not jump.
// Reopening at 0.4 gives 0.4 + (1 - 0.4) * 0.5 = 0.7 when the eased progress is 0.5.
void SettingsView::fadeOverlay(double target) {
    // This runs inside build(), which goes on to use the values set here, so it does not ask for a
    // refresh.
    if (!fader_) {
        overlayOpacity_ = target;
        leaving_.reset();
        return;
    }
    const double from = overlayOpacity_;
    fader_->animate(
        overlayFade.count(), platform::Animator::Curve::easeOut(),
        [this, from, target](double p) {
            overlayOpacity_ = from + (target - from) * p;
            if (overlay_) overlay_->setAlpha(overlayOpacity_);
            if (leaving_) leaving_->setAlpha(overlayOpacity_);
        },
        [this, target] {
            // Only a finished fade-out that still has its picture needs work: the picture is
            // released, and the refresh takes it out of the tree. After a fade-in there is nothing
            // to remove.
            if (target > 0 || !leaving_) return;
            leaving_.reset();
            refresh();
        });
}

LayoutViewPtr SettingsPane(std::optional<std::string> description, LayoutViewPtr content) {
    std::vector<LayoutViewPtr> items;
    if (description) items.push_back(platform::Frame(platform::Label(*description, Brand::sans(13, W::regular), Brand::bodyText),
                                                     FrameView::Options{.padding = {0, 0, 16, 0}}));
    items.push_back(std::move(content));
    // The flexible space at the end takes the spare height, so a short pane's content stays at the
    // top.
    items.push_back(platform::Spacer(0));
    return platform::Frame(platform::VStack(std::move(items), 0, platform::HorizontalAlignment::leading),
                           FrameView::Options{.padding = {22, 30, 14, 30}, .maxWidth = platform::unbounded,
                                              .alignment = platform::Alignment::topLeading()});
}

// Shows a card for each paused row, in the order given. The caller passes the time, so all the
// status texts are worked out for one instant and one calendar.
LayoutViewPtr PausedAppsPane(const std::vector<Row>& rows, std::function<void(const Row::Scope&)> onResume, platform::WallTime now) {
    std::vector<LayoutViewPtr> cards;
    const platform::Calendar calendar = platform::Calendar::current();
    for (const Row& row : rows) {
        auto texts = platform::VStack({platform::Label(row.title, Brand::sans(13.5, W::semibold), Brand::ink),
                                       platform::Label(std::string(UIStrings::pausedPrefix) + row.until.statusDescription(calendar, now),
                                                       Brand::sans(12, W::regular), Brand::muted)},
                                      2, platform::HorizontalAlignment::leading);
        // The scope is copied into the button's action, because the rows belong to the model and
        // are replaced at its next reload, while the button may still be on screen.
        auto scope = row.scope;
        auto resume = std::make_shared<BrandButton>(UIStrings::resume, BrandButtonStyle::smallOutline, [onResume, scope] {
            if (onResume) onResume(scope);
        });
        resume->setAccessibilityLabel(UIStrings::resumePrefix + row.title);
        cards.push_back(cardPadded(platform::HStack({texts, platform::Spacer(12), resume}, 12), 11));
    }
    // The pane's height is fixed, so a long list scrolls. With no rows the list is empty and the
    // description alone says that nothing is paused.
    auto list = std::make_shared<ScrollArea>(platform::VStack(std::move(cards), 8));
    return SettingsPane(rows.empty() ? UIStrings::nothingPaused : UIStrings::pausedDescription, list);
}

LayoutViewPtr AccountPane(AccountPaneValues v) {
    if (v.isSignedIn) {
        // Signed in without an address is a normal passing state: the model asks for the address
        // and refreshes when the session announces it. Until then a muted loading text stands in
        // its place. A sign-in error is not looked at while signed in.
        const bool known = v.email.has_value();
        const std::string shown = known ? *v.email : UIStrings::loading;
        auto address = std::make_shared<SelectableText>(
            platform::Label(shown, Brand::sans(13.5, W::semibold), known ? Brand::ink : Brand::muted), shown);
        auto card = cardPadded(platform::HStack({platform::Frame(platform::Label(UIStrings::emailLabel, Brand::sans(13, W::regular), Brand::muted),
                                                                 FrameView::Options{.width = 52, .alignment = platform::Alignment::leading()}),
                                                 address, platform::Spacer(12)},
                                                12));
        auto dashboard = std::make_shared<BrandButton>(UIStrings::dashboard, BrandButtonStyle::smallDark, v.onDashboard);
        dashboard->setAccessibilityLabel(std::string(UIStrings::openDashboard));
        auto actions = platform::HStack({dashboard,
                                         std::make_shared<BrandButton>(UIStrings::manageAccount, BrandButtonStyle::smallOutline, v.onManageAccount),
                                         platform::Spacer(12),
                                         std::make_shared<BrandButton>(UIStrings::signOut, BrandButtonStyle::smallDestructive, v.onSignOut)},
                                        10);
        return SettingsPane(std::nullopt, platform::VStack({platform::VStack({card}, 8, platform::HorizontalAlignment::leading), actions}, 18,
                                                           platform::HorizontalAlignment::leading));
    }
    // The same layout serves the first sign-in and a failed one. An error replaces the prompt and
    // changes the button's title, but the action is the same.
    const bool failed = v.signInError.has_value();
    auto message = centredText(failed ? *v.signInError : UIStrings::signInPrompt, Brand::sans(13, W::regular),
                               failed ? Brand::caption : Brand::bodyText);
    auto button = platform::Frame(std::make_shared<BrandButton>(failed ? UIStrings::tryAgain : UIStrings::signInButton,
                                                                BrandButtonStyle::primaryDark, v.onSignIn),
                                  FrameView::Options{.width = 190});
    auto stack = platform::Frame(platform::VStack({message, button}, 16),
                                 FrameView::Options{.padding = {20, 0, 0, 0}, .maxWidth = platform::unbounded});
    return SettingsPane(std::nullopt, stack);
}

LayoutViewPtr GeneralPane(GeneralPaneValues v) {
    // These two boxes show the value captured at build time, not the model's. A click calls the
    // model, and the box shows the outcome after the rebuild that follows, so a login item the
    // system did not enable appears unticked again.
    auto proactiveOn = v.proactiveEnabled;
    auto proactive = std::make_shared<BrandCheckbox>([proactiveOn] { return proactiveOn; }, v.onProactive, UIStrings::proactiveTitle,
                                                     std::string(UIStrings::proactiveSubtitle), BrandCheckbox::Size::compact);
    auto loginOn = v.launchAtLogin;
    LayoutViewPtr login = std::make_shared<BrandCheckbox>([loginOn] { return loginOn; }, v.onLaunchAtLogin, UIStrings::launchAtLoginTitle,
                                                          std::string(UIStrings::launchAtLoginSubtitle), BrandCheckbox::Size::compact);
    if (v.launchAtLoginNeedsSystemSettings) {
        auto open = v.onOpenLoginItems;
        // Underlined only while the pointer is over it.
        auto underline = std::make_shared<bool>(false);
        auto label = platform::Frame(platform::Label(UIStrings::allowInSystemSettings, Brand::sans(12.5, W::semibold), Brand::olive), {});
        label->overlay = [underline](platform::GraphicsContext& c, Rect r) {
            // The line fills the label's last point: for a label 16 points high it covers 15 to
            // 16.
            if (*underline) c.fillRect(Rect::make(0, r.size.height - 1, r.size.width, 1), Brand::olive);
        };
        std::weak_ptr<FrameView> weakLabel = label;
        auto link = std::make_shared<TapArea>(label, [open] { if (open) open(); }, [underline, weakLabel](bool hovering) {
            *underline = hovering;
            if (auto l = weakLabel.lock()) l->setNeedsDisplay();
        });
        link->setAccessibilityRole("AXButton");
        link->setAccessibilityLabel(std::string(UIStrings::allowInSystemSettings));
        link->setAccessibilityHint(std::string(UIStrings::openLoginItemsHint));
        login = platform::HStack({login, platform::Frame(link, FrameView::Options{.fixedSize = true})}, 10);
    }
    auto defaults = v.defaults;
    const std::string_view key = SettingsKey::autoUpdateEnabled;
    auto autoInstall = std::make_shared<BrandCheckbox>(
        [defaults] {
            // The box shows what the update controller will do.
            return masking::UpdatePreferences::autoInstall(defaults ? *defaults : platform::UserDefaults::standard());
        },
        [defaults, key](bool on) {
            // Unlike the other two boxes, this one bypasses the model and writes straight to the
            // user defaults. The getter above reads the same store on each call, so the two must
            // choose it alike: the one handed in, else the standard one.
            auto& d = defaults ? *defaults : platform::UserDefaults::standard();
            d.set(key, platform::PropertyValue(on));
        },
        UIStrings::autoUpdateTitle, std::string(UIStrings::autoUpdateSubtitle), BrandCheckbox::Size::compact);
    auto cards = platform::VStack({cardPadded(proactive), cardPadded(login), cardPadded(autoInstall)}, 8, platform::HorizontalAlignment::leading);
    auto uninstall = std::make_shared<BrandButton>(UIStrings::uninstallMarlow, BrandButtonStyle::smallDestructive, v.onUninstall);
    uninstall->setAccessibilityLabel(std::string(UIStrings::uninstallMarlow));
    uninstall->setAccessibilityHint(std::string(UIStrings::uninstallHint));
    return SettingsPane(std::nullopt, platform::VStack({cards, spaced(2, uninstall)}, 18, platform::HorizontalAlignment::leading));
}

}  // namespace marlow::ui
