/*
 * Runs the first-run window from construction to its completion callback. make() constructs and
 * then builds, wiring the window, step machine and view; present() brings the window up. Changes
 * in the model come back through modelChanged(), and its completion through finished(), which
 * closes the window, restores the activation policy and reports the result.
 */
#include "MarlowCore/ui/OnboardingWindowController.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::ui {

bool OnboardingWindowController::CmdQClosesWindow::performKeyEquivalent(const platform::InputEvent& event) {
    // The base window goes first, so a key equivalent it already handles never reaches the
    // Command-Q check.
    if (platform::Window::performKeyEquivalent(event)) return true;
    if (!platform::isExactlyCommandKey(event, "q")) return false;
    performClose();
    return true;
}

OnboardingWindowController::OnboardingWindowController(Dependencies dependencies, std::function<void(bool)> onComplete,
                                                       std::function<void()> onReachedDone)
    : deps_(std::move(dependencies)), onComplete_(std::move(onComplete)), onReachedDone_(std::move(onReachedDone)) {
    requireDependency(deps_.application, "OnboardingWindowController", "application");
    requireDependency(deps_.model.main, "OnboardingWindowController", "main");
    // An absent desktop is taken from the model's dependencies before the current one, and then
    // fills the model's if that is empty.
    if (!deps_.desktop) deps_.desktop = deps_.model.desktop ? deps_.model.desktop : platform::Desktop::current();
    if (!deps_.model.desktop) deps_.model.desktop = deps_.desktop;
    if (!deps_.openURL) {
        auto desktop = deps_.desktop;
        deps_.openURL = [desktop](const platform::URL& url) { desktop->workspace().open(url); };
    }
    // Read before present() switches to regular, so finished() can put back the policy the app had
    // earlier.
    priorPolicy_ = deps_.application->activationPolicy();
}

OnboardingWindowController::~OnboardingWindowController() {
    if (model_) model_->onChange = nullptr;
}

std::shared_ptr<OnboardingWindowController> OnboardingWindowController::make(Dependencies dependencies,
                                                                             std::function<void(bool)> onComplete,
                                                                             std::function<void()> onReachedDone) {
    // Two steps, because weak_from_this() in build() is empty until a shared_ptr owns the
    // controller.
    auto controller = std::make_shared<OnboardingWindowController>(std::move(dependencies), std::move(onComplete),
                                                                   std::move(onReachedDone));
    controller->build();
    return controller;
}

void OnboardingWindowController::build() {
    using namespace platform;
    window_ = makeWindowOf<CmdQClosesWindow>(deps_.desktop->windowServer(), deps_.model.main,
                                             Rect{{0, 0}, OnboardingView::size}, titledWindowMask);
    styleTitlelessWindow(*window_, Brand::windowBg);
    window_->setButtonEnabled(WindowButton::zoom, false);
    window_->setCollectionBehavior(WindowCollectionBehavior::fullScreenNone);

    // The model's callbacks hold the controller weakly; a strong capture would form a cycle, since
    // the controller owns the model.
    std::weak_ptr<OnboardingWindowController> weak = weak_from_this();
    model_ = OnboardingModel::make(deps_.model, [weak](bool completed) {
        if (auto self = weak.lock()) self->finished(completed);
    });
    model_->onChange = [weak] {
        if (auto self = weak.lock()) self->modelChanged();
    };
    // A step machine resumed at its last step has reached it already.
    if (model_->step() == OnboardingModel::Step::done) modelChanged();

    view_ = std::make_shared<OnboardingView>(model_, OnboardingView::Environment{deps_.model.main, deps_.model.defaults, deps_.openURL});
    view_->place(Rect{{0, 0}, OnboardingView::size});
    window_->setContentView(view_);
    window_->setFrame(Rect{{0, 0}, OnboardingView::size}, false);
    window_->delegate = weak_from_this();
    window_->center();
}

void OnboardingWindowController::modelChanged() {
    // The view is still null when build() calls this for a model resumed at done; reachedDone_
    // then keeps later changes at that step from calling onReachedDone_ again.
    if (view_) view_->refresh();
    if (!reachedDone_ && model_ && model_->step() == OnboardingModel::Step::done) {
        reachedDone_ = true;
        if (onReachedDone_) onReachedDone_();
    }
}

void OnboardingWindowController::present() {
    deps_.application->setActivationPolicy(platform::ActivationPolicy::regular);
    deps_.application->activate(true);
    window_->makeKeyAndOrderFront();
}

bool OnboardingWindowController::windowShouldClose(platform::Window&) {
    // A dismissal: onboarding stays needed and resumes at its saved step.
    model_->dismiss();
    // Refuses the window's own close, leaving it to finished(), which also restores the policy and
    // calls onComplete_.
    return false;
}

void OnboardingWindowController::finished(bool completed) {
    // Keeps the controller alive to the end of this call, even if onComplete_ drops the owner's
    // last reference.
    auto keep = shared_from_this();
    window_->close();
    deps_.application->setActivationPolicy(priorPolicy_);
    if (onComplete_) onComplete_(completed);
}

}  // namespace marlow::ui
