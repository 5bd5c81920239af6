/*
 * Draws the menu-bar icon, with a badge when the app needs the user, and sets up the status item,
 * its menu and a delayed coachmark. A fresh StatusState goes through needsAttention to one yes or
 * no, and withAttention redraws the icon when that answer changes. Instances come from make,
 * because install and showMenuBarCoachmark take weak pointers to the object. Until install has run
 * there is no item to draw on.
 */
#include "Marlow/StatusItemController.hpp"

#include <cmath>

#include "Marlow/MenuBarCoachmarkController.hpp"
#include "MarlowCore/ui/MenuImagePolicy.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Graphics.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/SvgImage.hpp"
#include "platform/desktop/SystemSymbol.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"
#include "MarlowCore/SharedInstance.hpp"

namespace {

const platform::Log& statusLogger() {
    static const platform::Log log("auth");
    return log;
}

// Makes the pixels inside an ellipse transparent, edges antialiased (4 × 4 samples a pixel).
void clearEllipse(platform::Image& image, platform::Rect oval) {
    const double s = image.scale;
    const double cx = (oval.minX() + oval.size.width / 2) * s, cy = (oval.minY() + oval.size.height / 2) * s;
    const double rx = oval.size.width / 2 * s, ry = oval.size.height / 2 * s;
    // Clamping to the image keeps the loops inside the pixel buffer when the oval reaches past an
    // edge, as the badge's ring does on the right.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - rx))), x1 = std::min(image.width - 1, static_cast<int>(std::ceil(cx + rx)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - ry))), y1 = std::min(image.height - 1, static_cast<int>(std::ceil(cy + ry)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit 0.125, 0.375, 0.625 and 0.875 of a pixel in from its corner,
                    // measured here from the ellipse's centre.
                    const double px = x + (sx + 0.5) / 4 - cx, py = y + (sy + 0.5) / 4 - cy;
                    if (px * px / (rx * rx) + py * py / (ry * ry) <= 1) ++inside;
                }
            if (inside == 0) continue;
            const double keep = 1 - inside / 16.0;
            std::uint8_t* p = image.pixel(x, y);
            // All four channels shrink by the same factor, alpha included: with 8 of 16 samples
            // inside, keep is 0.5 and 255 becomes 128.
            for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(std::lround(p[k] * keep));
        }
    }
}

}  // namespace

namespace StatusIcon {

// The tests are joined by a plain or, so their order doesn't affect the answer. A default
// StatusState needs attention, since both permissions start out false.
bool needsAttention(const StatusState& s) {
    if (s.onboardingNeeded && !s.onboardingWindowOpen) return true;
    // Until authSettled is true a missing sign-in proves nothing, so this rule stays quiet while
    // the session is being restored.
    if (s.authSettled && !s.isSignedIn && !s.hasStoredSession) return true;
    if (s.update.stuckOnRefusedBuild) return true;
    if (s.update.available && !s.update.isBusy) return true;
    if (s.sessionExpired) return true;
    if (s.isSignedIn && s.needsLegalConsent) return true;
    if (s.modelUnavailable) return true;
    return !s.accessibilityTrusted || !s.screenRecordingGranted;
}

platform::MenuImage base(double scale) {
    if (auto path = platform::Bundle::main().resourcePath("MenuBarIcon", "svg")) {
        // Described like the symbol below, so a screen reader names the item whichever icon it shows.
        if (auto bitmap = platform::SVG::render(*path, platform::Size{24, 20}, scale)) return platform::MenuImage{*bitmap, false, "Marlow"};
    }
    if (auto symbol = platform::SystemSymbol::image("pencil.and.scribble", "Marlow", scale)) return *symbol;
    return platform::MenuImage{platform::Image::filled(static_cast<int>(24 * scale), static_cast<int>(17 * scale), platform::Color{0, 0, 0, 0}, scale),
                               false, {}};
}

platform::MenuImage withAttention(const platform::MenuImage& baseIcon, bool attention) {
    if (!attention) {
        // The copy is flagged as a template; the caller's image, cached as baseIcon_, keeps its
        // own flag.
        platform::MenuImage plain = baseIcon;
        plain.isTemplate = true;
        return plain;
    }
    const double scale = baseIcon.bitmap.scale > 0 ? baseIcon.bitmap.scale : 1;
    const double w = baseIcon.size().width, h = baseIcon.size().height;
    // A 24 × 20 icon gives a 28 × 24 canvas with the badge at x 15 to 28 and y 9 to 22.
    const double W = w + 4, H = h + 4;
    // Drawn top down: the icon keeps the upper left, 4 points stay free on the right and below;
    // the 13-point badge sits 2 points above the bottom, against the right edge.
    const platform::Rect badge = platform::Rect::make(W - 13, H - 2 - 13, 13, 13);
    auto iconLayer = platform::GraphicsContext::make(platform::Size{W, H}, scale);
    iconLayer->drawImage(baseIcon.bitmap, platform::Rect::make(0, 0, w, h));
    // The ring is cut from a finished picture of the icon before the badge is drawn in a second
    // context; cutting afterwards would erase the badge too.
    platform::Image cut = iconLayer->image();
    // A transparent ring around the badge separates it from the icon.
    clearEllipse(cut, platform::Rect::make(badge.minX() - 0.6, badge.minY() - 0.6, badge.size.width + 1.2, badge.size.height + 1.2));
    auto g = platform::GraphicsContext::make(platform::Size{W, H}, scale);
    g->drawImage(cut, platform::Rect::make(0, 0, W, H));
    const platform::Color black{0, 0, 0, 1};
    g->setLineWidth(1.7);
    g->beginPath();
    g->addEllipse(platform::Rect::make(badge.minX() + 1, badge.minY() + 1, badge.size.width - 2, badge.size.height - 2));
    g->strokePath(black);
    const double cx = badge.minX() + badge.size.width / 2, cy = badge.minY() + badge.size.height / 2;
    g->beginPath();
    // The stem runs from 3.25 above the centre to 0.25 below and the dot from 1.35 to 3.25 below,
    // which centres the whole mark. The radius is half the stem's width, so its ends are round.
    g->addRoundedRect(platform::Rect::make(cx - 0.95, cy - 3.25, 1.9, 3.5), 0.95);
    g->fillPath(black);
    g->beginPath();
    g->addEllipse(platform::Rect::make(cx - 0.95, cy + 1.35, 1.9, 1.9));
    g->fillPath(black);
    return platform::MenuImage{g->image(), true, baseIcon.accessibilityDescription};
}

}  // namespace StatusIcon

std::shared_ptr<StatusItemController> StatusItemController::make(Dependencies dependencies) {
    return std::shared_ptr<StatusItemController>(new StatusItemController(std::move(dependencies)));
}

// The functions surface, refreshSurface, perform and willQuit aren't checked here, so code that
// uses them has to allow for an empty one, which throws when called.
StatusItemController::StatusItemController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    marlow::requireDependency(deps_.desktop, "StatusItemController", "desktop");
    marlow::requireDependency(deps_.runner, "StatusItemController", "runner");
    marlow::requireDependency(deps_.clock, "StatusItemController", "clock");
    marlow::requireDependency(deps_.gatingStore, "StatusItemController", "gatingStore");
    marlow::requireDependency(deps_.state, "StatusItemController", "state");
    marlow::requireDependency(deps_.application, "StatusItemController", "application");
    if (!deps_.calendar) deps_.calendar = [] { return platform::Calendar::current(); };
}

StatusItemController::~StatusItemController() = default;

double StatusItemController::scale() const {
    auto screens = deps_.desktop->windowServer().screens();
    return screens.empty() ? 2 : screens.front().scale;
}

void StatusItemController::install() {
    statusItem_ = deps_.desktop->menuBar().statusItem(platform::MenuBar::variableLength);
    updateStatusIcon();
    statusMenu_ = platform::Menu::make();
    statusMenu_->setDelegate(weak_from_this());
    buildMenuContents(*statusMenu_);
    marlow::ui::MenuImagePolicy::apply(*statusMenu_);
    statusItem_->setMenu(statusMenu_);
}

void StatusItemController::updateStatusIcon() {
    const StatusState state = deps_.state();
    const bool attention = StatusIcon::needsAttention(state);
    statusLogger().debug("permissions: ax=%{bool,public}d screenRecording=%{bool,public}d needsAttention=%{bool,public}d",
                         state.accessibilityTrusted, state.screenRecordingGranted, attention);
    // On the first call lastAttention_ is empty, so the call goes on whatever the answer; after
    // that just a change gets through.
    if (lastAttention_ && *lastAttention_ == attention) return;
    lastAttention_ = attention;
    if (!statusItem_) return;
    platform::StatusBarButton* button = statusItem_->button();
    if (!button) return;
    if (!baseIcon_) baseIcon_ = StatusIcon::base(scale());
    button->setImage(StatusIcon::withAttention(*baseIcon_, attention));
}

void StatusItemController::showMenuBarCoachmark() {
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    // The task holds a weak pointer, so a pending delay doesn't keep the controller alive and does
    // nothing once it is gone.
    coachmarkDelay_ = deps_.runner->postDelayed(platform::Seconds{0.4}, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // An earlier coachmark goes even when there is no status item to anchor a new one.
        if (self->coachmark_) self->coachmark_->dismiss();
        if (!self->statusItem_) return;
        self->coachmark_ = std::make_shared<MenuBarCoachmarkController>(self->statusItem_, self->deps_.desktop, self->deps_.runner);
        self->coachmark_->show();
    });
}
