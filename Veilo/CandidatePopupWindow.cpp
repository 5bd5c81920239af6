/*
 * Builds the suggestion popup, places it near the caret and runs its rephrase dialog. construct()
 * creates the views once and wires their callbacks; show() then measures the text, sizes and
 * places the panel, lays out the views and applies the loading look. The last presentation is kept
 * so that a change in the controls' height can replay it, and the dialog's frame is kept so that a
 * refresh stays in place. Mouse monitors feed one stored pointer position, from which hover is
 * worked out. The accessibility rectangles passed in count y downward, while panel frames count it
 * upward.
 */
#include "Veilo/CandidatePopupWindow.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Veilo/GhostGeometry.hpp"
#include "Veilo/GhostOverlay.hpp"
#include "platform/desktop/Appearance.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/Text.hpp"

namespace veilo {

using platform::Rect;

namespace {

const platform::Log popupLog("candidate-popup");

// Rejects absent, infinite, NaN and negative rectangles but accepts zero sizes, since a caret may
// have no width.
bool usable(const std::optional<Rect>& r) {
    return r && std::isfinite(r->minX()) && std::isfinite(r->minY()) && std::isfinite(r->size.width) && std::isfinite(r->size.height) &&
           r->size.width >= 0 && r->size.height >= 0;
}

// Each line break is replaced by one space, so offsets such as the corrected ranges still point at
// the same characters. A "\r\n" pair therefore becomes two spaces.
std::string spaced(std::string text) {
    text = platform::Text::replacingOccurrences(text, "\n", " ");
    return platform::Text::replacingOccurrences(text, "\r", " ");
}

// Halves away from zero, as the platform rounds.
double roundHalfAway(double v) { return std::round(v); }

// A check mark in a filled circle (the "checkmark.circle.fill" symbol), drawn in cairo.
class CheckmarkImageView final : public platform::View {
public:
    CheckmarkImageView() {
        setFlipped(false);
        setAccessibilityLabel(accessibilityDescription);
        setToolTip(toolTip);
    }
    const std::string accessibilityDescription = "No changes needed";
    const std::string toolTip = "Nothing to rephrase";
    std::string defaultAccessibilityRole() const override { return "AXImage"; }
    void draw(platform::GraphicsContext& c) override {
        const auto b = bounds();
        const double d = std::min(b.size.width, b.size.height);
        // The circle takes the shorter side and is centred, so a view that is not square does not
        // stretch it.
        const Rect circle = Rect::make((b.size.width - d) / 2, (b.size.height - d) / 2, d, d);
        c.beginPath();
        c.addEllipse(circle);
        c.fillPath(platform::SystemColor::secondaryLabel().resolved(effectiveDark()));
        // The stroke scales with the circle, 1.68 for a diameter of 14, and stays at 1.2 for
        // diameters of 10 or less.
        c.setLineWidth(std::max(1.2, d * 0.12));
        c.setLineCap(platform::GraphicsContext::LineCap::round);
        c.setLineJoin(platform::GraphicsContext::LineJoin::round);
        c.beginPath();
        c.moveTo({circle.minX() + d * 0.28, circle.minY() + d * 0.52});
        c.lineTo({circle.minX() + d * 0.44, circle.minY() + d * 0.68});
        c.lineTo({circle.minX() + d * 0.72, circle.minY() + d * 0.34});
        c.strokePath(effectiveDark() ? platform::Color{0, 0, 0, 1} : platform::Color{1, 1, 1, 1});
    }
};

// The opaque stand-in for the glass view: the window background colour with rounded corners and a
// plain content view for the popup's subviews.
class GlassFallbackView final : public platform::View {
public:
    GlassFallbackView() { setFlipped(false); }
    std::shared_ptr<platform::View> contentView;
    void viewDidChangeEffectiveAppearance() override {
        setBackgroundColor(platform::SystemColor::windowBackground().resolved(effectiveDark()));
    }
};

// The background used when transparency is reduced: the window colour with a 1 pt separator
// border. Both colours are resolved to fixed values, so they have to be set again when the
// appearance changes.
class OpaqueBackgroundView final : public platform::View {
public:
    OpaqueBackgroundView() { setFlipped(false); }
    void viewDidChangeEffectiveAppearance() override { restyle(); }
    void restyle() {
        const bool dark = effectiveDark();
        setBackgroundColor(platform::SystemColor::windowBackground().resolved(dark));
        setBorder(platform::SystemColor::separator().resolved(dark), 1);
    }
};

}  // namespace

// Construction takes two steps because construct() calls weak_from_this(), which yields an empty
// pointer until a shared_ptr owns the object. Doing that work in the constructor would leave the
// callbacks without a window.
std::shared_ptr<CandidatePopupWindow> CandidatePopupWindow::make(std::shared_ptr<platform::TaskRunner> mainRunner) {
    std::shared_ptr<CandidatePopupWindow> window(new CandidatePopupWindow(std::move(mainRunner)));
    window->construct();
    return window;
}

CandidatePopupWindow::CandidatePopupWindow(std::shared_ptr<platform::TaskRunner> mainRunner)
    : runner_(std::move(mainRunner)), textFont_(platform::Font::systemFont(13)) {}

// The event monitors go first, so that no further event is delivered while the rest is taken down.
// The badges stop animating before the panel leaves the screen.
CandidatePopupWindow::~CandidatePopupWindow() {
    globalMouseMonitor_.reset();
    localMouseMonitor_.reset();
    localKeyMonitor_.reset();
    if (badge_) badge_->stopAnimating();
    if (altBadge1_) altBadge1_->stopAnimating();
    if (altBadge2_) altBadge2_->stopAnimating();
    if (panel_) panel_->panel()->orderOut();
}

// Runs once, from make(). The views come first because the panel, the click routing and the
// callbacks all refer to them; the monitors come last, when everything their handlers touch
// exists. A current desktop is required.
void CandidatePopupWindow::construct() {
    auto desktop = platform::Desktop::current();
    // 1. Views and the panel.
    rephraseControls_ = std::make_shared<RephraseControlsView>();
    rephraseControls_->build();
    unchangedBadge_ = std::make_shared<CheckmarkImageView>();
    rephraseScroll_ = std::make_shared<platform::ScrollView>();
    textView_ = std::make_shared<CandidateTextView>();
    badge_ = std::make_shared<TabEyeBadgeView>(runner_);
    primaryTagView_ = std::make_shared<VariantTagView>();
    altTextView_ = std::make_shared<CandidateTextView>();
    altBadge1_ = std::make_shared<TabEyeBadgeView>(runner_);
    altBadge2_ = std::make_shared<TabEyeBadgeView>(runner_);
    altTagView_ = std::make_shared<VariantTagView>();
    separator_ = std::make_shared<CandidatePopupSeparatorView>();
    closeButton_ = std::make_shared<CandidateCloseButtonView>();
    borderOverlay_ = std::make_shared<CandidatePopupBorderView>();
    glassFill_ = std::make_shared<platform::View>();
    glassFill_->setFlipped(false);
    contentContainer_ = std::make_shared<CandidatePopupContentView>();

    auto panel = desktop->windowServer().makePanel(runner_);
    panel_ = std::make_unique<CandidatePanel>(panel);
    panel->setNonActivating(true);
    panel->setFloating(true);
    panel->setLevel(platform::WindowLevel::forKey(14));
    panel->setOpaque(false);
    // The window itself is clear and has no shadow, so the rounded background view alone gives the
    // popup its shape.
    panel->setBackgroundColor(platform::Color{0, 0, 0, 0});
    panel->setHasShadow(false);
    panel->setHidesOnDeactivate(false);
    panel->setIgnoresMouseEvents(false);
    panel->setCollectionBehavior(273);
    panel->setContentView(contentContainer_);

    // 2. Fonts.
    textView_->setFont(textFont_);
    altTextView_->setFont(textFont_);
    // The badges and the close button follow the text's font size; show() later derives the close
    // button's slot from that size.
    for (const auto& b : {badge_, altBadge1_, altBadge2_}) b->setFontSize(textFont_.pointSize);
    closeButton_->setFontSize(textFont_.pointSize);

    // 3. Click routing.
    contentContainer_->closeButton = closeButton_;
    // The content view passes clicks to these views and the close button and to nothing else, so a
    // new clickable view has to be added here.
    contentContainer_->interactiveViews = {rephraseControls_, rephraseScroll_};

    // 4. Callbacks, each holding the window weakly.
    std::weak_ptr<CandidatePopupWindow> weak = weak_from_this();
    // Shared by the close button, the controls' cancel and the panel's cancel. The popup is hidden
    // before onClose runs, so the callback finds it already dismissed. The views belong to this
    // window, so a strong capture would form a cycle and keep it alive.
    const auto dismiss = [weak] {
        if (auto self = weak.lock()) {
            self->hide();
            if (self->onClose) self->onClose();
        }
    };
    closeButton_->onClick = dismiss;
    rephraseControls_->onCancel = dismiss;
    panel_->onCancel = dismiss;
    rephraseControls_->onMode = [weak](RephraseMode mode) {
        if (auto self = weak.lock(); self && self->onRephraseMode) self->onRephraseMode(mode);
    };
    rephraseControls_->onSubmit = [weak](std::string text) {
        if (auto self = weak.lock(); self && self->onCustomRephrase) self->onCustomRephrase(std::move(text));
    };
    rephraseControls_->onPreferredHeightChange = [weak] {
        auto self = weak.lock();
        // A copy is passed because show() overwrites lastPresentation_ and hide() clears it, while
        // the long overload works on references to its arguments.
        if (self && self->isVisible() && self->lastPresentation_) self->show(CandidatePopupPresentation(*self->lastPresentation_));
    };
    rephraseControls_->onAccept = [weak] {
        auto self = weak.lock();
        if (!self || !self->canAcceptCustomRephrase()) return;
        // Deferred by one turn; the condition is tested again when it runs.
        self->runner_->post([weak] {
            auto s = weak.lock();
            if (!s || !s->canAcceptCustomRephrase()) return;
            // The keyboard goes back to the earlier window before the callback runs, so that
            // accepting the text does not start with this panel as the key window.
            s->releaseKeyboard();
            if (s->onAcceptRephrase) s->onAcceptRephrase();
        });
    };
    panel_->onAcquireKeyboard = [weak] {
        if (auto self = weak.lock(); self && self->onEditorFocusChanged) self->onEditorFocusChanged(true);
    };
    panel_->onResignKeyboard = [weak] {
        if (auto self = weak.lock(); self && self->onEditorFocusChanged) self->onEditorFocusChanged(false);
    };

    // 5. Scroll view settings.
    rephraseScroll_->drawsBackground = false;
    rephraseScroll_->hasVerticalScroller = true;
    rephraseScroll_->autohidesScrollers = true;

    // 6. Event monitors, for the window's life.
    auto& keyboard = desktop->keyboard();
    // The handler returns the event to let it continue, or nothing to consume it. Once the window
    // is gone, events pass through untouched.
    localKeyMonitor_ = keyboard.addLocalMonitor(platform::InputEventMasks::keyDown, [weak](const platform::InputEvent& event) {
        auto self = weak.lock();
        if (!self) return std::optional<platform::InputEvent>(event);
        return self->handleLocalKey(event);
    });
    // The global and the local monitor do the same work on the same state; the local one also
    // returns the event, so watching the pointer does not swallow the movement.
    globalMouseMonitor_ = keyboard.addGlobalMonitor(platform::InputEventMasks::mouseMoved, [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) {
            self->lastPointer_ = event.location;
            self->updateHover();
        }
    });
    localMouseMonitor_ = keyboard.addLocalMonitor(platform::InputEventMasks::mouseMoved, [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) {
            self->lastPointer_ = event.location;
            self->updateHover();
        }
        return std::optional<platform::InputEvent>(event);
    });
}

// Handles the rephrase mode shortcuts while this panel is key and a mode is set. Other keys go on
// unchanged, as does all typing in a text field, so that a shortcut key can still be entered there
// as text.
std::optional<platform::InputEvent> CandidatePopupWindow::handleLocalKey(const platform::InputEvent& event) {
    if (!panel_->panel()->isKey() || !rephraseMode_) return event;
    // The editor is being typed in.
    if (std::dynamic_pointer_cast<platform::TextField>(panel_->panel()->firstResponder())) return event;
    const bool shift = event.has(platform::EventFlags::shift);
    const bool others = (event.flags & (platform::EventFlags::control | platform::EventFlags::option | platform::EventFlags::command)) != 0;
    if (auto mode = RephraseModes::shortcut(event.keyCode, shift, others)) {
        // A held key is consumed on repeats too, but the mode callback runs for the first press
        // alone.
        if (!event.isRepeat && onRephraseMode) onRephraseMode(*mode);
        return std::nullopt;
    }
    return event;
}

// Leaving rephrase mode forgets the dialog's frame and clears the instruction text, so that the
// next dialog starts afresh. Changing from one mode to another keeps the frame, which lets show()
// leave an open dialog where it is.
void CandidatePopupWindow::setRephraseMode(std::optional<RephraseMode> mode) {
    rephraseMode_ = mode;
    if (!mode) {
        rephraseDialogFrame_.reset();
        panel_->panel()->makeFirstResponder(nullptr);
        if (rephraseControls_->input()) rephraseControls_->input()->setText("");
        // The text was changed from code, so the submit button's state is brought up to date here.
        rephraseControls_->updateSubmit();
    } else {
        rephraseControls_->configure(*mode);
    }
}

bool CandidatePopupWindow::isVisible() const { return panel_->panel()->isVisible(); }
std::uint32_t CandidatePopupWindow::windowID() const { return panel_->panel()->windowNumber(); }
bool CandidatePopupWindow::ownsKeyboard() const { return panel_->panel()->isKey(); }

// The condition for accepting a custom result: the popup is visible in custom mode, the result can
// be applied, it differs from the original, and no loading is under way. The accept callback tests
// it twice, because any of these may change before the deferred turn runs.
bool CandidatePopupWindow::canAcceptCustomRephrase() const {
    return isVisible() && rephraseMode_ == RephraseMode::custom && rephraseCanApply && !rephraseUnchanged && !badge_->isLoading();
}

void CandidatePopupWindow::rememberKeyboardReturnWindow() {
    auto key = platform::Desktop::current()->windowServer().keyPanel();
    // The popup's own panel is left out, otherwise releasing the keyboard would hand it straight
    // back. If no other panel is key, the earlier value stays.
    if (key && key != panel_->panel()) keyboardReturnWindow_ = key;
}

// Moves the keyboard to the instruction field. It does nothing unless custom mode is on, the popup
// and its controls are showing and the field is enabled, so show() has to come first.
void CandidatePopupWindow::focusCustomInstructions() {
    auto input = rephraseControls_->input();
    if (rephraseMode_ != RephraseMode::custom || !isVisible() || rephraseControls_->isHidden() || !input || !input->isEnabled()) return;
    // The current key window must be noted before makeKey(), after which this panel would be the
    // one found.
    if (!panel_->panel()->isKey()) rememberKeyboardReturnWindow();
    panel_->setAllowsEditing(true);
    panel_->panel()->makeKey();
    panel_->panel()->makeFirstResponder(input);
}

// Gives up the keyboard but leaves the popup on screen: the panel is ordered out, editing is
// switched off, and it is brought back to the front without being made key. The remembered window
// becomes key again if it still exists. The reference is weak, so it does not keep that window
// alive.
void CandidatePopupWindow::releaseKeyboard() {
    auto panel = panel_->panel();
    if (!panel->isKey()) return;
    panel->makeFirstResponder(nullptr);
    panel->orderOut();
    panel_->setAllowsEditing(false);
    panel->orderFront();
    if (auto previous = keyboardReturnWindow_.lock()) previous->makeKey();
    keyboardReturnWindow_.reset();
}

// Applies the loading look to views that are already laid out. Outside rephrase mode just the
// ghost colour and the badge's loading state change. In rephrase mode the badge shows without its
// label while loading; afterwards it is hidden when the text is unchanged or cannot be applied,
// and the check mark appears for unchanged text.
void CandidatePopupWindow::setLoadingMode(bool loading) {
    const bool dimmed = loading || (rephraseMode_ && rephraseUnchanged);
    textView_->setGhostColor(dimmed ? CandidatePopupColors::dimmedLabel() : platform::SystemColor::label());
    badge_->setLoading(loading);
    if (!rephraseMode_) return;
    badge_->setHidden(loading ? false : (rephraseUnchanged || !rephraseCanApply));
    badge_->setHideLabel(loading);
    // A first load hides the controls, separator and close button; a refresh of an open dialog
    // keeps them, as show() recorded in isRefreshingRephrase_.
    const bool chromeHidden = loading && !isRefreshingRephrase_;
    rephraseControls_->setHidden(chromeHidden);
    separator_->setHidden(chromeHidden);
    closeButton_->setHidden(chromeHidden);
    unchangedBadge_->setHidden(loading ? true : !rephraseUnchanged);
}

// Hides or shows the separator, close button and badge label; in rephrase mode it does nothing, as
// setLoadingMode() governs those views there. Hiding also narrows the panel to end 8 pt past the
// badge: a badge ending at x 150 gives a width of 158. Showing again does not widen it; the next
// show() does.
void CandidatePopupWindow::setChromeHidden(bool hidden) {
    if (rephraseMode_) return;
    separator_->setHidden(hidden);
    closeButton_->setHidden(hidden);
    badge_->setHideLabel(hidden);
    if (!hidden) return;
    auto panel = panel_->panel();
    const double width = badge_->frame().maxX() + 8;
    const double height = contentContainer_->frame().size.height;
    const Rect f = Rect::make(0, 0, width, height);
    contentContainer_->setFrame(f);
    glassFill_->setFrame(f);
    borderOverlay_->setFrame(f);
    // The nested views are resized one by one, in step with the container, so that background,
    // fill and outline all end at the new edge.
    if (backgroundView_) backgroundView_->setFrame(f);
    if (glassContent_) glassContent_->setFrame(f);
    const Rect current = panel->frame();
    panel->setFrame(Rect::make(current.minX(), current.minY(), width, current.size.height), true);
}

// Changes the text in place. The frames stay as the last show() set them, so the panel does not
// move or resize.
void CandidatePopupWindow::updateCommittedText(const std::string& text) {
    textView_->setCommitted(spaced(text));
}

void CandidatePopupWindow::hide() {
    // With this variable set to "1" the popup stays up, and none of the state below is cleared.
    if (platform::Process::environmentValue("MARLOW_FAKE_OVERLAY_PERSIST") == "1") return;
    for (const auto& b : {badge_, altBadge1_, altBadge2_}) b->stopAnimating();
    closeButton_->setHovering(false);
    panel_->panel()->orderOut();
    panel_->setAllowsEditing(false);
    rephraseDialogFrame_.reset();
    // Without a stored presentation, a later change in the controls' height cannot bring the popup
    // back. Clearing the dialog frame above likewise makes the next show() place the popup by its
    // anchor.
    lastPresentation_.reset();
    rephraseControls_->updateHover(std::nullopt, nullptr);
    // Withdraws the window number that show() published; 0 stands for no popup.
    GhostOverlay::setWindowID(0);
}

void CandidatePopupWindow::applyAppearancePreference(CandidatePopupAppearancePreference preference) {
    appearancePreference_ = preference;
    // An empty value lets a view follow the system; true or false forces dark or light.
    std::optional<bool> dark;
    if (preference == CandidatePopupAppearancePreference::light) dark = false;
    if (preference == CandidatePopupAppearancePreference::dark) dark = true;
    contentContainer_->setAppearanceDark(dark);
    if (backgroundView_) backgroundView_->setAppearanceDark(dark);
    for (const auto& v : std::initializer_list<std::shared_ptr<platform::View>>{
             textView_, badge_, primaryTagView_, altTextView_, altBadge1_, altBadge2_, altTagView_, separator_, closeButton_,
             borderOverlay_, glassFill_})
        v->setAppearanceDark(dark);
}

// A forced preference answers without asking the view; its effective appearance counts when the
// preference is to follow the system.
bool CandidatePopupWindow::isDarkAppearance(const platform::View& view) const {
    switch (appearancePreference_) {
        case CandidatePopupAppearancePreference::light: return false;
        case CandidatePopupAppearancePreference::dark: return true;
        case CandidatePopupAppearancePreference::system: return view.effectiveDark();
    }
    return false;
}

std::shared_ptr<platform::View> CandidatePopupWindow::makeBackground(bool reduceTransparency, double cornerRadius) {
    if (reduceTransparency) {
        auto view = std::make_shared<OpaqueBackgroundView>();
        view->setCornerRadius(cornerRadius);
        view->setClipsToBounds(true);
        return view;
    }
    // No glass on this machine: the opaque look with the glass's structure (a content view).
    auto view = std::make_shared<GlassFallbackView>();
    view->setCornerRadius(cornerRadius);
    view->setClipsToBounds(true);
    view->contentView = std::make_shared<platform::View>();
    view->contentView->setFlipped(false);
    view->addSubview(view->contentView);
    return view;
}

std::shared_ptr<platform::View> CandidatePopupWindow::subviewHost() const {
    if (auto glass = std::dynamic_pointer_cast<GlassFallbackView>(backgroundView_)) return glass->contentView;
    return backgroundView_;
}

// Brings the view tree in line with the transparency setting. The background is built again when
// that setting changes and reused otherwise. The subviews then move to the current host, and the
// frame, corner radius and colours are refreshed on each call. The container's frame must already
// be set, because the background takes its size from it.
void CandidatePopupWindow::rebuildChromeIfNeeded(bool reduceTransparency, double cornerRadius) {
    if (!backgroundView_ || !builtReduceTransparency_ || *builtReduceTransparency_ != reduceTransparency) {
        if (backgroundView_) backgroundView_->removeFromSuperview();
        backgroundView_ = makeBackground(reduceTransparency, cornerRadius);
        builtReduceTransparency_ = reduceTransparency;
    }
    const Rect bounds = contentContainer_->bounds();
    if (backgroundView_->superview() != contentContainer_) contentContainer_->addSubviewAtBack(backgroundView_);
    backgroundView_->setFrame(bounds);
    auto host = subviewHost();
    if (host != backgroundView_) host->setFrame(Rect{{0, 0}, bounds.size});
    // Stays null for the opaque background, which has no inner view; setChromeHidden() relies on
    // this when it resizes.
    glassContent_ = host != backgroundView_ ? host : nullptr;
    if (reduceTransparency) {
        glassFill_->removeFromSuperview();
    } else {
        applyGlassFill(host, cornerRadius);
        // The fill goes to the back again on each call, so that it lies under the text and the
        // controls.
        host->addSubviewAtBack(glassFill_);
    }
    const std::shared_ptr<platform::View> ordered[] = {rephraseScroll_, rephraseControls_, unchangedBadge_, textView_, badge_,
                                                        primaryTagView_, altTextView_, altBadge1_, altBadge2_, altTagView_,
                                                        separator_, closeButton_};
    // Views already in the host are left alone, which keeps their stacking order. A text view held
    // by the scroll view is skipped too, since adding it here would pull it out of the scroller.
    for (const auto& v : ordered)
        if (v->superview() != host && !(v == textView_ && textView_->superview() == rephraseScroll_)) host->addSubview(v);
    borderOverlay_->setWidth(capsuleBorderWidth);
    host->addSubview(borderOverlay_);  // to the front
    backgroundView_->setCornerRadius(cornerRadius);
    // Colours that follow the appearance are resolved now.
    const bool dark = isDarkAppearance(*contentContainer_);
    if (auto opaque = std::dynamic_pointer_cast<OpaqueBackgroundView>(backgroundView_)) {
        // The new background may have been made after applyAppearancePreference() ran, so it takes
        // over the container's setting here.
        opaque->setAppearanceDark(contentContainer_->appearanceDark());
        opaque->setBackgroundColor(platform::SystemColor::windowBackground().resolved(dark));
        opaque->setBorder(platform::SystemColor::separator().resolved(dark), 1);
    } else {
        backgroundView_->setBackgroundColor(platform::SystemColor::windowBackground().resolved(dark));
    }
}

void CandidatePopupWindow::applyGlassFill(const std::shared_ptr<platform::View>& host, double cornerRadius) {
    const bool dark = isDarkAppearance(host ? *host : *contentContainer_);
    glassFill_->setBackgroundColor(CandidatePopupColors::glassFill(dark));
    glassFill_->setCornerRadius(cornerRadius);
    glassFill_->setClipsToBounds(true);
}

// Looks for another window, such as a suggestion list, that the popup would cover near the caret.
// The caret's rectangle, the frontmost application's process and this popup's own window number go
// to the geometry code along with the on-screen windows. Without a frontmost application or a
// window list the answer is none, and the popup is placed as if nothing were in the way.
std::optional<Rect> CandidatePopupWindow::suggestionObstructionRect(Rect caret, double popupHeight, std::uint32_t selfWindowID) const {
    if (!std::isfinite(caret.minX()) || !std::isfinite(caret.minY()) || !std::isfinite(caret.size.width) ||
        !std::isfinite(caret.size.height) || caret.size.width < 0 || caret.size.height < 0)
        return std::nullopt;
    auto desktop = platform::Desktop::current();
    const auto front = desktop->workspace().frontmostApplication();
    if (!front) return std::nullopt;
    const auto list = desktop->windowServer().windowList(
        platform::WindowListOption::onScreenOnly | platform::WindowListOption::excludeDesktopElements, 0);
    if (!list) return std::nullopt;
    std::vector<GhostGeometry::WindowInfo> windows;
    for (const auto& w : *list) windows.push_back({w.number, w.ownerPID, w.layer, w.bounds});
    auto rect = GhostGeometry::suggestionObstruction(windows, front->processIdentifier, selfWindowID, caret, popupHeight, 40, 2.5, 10);
    if (rect && popupDebugLogEnabled())
        popupLog.debug("suggestion obstruction at {%ld,%ld,%ld,%ld} — dodging below", static_cast<long>(rect->minX()),
                       static_cast<long>(rect->minY()), static_cast<long>(rect->size.width), static_cast<long>(rect->size.height));
    return rect;
}

void CandidatePopupWindow::show(const CandidatePopupPresentation& p) {
    show(p.committed, p.ghost, p.correction, p.correctedRanges, p.caretRectAX, p.inputFrameAX, p.anchorCorrectionAtCaret,
         p.appearancePreference, p.alternateGhost, p.primaryTag, p.alternateTag, p.loading);
}

// Lays out and shows the popup; it may be called again while the popup is visible. Anchor and
// placement are worked out in accessibility coordinates, with y downward from the top of the
// primary screen, and the result is converted once for the panel. Inside the panel y runs upward,
// so the controls lie at the bottom and the text above them. Without an anchor, a screen, or any
// committed or ghost text, the popup is hidden instead.
void CandidatePopupWindow::show(const std::string& committedIn, const std::string& ghostIn, bool correction,
                                const std::vector<platform::Range>& correctedRanges, std::optional<Rect> caretRectAX,
                                std::optional<Rect> inputFrameAX, bool anchorCorrectionAtCaret,
                                CandidatePopupAppearancePreference appearancePreference, const std::string& alternateGhostIn,
                                const std::string& primaryTag, const std::string& alternateTag, bool loading) {
    auto desktop = platform::Desktop::current();
    auto panel = panel_->panel();
    // 1. Rephrase preamble.
    if (rephraseMode_ && !panel->isVisible()) rememberKeyboardReturnWindow();
    // The frame of a dialog that is already open. With one kept, the popup stays in its place: a
    // loading refresh also keeps its exact size, while a finished result is measured anew. Without
    // one, loading uses a compact form with no controls.
    const std::optional<Rect> keptDialog = rephraseMode_ && panel->isVisible() ? rephraseDialogFrame_ : std::nullopt;
    const bool freshFrame = !loading || !keptDialog;
    const bool compactLoading = rephraseMode_ && loading && !keptDialog;
    const bool showControls = rephraseMode_ && !compactLoading;
    isRefreshingRephrase_ = loading && keptDialog.has_value();
    // 2. Line breaks become spaces.
    const std::string committed = spaced(committedIn), ghost = spaced(ghostIn), alternateGhost = spaced(alternateGhostIn);
    // 3. Nothing to show.
    std::optional<Rect> anchor;
    // The caret is preferred. Failing that, the field's left edge serves as a caret of zero width
    // and the field's height.
    if (usable(caretRectAX)) anchor = caretRectAX;
    else if (usable(inputFrameAX)) anchor = Rect::make(inputFrameAX->minX(), inputFrameAX->minY(), 0, inputFrameAX->size.height);
    // An alternate text alone does not count as something to show.
    if ((committed.empty() && ghost.empty()) || !anchor) {
        hide();
        return;
    }
    // 4.
    lastPresentation_ = CandidatePopupPresentation{committedIn, ghostIn, correction, correctedRanges, caretRectAX, inputFrameAX,
                                                   anchorCorrectionAtCaret, appearancePreference, alternateGhostIn, primaryTag,
                                                   alternateTag, loading};
    // 5. Appearance and display settings.
    applyAppearancePreference(appearancePreference);
    const auto settings = desktop->appearance().settings();
    // 6. Screen.
    const auto screens = desktop->windowServer().screens();
    const double primaryTop = platform::ScreenGeometry::primaryHeight(screens);
    // The middle of the anchor's bottom edge, turned to upward y: with a primary screen 900 high,
    // an anchor at y 100 and 20 high gives 780.
    const platform::Point probe{anchor->minX() + anchor->size.width / 2, primaryTop - anchor->maxY()};
    std::optional<platform::Screen> screen;
    for (const auto& s : screens)
        if (probe.x >= s.frame.minX() && probe.x < s.frame.maxX() && probe.y >= s.frame.minY() && probe.y < s.frame.maxY()) {
            screen = s;
            break;
        }
    // An anchor that lies on no screen falls back to the first screen in the list.
    if (!screen && !screens.empty()) screen = screens.front();
    if (!screen) {
        hide();
        return;
    }
    const Rect visible = platform::ScreenGeometry::screenToAX(screen->visibleFrame, primaryTop);
    // 7.
    platform::Size badgeSize = badge_->badgeSize();
    double badgeGap = iconGap;
    // An unchanged result shows a 14 pt check mark in place of the badge, so the layout reserves
    // that size and a 6 pt gap.
    if (rephraseMode_ && rephraseUnchanged && !loading) {
        badgeSize = {14, 14};
        badgeGap = 6;
    }
    // The horizontal span the popup tries to stay within: the field's width if known, otherwise
    // the visible screen.
    double spanMin = visible.minX(), spanMax = visible.maxX();
    if (usable(inputFrameAX) && inputFrameAX->size.width > 0) {
        spanMin = inputFrameAX->minX();
        spanMax = inputFrameAX->maxX();
    }
    // Half the close button's font size, held between 6 and 9, sets its slot. Size 13 gives 6.5,
    // hence a slot 19 wide and 22 high; size 20 reaches the upper limit with 21 and 24.
    const double k = closeButton_->fontSize() / 2;
    double closeSlot, kk = k;
    if (k >= 9) {
        closeSlot = 21;
        kk = 9;
    } else if (k >= 6) {
        closeSlot = std::ceil(k + 12);
    } else {
        closeSlot = 18;
        kk = 6;
    }
    const double closeHeight = std::ceil(kk + 15);
    const bool hasAlternate = !alternateGhostIn.empty();
    // 8.
    const double trailingReserve = compactLoading ? badgeSize.width + badgeGap
                                   : hasAlternate ? closeSlot + 13
                                                  : badgeSize.width + badgeGap + 9 + 1 + 3 + closeSlot;
    // Room for committed text between the field's left edge and the caret, less the 8 pt text
    // margin: a caret at 300 in a field starting at 100 leaves 192.
    const double leftRoom = std::max(0.0, anchor->minX() - 8 - spanMin);
    // 9. Tags.
    const auto tagColor = CandidatePopupColors::correctedGreen();
    primaryTagView_->setTagColor(tagColor);
    altTagView_->setTagColor(tagColor);
    primaryTagView_->setText(hasAlternate ? primaryTag : "");
    altTagView_->setText(hasAlternate ? alternateTag : "");
    const auto primaryTagSize = primaryTagView_->tagSize();
    const auto altTagSize = altTagView_->tagSize();
    // Both rows share one tag column, as wide as the wider tag plus 5, so that their texts start
    // at the same x.
    double tagColumn = 0;
    if (hasAlternate) {
        double widest = 0;
        if (!primaryTag.empty()) widest = std::max(widest, primaryTagSize.width);
        if (!alternateTag.empty()) widest = std::max(widest, altTagSize.width);
        tagColumn = widest + 5;
    }
    // 10. Width limit.
    const bool widthFromDialog = keptDialog && (loading || (!rephraseCanApply && !rephraseUnchanged));
    double widthLimit = spanMax - spanMin;
    // The dialog keeps its width while loading, and also when the result can neither be applied
    // nor counts as unchanged, so it does not jump in width for an interim or failed state.
    if (widthFromDialog) widthLimit = keptDialog->size.width;
    else if (rephraseMode_) widthLimit = std::min(spanMax - spanMin, visible.size.width - 8);
    // The floor of 120 keeps lines readable in narrow fields: 400 less 16 and a reserve of 80
    // gives 304, but a width of 150 gives 120. The tag column is taken off afterwards, so tagged
    // rows may be narrower.
    double lineLimit = std::max(widthLimit - 16 - trailingReserve, 120.0);
    if (hasAlternate) lineLimit -= tagColumn;
    const double rowHeight = std::max(closeHeight, badgeSize.height);
    // 11. Main row.
    textView_->setCommitted(committed);
    textView_->setGhost(ghost);
    textView_->setCorrection(correction);
    textView_->setCorrectedRanges(correctedRanges);
    textView_->setCommittedColor(settings.increaseContrast ? platform::SystemColor::label() : CandidatePopupColors::dimmedLabel());
    textView_->setGhostColor(platform::SystemColor::label());
    textView_->setCorrectedColor(platform::DynamicColor::fixed(tagColor, "MRCorrected"));
    textView_->setMaxCommittedWidth(hasAlternate ? CandidatePopupTextLayout::unlimited : leftRoom);
    textView_->setMaxLineWidth(lineLimit);
    // The measurement uses the texts and limits set just above, so the setters have to run before
    // it.
    const auto main = textView_->computeLayout();
    double visibleTextHeight = main.size.height;
    // Longer text in the dialog is cut to a window of 160 pt and scrolls inside it.
    if (rephraseMode_) visibleTextHeight = std::min(visibleTextHeight, 160.0);
    // Takes the text view back from the scroller. rebuildChromeIfNeeded() leaves a text view that
    // is still held there, and text that no longer needs scrolling would then stay out of the
    // host.
    if (textView_->superview() == rephraseScroll_) rephraseScroll_->setDocumentView(nullptr);
    // 12. Alternate row.
    CandidatePopupTextLayout::Layout alt;
    if (hasAlternate) {
        altTextView_->setCommitted("");
        altTextView_->setGhost(alternateGhost);
        altTextView_->setCorrection(false);
        altTextView_->setCorrectedRanges({});
        altTextView_->setGhostColor(platform::SystemColor::label());
        altTextView_->setMaxCommittedWidth(0);
        altTextView_->setMaxLineWidth(lineLimit);
        alt = altTextView_->computeLayout();
    }
    // 13. Content size.
    double contentWidth, contentHeight;
    if (!hasAlternate) {
        // The badge follows the last line, which may be shorter than the widest. With a gap of 6
        // and a badge of 14, a last line ending at 40 needs 60, so a 100 pt wide block stays at
        // 100; one ending at 95 needs 115.
        contentWidth = std::max(badgeGap + badgeSize.width + main.ghostEndX, main.size.width);
        contentHeight = std::max(rowHeight, visibleTextHeight) + 2;
    } else {
        const double mainLine = tagColumn + std::max(badgeGap + badgeSize.width + main.ghostEndX, main.size.width);
        const double altLine = tagColumn + std::max(badgeGap + 2 * badgeSize.width + alt.ghostEndX + 3, alt.size.width);
        contentWidth = std::max(mainLine, altLine);
        // From the bottom up: a 5 pt margin, the alternate row, a 6 pt gap, the main row and a 5
        // pt margin.
        contentHeight = visibleTextHeight + 5 + 6 + alt.size.height + 5;
    }
    // 14–15. Panel width.
    double W = compactLoading ? contentWidth + 16 : contentWidth + 10 + closeSlot + 13;
    // The width the controls cannot use. They start at x 4, so they end 4 pt before the separator,
    // which lies left of the close button's slot.
    const double controlsInset = closeSlot + 2 + 3 + 1 + 8;
    if (widthFromDialog) W = keptDialog->size.width;
    else if (showControls) W = std::max(W, std::min(widthLimit, controlsInset + rephraseControls_->preferredWidth()));
    // 16–17. Heights.
    const double controlsHeight = showControls ? rephraseControls_->height(W - controlsInset) : 0;
    platform::Size size;
    if (freshFrame) {
        size = {std::ceil(W), std::ceil((showControls ? 4 : 0) + controlsHeight + contentHeight)};
    } else {
        // A refresh keeps the outer size and gives the text what the controls leave: a height of
        // 200 with controls of 60 leaves 136.
        size = keptDialog->size;
        contentHeight = size.height - controlsHeight - 4;
    }
    // 18. Placement.
    Rect frameAX;
    if (keptDialog) {
        const Rect keptAX = platform::ScreenGeometry::screenToAX(*keptDialog, primaryTop);
        frameAX = GhostGeometry::resizedCandidatePopupFrame(keptAX, size, visible, 4);
    } else {
        const auto obstruction = suggestionObstructionRect(*anchor, size.height, windowID());
        const double offset =
            GhostGeometry::candidateAnchorOffsetX(correction, anchorCorrectionAtCaret, anchor->minX(), spanMin, hInset, main.ghostStartX);
        frameAX = GhostGeometry::candidatePopupFrame(*anchor, size, offset, visible, obstruction, 4, 6);
        double x = frameAX.minX();
        // The field's span is applied first and the screen's margins after it, so staying on
        // screen wins. In a span from 100 to 500, a popup 300 wide that was to start at 250 moves
        // to 200; one wider than the span starts at its left edge.
        x = std::min(std::max(spanMin, x), std::max(spanMax - size.width, spanMin));
        x = std::max(visible.minX() + 4, x);
        x = std::min(x, visible.maxX() - size.width - 4);
        frameAX.origin.x = x;
    }
    // The panel's origin is its bottom-left corner: a popup 40 high at y 100, on a primary screen
    // 900 high, gets y 760.
    const Rect screenFrame = Rect::make(frameAX.minX(), primaryTop - (frameAX.minY() + size.height), size.width, size.height);
    // 19. Corner radius and chrome.
    const double lineHeight = CandidatePopupTextLayout::lineHeight(textFont_);
    // Half the height of a single row, so that a one-line popup looks like a capsule and a taller
    // one keeps the same corners. A row of 22 with lines of 18 gives 12.
    const double radius = std::min(std::max(rowHeight, lineHeight) + 2, size.height) / 2;
    contentContainer_->setFrame(Rect{{0, 0}, size});
    rebuildChromeIfNeeded(settings.reduceTransparency, radius);
    // 20. Text origin.
    const double controlsOffset = showControls ? controlsHeight + 4 : 0;
    double textY;
    // Text taller than its window sits 1 pt above the controls and is scrolled below. With an
    // alternate, the main row stands on top of that row. Otherwise the block's middle is put at
    // the middle of the content: a height of 24 and a centre at 8.5 give 3.5, rounded to 4.
    if (visibleTextHeight < main.size.height) textY = controlsOffset + 1;
    else if (hasAlternate) textY = controlsOffset + roundHalfAway(alt.size.height + 5 + 6);
    else textY = controlsOffset + roundHalfAway(contentHeight / 2 - main.blockCenterY);
    const double textX = tagColumn + 8;
    // 21. Main row.
    const Rect mainFrame = Rect::make(textX, textY, main.size.width, visibleTextHeight);
    textView_->setFrame(mainFrame);
    textView_->setHidden(false);
    panel->setTitle(rephraseMode_ ? "Rephrase" : "Writing suggestion");
    // Editing is enabled for the custom mode's visible controls; elsewhere the panel is not meant
    // to take typing.
    panel_->setAllowsEditing(showControls && rephraseMode_ == RephraseMode::custom);
    // 22. Primary tag.
    if (hasAlternate && !primaryTag.empty()) {
        primaryTagView_->setHidden(false);
        // Counted down from the top of the text, half a line reaches the centre of the first line,
        // where the tag is centred even if the text wraps.
        primaryTagView_->setFrame(Rect::make(8, textY + visibleTextHeight - lineHeight / 2 - primaryTagSize.height / 2,
                                             primaryTagSize.width, primaryTagSize.height));
    } else {
        primaryTagView_->setHidden(true);
    }
    // 23. Main badge.
    badge_->setFrame(Rect::make(textX + main.ghostEndX + badgeGap, textY + main.lastLineCenterY - badgeSize.height / 2, badgeSize.width,
                                badgeSize.height));
    // 24. Alternate row.
    if (hasAlternate) {
        const double altY = controlsOffset + 5;
        if (!alternateTag.empty()) {
            altTagView_->setHidden(false);
            altTagView_->setFrame(Rect::make(8, altY + alt.size.height - lineHeight / 2 - altTagSize.height / 2, altTagSize.width,
                                             altTagSize.height));
        } else {
            altTagView_->setHidden(true);
        }
        altTextView_->setFrame(Rect::make(textX, altY, alt.size.width, alt.size.height));
        const double badgeY = altY + alt.lastLineCenterY - badgeSize.height / 2;
        altBadge1_->setFrame(Rect::make(textX + alt.ghostEndX + badgeGap, badgeY, badgeSize.width, badgeSize.height));
        // The second badge follows the first after 3 pt, which is why the alternate row's width
        // counted two badges and 3.
        altBadge2_->setFrame(Rect::make(textX + alt.ghostEndX + badgeGap + badgeSize.width + 3, badgeY, badgeSize.width, badgeSize.height));
        for (const auto& v : std::initializer_list<std::shared_ptr<platform::View>>{altTextView_, altBadge1_, altBadge2_}) v->setHidden(false);
        altBadge1_->setHideLabel(false);
        altBadge2_->setHideLabel(false);
        altBadge1_->startAnimating();
        altBadge2_->startAnimating();
    } else {
        for (const auto& v : std::initializer_list<std::shared_ptr<platform::View>>{altTextView_, altBadge1_, altBadge2_, altTagView_})
            v->setHidden(true);
    }
    // 25. Close button.
    closeButton_->setFrame(Rect::make(size.width - 2 - closeSlot, (size.height - closeHeight) / 2, closeSlot, closeHeight));
    // 26. Separator.
    const double inset = rephraseMode_ ? 7 : 1;
    // The height is kept from going negative when the popup is lower than both insets together.
    separator_->setFrame(Rect::make(size.width - 2 - closeSlot - 3 - 1, inset, 1, std::max(0.0, size.height - 2 * inset)));
    separator_->setIncreaseContrast(settings.increaseContrast);
    // 27. Fill and border.
    glassFill_->setFrame(Rect{{0, 0}, size});
    borderOverlay_->setFrame(Rect{{0, 0}, size});
    borderOverlay_->setCornerRadius(radius);
    // 28. Controls.
    rephraseControls_->setHidden(!showControls);
    rephraseControls_->setFrame(Rect::make(4, 2, size.width - controlsInset, controlsHeight));
    rephraseControls_->layout();
    // 29. Scrolling.
    const bool scrolling = main.size.height > visibleTextHeight;
    rephraseScroll_->setHidden(!scrolling);
    if (scrolling) {
        rephraseScroll_->setFrame(mainFrame);
        // Inside the scroller the text view takes its full height and its own origin, while the
        // scroller takes over the frame computed for the visible part.
        textView_->setFrame(Rect::make(0, 0, main.size.width, main.size.height));
        rephraseScroll_->setDocumentView(textView_);
        // With y upward, the beginning of the text lies at the top, so the start offset is the
        // hidden height: 200 of text in a window of 160 scrolls to 40.
        rephraseScroll_->scrollTo({0, main.size.height - visibleTextHeight});
        // The end of the text may be scrolled out of sight, so the badge leaves the last line for
        // a fixed place at the right, centred in the content's height.
        badge_->setFrame(Rect::make(size.width - trailingReserve, controlsOffset + (contentHeight - badgeSize.height) / 2, badgeSize.width,
                                    badgeSize.height));
    }
    // 30. Check mark on the badge.
    const Rect b = badge_->frame();
    // Centred on the badge's final frame, so this has to follow the scrolling case, which may move
    // the badge.
    unchangedBadge_->setFrame(Rect::make(b.minX() + b.size.width / 2 - 7, b.minY() + b.size.height / 2 - 7, 14, 14));
    // 31. Visibility and loading look.
    badge_->setHidden(false);
    badge_->setHideLabel(false);
    separator_->setHidden(false);
    closeButton_->setHidden(false);
    // Starts from everything visible and then lets the loading look hide what it must; in the
    // opposite order the lines above would undo it.
    setLoadingMode(loading);
    badge_->startAnimating();
    // Set here as well because setLoadingMode() returns early outside rephrase mode, where a check
    // mark from an earlier dialog could otherwise remain.
    unchangedBadge_->setHidden(!(rephraseMode_ && rephraseUnchanged && !loading));
    // 32. Frame.
    const Rect current = panel->frame();
    if (panel->isVisible() && rephraseMode_ && !settings.reduceMotion &&
        (std::abs(current.size.width - screenFrame.size.width) > 1 || std::abs(current.size.height - screenFrame.size.height) > 1)) {
        // A visible dialog glides to a new size when width or height changes by more than 1 pt and
        // motion is not reduced. A mere move, or a first appearance, takes the frame at once.
        panel->animateFrame(screenFrame, platform::Seconds{0.14});
    } else {
        panel->setFrame(screenFrame, true);
    }
    // 33.
    panel->orderFront();
    // 34.
    if (!loading && showControls) rephraseDialogFrame_ = screenFrame;
    // 35.
    updateHover();
    GhostOverlay::setWindowID(windowID());
    // For the suggestion texts the log gets character counts, not the words themselves; the two
    // tags are written out.
    if (popupDebugLogEnabled()) {
        const auto shown = textView_->displayCommitted();
        popupLog.notice("[popup] candidate popup show: %ld+%ld chars at %ld,%ld",
                        static_cast<long>(platform::Text::graphemeCount(shown.text)),
                        static_cast<long>(platform::Text::graphemeCount(ghost)), static_cast<long>(screenFrame.minX()),
                        static_cast<long>(screenFrame.minY()));
        if (hasAlternate)
            popupLog.notice("[popup] variants: alt=%ldch contentH=%ld altY=%ld altH=%ld altHidden=%{bool}d b1Hidden=%{bool}d "
                            "b2Hidden=%{bool}d tag1=\"%s\" tag2=\"%s\"",
                            static_cast<long>(platform::Text::graphemeCount(alternateGhost)), static_cast<long>(contentHeight),
                            static_cast<long>(altTextView_->frame().minY()), static_cast<long>(alt.size.height),
                            altTextView_->isHidden(), altBadge1_->isHidden(), altBadge2_->isHidden(), primaryTag, alternateTag);
    }
}

// Turns a view's rectangle in the panel into screen coordinates by measuring down from the panel's
// top edge: with that edge at 780, a view whose bottom lies 15 below it gets y 765.
Rect CandidatePopupWindow::screenFrameOf(const platform::View& view) const {
    const Rect inRoot = view.frameInRoot();
    const Rect panelFrame = panel_->panel()->frame();
    // Root coordinates have their origin at the top left of the panel.
    return Rect::make(panelFrame.minX() + inRoot.minX(), panelFrame.maxY() - inRoot.maxY(), inRoot.size.width, inRoot.size.height);
}

// Works out hover from the stored pointer. It also runs at the end of show(), because the popup
// may appear or move under a pointer that is at rest. A hidden popup passes no pointer, which
// clears the hover.
void CandidatePopupWindow::updateHover() {
    const bool visible = isVisible();
    std::weak_ptr<const CandidatePopupWindow> weak = weak_from_this();
    rephraseControls_->updateHover(visible ? lastPointer_ : std::nullopt, [weak](const platform::View& v) {
        auto self = weak.lock();
        return self ? self->screenFrameOf(v) : Rect{};
    });
    bool hovering = false;
    if (visible && lastPointer_ && closeButton_->isInWindow()) {
        const Rect f = screenFrameOf(*closeButton_);
        // The right and top edges are excluded, so adjoining areas do not both count as hovered.
        hovering = lastPointer_->x >= f.minX() && lastPointer_->x < f.maxX() && lastPointer_->y >= f.minY() && lastPointer_->y < f.maxY();
    }
    closeButton_->setHovering(hovering);
}

std::shared_ptr<platform::View> CandidatePopupWindow::hitTestScreenPoint(platform::Point screenPoint) const {
    if (!isVisible()) return nullptr;
    const Rect f = panel_->panel()->frame();
    // The content view's superview is the window: top-left coordinates.
    return contentContainer_->hitTest(platform::Point{screenPoint.x - f.minX(), f.maxY() - screenPoint.y});
}

// Delivers a press and a release at one point to the view found there. The point is converted
// before the press, so a handler that moves or hides the popup does not change where the release
// lands.
void CandidatePopupWindow::clickAt(platform::Point screenPoint) {
    auto hit = hitTestScreenPoint(screenPoint);
    if (!hit) return;
    const Rect f = panel_->panel()->frame();
    const auto local = hit->convertFromRoot(platform::Point{screenPoint.x - f.minX(), f.maxY() - screenPoint.y});
    hit->mouseDown(local);
    // The view may have been removed by its own handler: keep it alive for the release.
    auto keep = hit;
    keep->mouseUp(local);
    // A clicked text field gets the keyboard if show() allowed editing, as it does for the custom
    // mode.
    if (auto field = std::dynamic_pointer_cast<platform::TextField>(hit); field && panel_->allowsEditing()) {
        panel_->panel()->makeKey();
        panel_->panel()->makeFirstResponder(field);
    }
}

// Decides whether show() and the obstruction search write log lines. The LOG_POPUP environment
// variable comes first, then the nearest readable ".env" file found going up from the folder that
// holds the bundle, at most ten folders. Logging is on unless a value reads "false" in upper or
// lower case.
bool CandidatePopupWindow::popupDebugLogEnabled() {
    // An empty variable counts as unset, so the file search still runs.
    if (auto value = platform::Process::environmentValue("LOG_POPUP"); value && !value->empty())
        return platform::Text::lowercased(*value) != "false";
    std::error_code ec;
    std::filesystem::path folder = platform::Bundle::main().bundlePath().parent_path();
    for (int i = 0; i < 10 && !folder.empty(); ++i) {
        const auto file = folder / ".env";
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            const std::string contents = buffer.str();
            // A file that is not valid UTF-8 is passed over and the search goes on in the parent
            // folder.
            if (platform::Text::isValidUTF8(contents)) {
                std::istringstream lines(contents);
                std::string raw;
                while (std::getline(lines, raw)) {
                    const std::string line(platform::Text::trimmed(raw));
                    if (line.empty() || line.starts_with('#')) continue;
                    const auto eq = line.find('=');
                    if (eq == std::string::npos) continue;
                    if (platform::Text::trimmed(std::string_view(line).substr(0, eq)) != "LOG_POPUP") continue;
                    // Quotes at either end are stripped, so LOG_POPUP="False" turns logging off,
                    // while an empty value leaves it on.
                    std::string value(platform::Text::trimmed(std::string_view(line).substr(eq + 1)));
                    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.erase(value.begin());
                    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
                    return platform::Text::lowercased(value) != "false";
                }
                // A readable ".env" without the key ends the search.
                return true;
            }
        }
        const auto parent = folder.parent_path();
        // At the root a folder is its own parent, which ends the climb early.
        if (parent == folder) break;
        folder = parent;
    }
    return true;
}

}  // namespace veilo
