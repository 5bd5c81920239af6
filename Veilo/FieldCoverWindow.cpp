/*
 * Captures the screen under a field and shows that picture in a borderless overlay exactly over it
 * until a fade removes it. The constructor sets up a panel and an image view that are reused for
 * every showing. show() captures first and touches the panel only once it has a picture, then
 * converts the rectangle to the panel's coordinates. hide() runs an animation whose callback does
 * the cleanup, so the panel stays on screen until the fade ends.
 */
#include "Veilo/FieldCoverWindow.hpp"

#include <cmath>
#include <vector>

#include "Veilo/LegacyWindowCapture.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Screens.hpp"
#include "platform/desktop/View.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace veilo {

using platform::Rect;

std::shared_ptr<FieldCoverWindow> FieldCoverWindow::make(std::shared_ptr<platform::TaskRunner> mainRunner) {
    return std::shared_ptr<FieldCoverWindow>(new FieldCoverWindow(std::move(mainRunner)));
}

FieldCoverWindow::FieldCoverWindow(std::shared_ptr<platform::TaskRunner> mainRunner)
    : panel_(platform::Desktop::current()->windowServer().makePanel(std::move(mainRunner))),
      imageView_(std::make_shared<platform::ImageView>()) {
    // Each axis scales on its own, so the picture fills the view whatever its pixel size.
    imageView_->setScaling(platform::ImageView::Scaling::axesIndependently);
    panel_->setFrame(Rect::make(0, 0, 10, 10), false);
    panel_->setNonActivating(true);
    panel_->setLevel(platform::WindowLevel::forKey(14));
    panel_->setOpaque(false);
    panel_->setHasShadow(false);
    panel_->setIgnoresMouseEvents(true);
    panel_->setSharingType(platform::WindowSharingType::none);
    panel_->setCollectionBehavior(273);
    panel_->setContentView(imageView_);
}

// The panel is shared through panel(), so another holder could keep it alive; ordering it out here
// takes it off the screen regardless.
FieldCoverWindow::~FieldCoverWindow() { panel_->orderOut(); }

std::optional<platform::Image> FieldCoverWindow::snapshotExcludingOwnWindows(Rect rect) {
    auto& server = platform::Desktop::current()->windowServer();
    const std::int32_t self = server.currentProcessIdentifier();
    std::vector<std::uint32_t> kept;
    if (auto list = server.windowList(platform::WindowListOption::onScreenOnly, 0)) {
        for (const auto& window : *list)
            if (window.ownerPID != self && window.number != 0) kept.push_back(window.number);
    }
    // An empty window list or a failed composition falls through to the plain on-screen capture,
    // which does not filter by owner.
    if (!kept.empty())
        if (auto composed = LegacyWindowCapture::image(rect, kept, platform::WindowImageOption::bestResolution))
            return composed;
    return LegacyWindowCapture::image(rect, platform::WindowListOption::onScreenOnly, 0,
                                            platform::WindowImageOption::bestResolution);
}

void FieldCoverWindow::show(Rect frame) {
    // 1-2. The field with its margin; nothing for a degenerate or non-finite one.
    const Rect r = Rect::make(frame.minX() - margin, frame.minY() - margin, frame.size.width + 2 * margin,
                              frame.size.height + 2 * margin);
    // The comparisons are negated so that a NaN size is rejected too: NaN > 1 is false.
    if (!(r.size.width > 1) || !(r.size.height > 1) || !std::isfinite(r.minX()) || !std::isfinite(r.minY()) ||
        !std::isfinite(r.size.width) || !std::isfinite(r.size.height))
        return;
    // 3.
    auto picture = snapshotExcludingOwnWindows(r);
    if (!picture) return;
    // 4-5. The picture fills the panel over the field.
    imageView_->setImage(std::move(picture));
    imageView_->setFrame(Rect::make(0, 0, r.size.width, r.size.height));
    const auto screens = platform::Desktop::current()->windowServer().screens();
    // Panel frames count y upwards from the bottom, so y is flipped about the top of the first
    // screen. With a top of 900, a rectangle from y 100 to 130 gets a panel origin of 770.
    const double top = screens.empty() ? 0 : screens.front().frame.maxY();
    panel_->setFrame(Rect::make(r.minX(), top - r.maxY(), r.size.width, r.size.height), true);
    // 6.
    panel_->setAlphaValue(1);
    panel_->orderFront();
}

void FieldCoverWindow::hide() {
    // The callback holds weak references, so a cover destroyed during the fade is not kept alive
    // by it.
    std::weak_ptr<platform::Panel> weakPanel = panel_;
    std::weak_ptr<platform::ImageView> weakImage = imageView_;
    panel_->animateAlpha(0, platform::Seconds(fadeDuration), platform::TimingFunction::easeOut, [weakPanel, weakImage] {
        auto panel = weakPanel.lock();
        if (!panel) return;
        // Order out before the alpha goes back to 1, or the panel would flash at full opacity.
        panel->orderOut();
        if (auto image = weakImage.lock()) image->setImage(std::nullopt);
        panel->setAlphaValue(1);
    });
}

}  // namespace veilo
