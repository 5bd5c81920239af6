/*
 * Runs the model-install window from construction to its single finish. The install object drives
 * it: change notices rebuild the hosted screen, and the complete phase ends in finish(), as does
 * the user's first close. Handlers given to the install and the window hold weak references or
 * shared services, so they do not keep the controller alive.
 */
#include "MarlowCore/ui/InstallWindowController.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"

namespace marlow::ui {

InstallWindowController::InstallWindowController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    requireDependency(deps_.install, "InstallWindowController", "install");
    requireDependency(deps_.application, "InstallWindowController", "application");
    requireDependency(deps_.main, "InstallWindowController", "main");
    // The desktop is settled first because the fallback for openURL captures it.
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.openURL) {
        auto desktop = deps_.desktop;
        deps_.openURL = [desktop](const platform::URL& url) { desktop->workspace().open(url); };
    }
    // Read before present() switches to the regular policy, so finish() can put the earlier one
    // back.
    priorPolicy_ = deps_.application->activationPolicy();
}

InstallWindowController::~InstallWindowController() {
    // finish() zeroes the id once it has unregistered; a nonzero id here still has to be removed.
    if (phaseObserver_) deps_.install->removePhaseObserver(phaseObserver_);
    deps_.install->onChange = std::move(previousChange_);
}

std::shared_ptr<InstallWindowController> InstallWindowController::make(Dependencies dependencies) {
    auto controller = std::make_shared<InstallWindowController>(std::move(dependencies));
    // Kept out of the constructor because weak_from_this() yields nothing until a shared_ptr owns
    // the object.
    controller->build();
    return controller;
}

void InstallWindowController::build() {
    using namespace platform;
    const Rect rect{{0, 0}, OnboardingView::size};
    window_ = Window::make(deps_.desktop->windowServer(), deps_.main, rect, titledWindowMask);
    styleTitlelessWindow(*window_, Brand::windowBg);
    window_->setButtonEnabled(WindowButton::zoom, false);
    window_->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);
    focus_ = FocusOnTabWindow::make(window_->sharedPanel(), deps_.main);
    std::weak_ptr<FocusOnTabWindow> weakFocus = focus_;
    // With the focus window gone, the handler returns false and the key counts as unhandled.
    window_->keyHandler = [weakFocus](const InputEvent& event) {
        auto f = weakFocus.lock();
        return f && f->sendEvent(event);
    };
    window_->contentClickHandler = [weakFocus](Point p) {
        if (auto f = weakFocus.lock()) f->click(p);
    };

    auto install = deps_.install;
    track_ = std::make_shared<ProgressTrack>(install->progress(), deps_.main);
    auto open = deps_.openURL;
    auto track = track_;
    hosting_ = std::make_shared<HostingView>([install, track, open] {
        auto screen = InstallScreen(*install, track, [open] { open(masking::ModelInstall::downloadURL()); });
        auto framed = Frame(screen, FrameView::Options{.width = OnboardingView::size.width, .height = OnboardingView::size.height});
        framed->background = [](GraphicsContext& c, Rect r) { c.fillRect(r, Brand::windowBg); };
        return framed;
    });
    hosting_->place(rect);
    window_->setContentView(hosting_);
    window_->setFrame(rect, false);
    window_->delegate = weak_from_this();
    window_->center();

    std::weak_ptr<InstallWindowController> weak = weak_from_this();
    // The handler already in place is kept, run ahead of this one, and put back by the destructor.
    previousChange_ = install->onChange;
    install->onChange = [weak, previous = previousChange_] {
        if (previous) previous();
        if (auto self = weak.lock(); self && !self->finished_) self->hosting_->rebuild();
    };
    phaseObserver_ = install->addPhaseObserver([weak](masking::ModelInstall::Phase phase) {
        if (phase != masking::ModelInstall::Phase::complete) return;
        if (auto self = weak.lock()) self->finish();
    });
    // The phase is delivered to a new observer as it stands: made at `complete`, the window is done.
    if (install->phase() == masking::ModelInstall::Phase::complete) finish();
}

void InstallWindowController::present() {
    deps_.application->setActivationPolicy(platform::ActivationPolicy::regular);
    deps_.application->activate(true);
    focus_->show();
    window_->makeKeyAndOrderFront();
}

bool InstallWindowController::windowShouldClose(platform::Window&) {
    // Shown again after it finished (made at complete, then presented): a close only closes it.
    if (finished_) {
        focus_->orderOut();
        return true;
    }
    // finish() closes the window itself, so the answer is false and the caller has nothing left to
    // close.
    finish();
    return false;
}

void InstallWindowController::finish() {
    // Closing and completing may both ask: the window finishes once.
    if (finished_) return;
    // The phase observer fires once.
    if (phaseObserver_) {
        deps_.install->removePhaseObserver(phaseObserver_);
        phaseObserver_ = 0;
    }
    // Set before the window closes, so a close request or install change arriving during the calls
    // below finds the work done.
    finished_ = true;
    window_->close();
    focus_->orderOut();
    deps_.application->setActivationPolicy(priorPolicy_);
    // The posted task holds its own copy of the callback, so it does not need the controller to
    // live until that turn.
    auto close = onClose;
    deps_.main->post([close] {
        if (close) close();
    });
}

}  // namespace marlow::ui
