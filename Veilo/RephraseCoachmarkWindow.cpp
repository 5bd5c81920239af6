/*
 * Shows an animated badge and a caption in a transparent panel beside an anchor rectangle. The
 * panel and its views are built once; each call to show then styles, measures and places them
 * again, and either brings the panel to the front or hides it. Placement is worked out in
 * accessibility coordinates, with y growing downwards, and converted through the primary screen's
 * height to the panel's coordinates, where y grows upwards. The order in show matters: fonts
 * decide the sizes, and the sizes decide the position and the fit.
 */
#include "Veilo/RephraseCoachmarkWindow.hpp"

#include <cmath>
#include <cstdlib>

#include "Veilo/GhostGeometry.hpp"
#include "Veilo/VeiloSupport.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/SystemColors.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Log.hpp"

namespace veilo {

using platform::Rect;

namespace {

const platform::Log& coachmarkLog() {
    static const platform::Log log("coachmark");
    return log;
}

}  // namespace

std::shared_ptr<RephraseCoachmarkWindow> RephraseCoachmarkWindow::make(std::shared_ptr<platform::TaskRunner> mainRunner) {
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<RephraseCoachmarkWindow>(new RephraseCoachmarkWindow(std::move(mainRunner)));
}

RephraseCoachmarkWindow::RephraseCoachmarkWindow(std::shared_ptr<platform::TaskRunner> mainRunner)
    : panel_(platform::Desktop::current()->windowServer().makePanel(mainRunner)),
      badge_(std::make_shared<TabEyeBadgeView>(mainRunner)),
      caption_(std::make_shared<CoachmarkCaptionView>()),
      container_(std::make_shared<platform::View>()) {
    // A provisional frame: show sets the real one before the panel is ordered to the front.
    panel_->setFrame(Rect::make(0, 0, 10, 10), false);
    // The application being typed in has to stay active while the hint is up.
    panel_->setNonActivating(true);
    panel_->setFloating(true);
    panel_->setLevel(platform::WindowLevel::forKey(14));
    panel_->setOpaque(false);
    panel_->setBackgroundColor(platform::Color{0, 0, 0, 0});
    panel_->setHasShadow(false);
    // The hint sits over another application's text, so it must remain while this one is inactive.
    panel_->setHidesOnDeactivate(false);
    panel_->setIgnoresMouseEvents(true);
    panel_->setCollectionBehavior(273);
    // With y growing upwards inside the container, the child frames in step 10 are measured from
    // its bottom edge.
    container_->setFlipped(false);
    container_->addSubview(badge_);
    container_->addSubview(caption_);
    panel_->setContentView(container_);
}

// The accessors hand out shared ownership of the panel and the badge, so either can outlive this
// object; both are stopped here and not left to their own destruction.
RephraseCoachmarkWindow::~RephraseCoachmarkWindow() {
    badge_->stopAnimating();
    panel_->orderOut();
}

bool RephraseCoachmarkWindow::show(Rect anchor, std::optional<Rect> inputFrame, CandidatePopupAppearancePreference preference) {
    // 1.
    for (double v : {anchor.minX(), anchor.minY(), anchor.size.width, anchor.size.height})
        if (!std::isfinite(v)) {
            // Refusing a placement also takes down a hint left from an earlier call, which would
            // otherwise stay at its old position.
            hide();
            return false;
        }
    // 2. Appearance.
    std::optional<bool> dark;
    // Any other preference leaves dark empty, and the views are then given no forced appearance.
    if (preference == CandidatePopupAppearancePreference::light) dark = false;
    if (preference == CandidatePopupAppearancePreference::dark) dark = true;
    for (const auto& view : std::initializer_list<std::shared_ptr<platform::View>>{container_, badge_, caption_})
        view->setAppearanceDark(dark);
    // 3. Sizes follow the caret's height, within bounds.
    double base = anchor.size.height > 1 ? std::max(anchor.size.height * 0.85, 11.0) : 13.6;
    // A caret 10 high gives 11, 14 gives 11.9, and 20 gives 17, cut to 15. A height of 1 or less
    // says nothing about the text, so 13.6 is used.
    base = std::min(base, 15.0);
    caption_->setFontSize(base - 2);
    badge_->setFontSize(base);
    badge_->setEyeScale(1.1);
    badge_->setEyeVerticalInset(3);
    // 4. Measure.
    const platform::Size badgeSize = badge_->badgeSize();
    // Measured only after the font sizes are set, since the text's size depends on them.
    const platform::Size captionSize = caption_->textSize();
    const double captionW = std::ceil(captionSize.width);
    const double captionH = std::ceil(captionSize.height);
    // The same 6 is added to the badge's height in step 10; the two must agree for the badge to
    // fit and be centred.
    const double h0 = std::max(badgeSize.height + 6, captionH);
    // 5. Screen.
    auto& server = platform::Desktop::current()->windowServer();
    const auto screens = server.screens();
    const double primaryTop = platform::ScreenGeometry::primaryHeight(screens);
    const platform::Point centre = platform::ScreenGeometry::axToScreen(
        platform::Point{anchor.minX() + anchor.size.width / 2, anchor.minY() + anchor.size.height / 2}, primaryTop);
    std::optional<platform::Screen> screen;
    // The upper edges are excluded, so a point on the border of two adjoining screens belongs to
    // just one: between 0 to 1440 and 1440 to 2880, x = 1440 is on the second.
    for (const auto& s : screens)
        if (centre.x >= s.frame.minX() && centre.x < s.frame.maxX() && centre.y >= s.frame.minY() && centre.y < s.frame.maxY()) {
            screen = s;
            break;
        }
    // An anchor whose centre lies on no screen falls back to the first one listed.
    if (!screen && !screens.empty()) screen = screens.front();
    if (!screen) {
        hide();
        return false;
    }
    // 6. Content size.
    const double W = std::ceil(badgeSize.width + captionGap + captionW);
    const double H = std::ceil(h0);
    // 7. Placement right of the anchor, inside the visible frame.
    const Rect visible = platform::ScreenGeometry::screenToAX(screen->visibleFrame, primaryTop);
    const Rect placed = GhostGeometry::coachmarkFrame(anchor, {W, H}, visible, 8, 6);
    // With W = 120 and a field ending at 500, x = 372 ends at 492 and passes, while 373 is
    // refused. On the left, up to half a point of overlap with the anchor is tolerated. Without a
    // field frame, or with one of no width, neither test is made.
    const double x = placed.minX(), y = placed.minY();
    // 8. Fit: pushed back over the text by the screen edge, or sticking out of the field.
    if (inputFrame && inputFrame->size.width > 0 && (x < anchor.maxX() - 0.5 || x + W > inputFrame->maxX() - 8)) {
        hide();
        coachmarkLog().log("coachmark skip: doesn't fit (endX=%ld fieldMaxX=%ld)", whole(x + W), whole(inputFrame->maxX()));
        return false;
    }
    // 9. Frames.
    const Rect panelFrame = Rect::make(x, primaryTop - (y + H), W, H);
    // The container fills the panel from its own origin, while the panel's y is flipped: with
    // primaryTop 900, y 200 and H 24, its bottom edge is at 676.
    container_->setFrame(Rect::make(0, 0, W, H));
    // Looked up at every show, and only its presence counts, not its value.
    if (std::getenv("MARLOW_COACHMARK_DEBUG_BG")) {
        const auto red = platform::SystemColor::red().light;
        container_->setBackgroundColor(platform::Color{red.red, red.green, red.blue, 0.6});
    } else {
        // Clears a tint that an earlier call may have set.
        container_->setBackgroundColor(std::nullopt);
    }
    // 10. Badge and caption, centred on the content's height (bottom-left coordinates).
    badge_->setFrame(Rect::make(0, (h0 - (badgeSize.height + 6)) / 2, badgeSize.width, badgeSize.height + 6));
    caption_->setFrame(Rect::make(badgeSize.width + captionGap, (h0 - captionH) / 2, captionW, captionH));
    // 11. On screen.
    panel_->setFrame(panelFrame, true);
    // Ordered to the front only after the new frame is set, so the hint does not appear at its
    // previous place first.
    panel_->orderFront();
    badge_->startAnimating();
    coachmarkLog().log("coachmark placed: anchorAX=(%ld,%ld %ldx%ld) content=%ldx%ld appkit=(%ld,%ld %ldx%ld) screen=%ldx%ld",
                       whole(anchor.minX()), whole(anchor.minY()), whole(anchor.size.width), whole(anchor.size.height), whole(W),
                       whole(H), whole(panelFrame.minX()), whole(panelFrame.minY()), whole(panelFrame.size.width),
                       whole(panelFrame.size.height), whole(screen->frame.size.width), whole(screen->frame.size.height));
    return true;
}

void RephraseCoachmarkWindow::hide() {
    badge_->stopAnimating();
    panel_->orderOut();
}

bool RephraseCoachmarkWindow::isVisible() const { return panel_->isVisible(); }

std::uint32_t RephraseCoachmarkWindow::windowID() const { return panel_->windowNumber(); }

}  // namespace veilo
