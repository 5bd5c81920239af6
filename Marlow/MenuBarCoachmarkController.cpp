/*
 * Shows the bubble in a transparent panel just below the status item's button. show() gives up
 * before creating a panel unless it finds the item, desktop, button, frame and a screen; then it
 * measures the content, places the panel and arms the mouse monitors and the time-out. Whichever
 * fires first leads to dismiss(), which hides the panel and disarms the rest. window_ doubles as
 * the shown flag.
 */
#include "Marlow/MenuBarCoachmarkController.hpp"

#include "MarlowCore/ui/HelpTooltip.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Keyboard.hpp"
#include "platform/desktop/MenuBar.hpp"
#include "platform/desktop/WindowServer.hpp"

namespace {
// Can join all spaces, transient, ignores cycle.
constexpr std::uint32_t coachmarkCollectionBehavior = 73;
}  // namespace

MenuBarCoachmarkController::MenuBarCoachmarkController(std::weak_ptr<platform::StatusItem> statusItem,
                                                       std::shared_ptr<platform::Desktop> desktop,
                                                       std::shared_ptr<platform::TaskRunner> runner)
    : statusItem_(std::move(statusItem)), desktop_(std::move(desktop)), runner_(std::move(runner)) {}

MenuBarCoachmarkController::~MenuBarCoachmarkController() {
    // The weak captures no longer lock at this point, so no handler can call dismiss() any more
    // and the teardown is done directly.
    monitors_.clear();
    timeout_.cancel();
    if (window_) window_->orderOut();
}

void MenuBarCoachmarkController::show() {
    if (window_) return;
    auto item = statusItem_.lock();
    if (!item || !desktop_) return;
    platform::StatusBarButton* button = item->button();
    if (!button) return;
    const auto anchor = button->windowFrame();
    if (!anchor) return;
    auto screen = button->windowScreen();
    if (!screen) {
        auto screens = desktop_->windowServer().screens();
        if (screens.empty()) return;
        screen = screens.front();
    }
    const double cx = anchor->minX() + anchor->size.width / 2;
    // Measured with a tail inset of 0, because the real inset comes out of the placement, which
    // itself needs the width. The final view is then given this same size.
    const platform::Size size = marlow::ui::MenuBarCoachmark(text, 0)->fittingSize();
    const platform::Rect visible = screen->visibleFrame;
    const auto placement = marlow::ui::placeCoachmark(size.width, cx, visible.minX(), visible.maxX());
    auto content = marlow::ui::MenuBarCoachmark(text, placement.tailInset);
    content->place(platform::Rect{{0, 0}, size});

    auto window = desktop_->windowServer().makePanel(runner_);
    window->setOpaque(false);
    window->setBackgroundColor(platform::Color{0, 0, 0, 0});
    window->setHasShadow(true);
    window->setLevel(platform::WindowLevel::statusBar);
    window->setCollectionBehavior(coachmarkCollectionBehavior);
    window->setContentView(content);
    // Leaves a gap of 2 under the button: with the button's bottom edge at 876 and a bubble 40
    // high, the origin is 834 and the top edge 874.
    window->setFrame(platform::Rect::make(placement.x, anchor->minY() - size.height - 2, size.width, size.height), true);
    window->orderFront();
    window_ = window;

    std::weak_ptr<MenuBarCoachmarkController> weak = weak_from_this();
    auto& keyboard = desktop_->keyboard();
    // The local handler hands the event back so that it is delivered as usual; the global one
    // returns nothing and can only watch.
    if (auto local = keyboard.addLocalMonitor(platform::InputEventMasks::mouseDown,
                                              [weak](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
                                                  if (auto self = weak.lock()) self->dismiss();
                                                  return event;
                                              }))
        monitors_.push_back(std::move(local));
    if (auto global = keyboard.addGlobalMonitor(platform::InputEventMasks::mouseDown, [weak](const platform::InputEvent&) {
            if (auto self = weak.lock()) self->dismiss();
        }))
        monitors_.push_back(std::move(global));
    timeout_ = runner_->postDelayed(platform::Seconds{timeoutSeconds}, [weak] {
        if (auto self = weak.lock()) self->dismiss();
    });
}

void MenuBarCoachmarkController::dismiss() {
    if (window_) {
        window_->orderOut();
        // Reset as well as hidden, because show() returns early for as long as window_ is set.
        window_.reset();
    }
    monitors_.clear();
    timeout_.cancel();
}
