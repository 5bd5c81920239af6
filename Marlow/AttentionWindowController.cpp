/*
 * Shows attention cards in a single window that is created on the first show and reused
 * afterwards. Each show builds a new card, fits the window to it and brings it forward, either
 * activating the app or merely ordering the window in front. Button presses and the close button
 * both travel out through onAction, and the window disappears only when hide is called. The
 * activation claim is shared state between show and hide, which keep it balanced through one flag.
 */
#include "Marlow/AttentionWindowController.hpp"

#include "MarlowCore/SharedInstance.hpp"
#include "platform/desktop/Desktop.hpp"

namespace marlow {

namespace WindowCollectionBehavior = platform::WindowCollectionBehavior;

AttentionWindowController::AttentionWindowController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    requireDependency(deps_.activation, "AttentionWindowController", "activation");
    requireDependency(deps_.main, "AttentionWindowController", "main");
    if (!deps_.desktop) deps_.desktop = platform::Desktop::current();
    if (!deps_.notifications) deps_.notifications = &platform::NotificationCenter::defaultCenter();
}

AttentionWindowController::~AttentionWindowController() = default;

std::shared_ptr<AttentionWindowController> AttentionWindowController::make(Dependencies dependencies) {
    // The object has to live in a shared_ptr: the card's handler, the window delegate and the
    // observers all use weak_from_this, which would be empty otherwise.
    return std::make_shared<AttentionWindowController>(std::move(dependencies));
}

void AttentionWindowController::setCard(const ui::AttentionContent& content) {
    std::weak_ptr<AttentionWindowController> weak = weak_from_this();
    // Holds the controller weakly because the controller owns the card that stores this handler; a
    // strong pointer would keep both alive forever. onAction is looked up at press time, so it may
    // be set after the card is made.
    auto forward = [weak](ui::AttentionActionKind kind) {
        auto self = weak.lock();
        if (self && self->onAction) self->onAction(kind);
    };
    card_ = std::make_shared<ui::AttentionCardView>(content, forward, false);
}

void AttentionWindowController::show(const ui::AttentionContent& content) {
    using namespace platform;
    setCard(content);
    if (!window_) {
        window_ = Window::make(deps_.desktop->windowServer(), deps_.main, Rect{{0, 0}, {588, 470}}, ui::titledWindowMask);
        window_->setTitle("Marlow");
        ui::styleTitlelessWindow(*window_, std::nullopt);
        window_->setButtonHidden(WindowButton::zoom, true);
        window_->delegate = weak_from_this();
        window_->setCollectionBehavior(WindowCollectionBehavior::moveToActiveSpace | WindowCollectionBehavior::fullScreenAuxiliary);
        // Made together with the window, so a non-null window_ means focus_ is set too; hide()
        // relies on that.
        focus_ = ui::FocusOnTabWindow::make(window_->sharedPanel(), deps_.main);
        // Weak because the window would otherwise own, through its handlers, the helper built on
        // its own panel.
        std::weak_ptr<ui::FocusOnTabWindow> weakFocus = focus_;
        window_->keyHandler = [weakFocus](const InputEvent& event) {
            auto f = weakFocus.lock();
            return f && f->sendEvent(event);
        };
        window_->contentClickHandler = [weakFocus](Point p) {
            if (auto f = weakFocus.lock()) f->click(p);
        };
    }
    // The window takes the size of the card.
    const Size size = card_->fittingSize();
    window_->setContentSize(size);
    window_->setContentView(card_);
    card_->place(Rect{{0, 0}, size});
    ui::positionRaised(*window_, 0.06);
    observeActivationIfNeeded();
    window_->setLevel(WindowLevel::floating);
    if (content.activatesApp) {
        // Set again although creation did it, because an earlier card that didn't activate the app
        // leaves the window on canJoinAllSpaces.
        window_->setCollectionBehavior(WindowCollectionBehavior::moveToActiveSpace | WindowCollectionBehavior::fullScreenAuxiliary);
        // Cards shown one after another share one claim: two activating shows and one hide give
        // one claim and one release. A later card that doesn't activate keeps the claim until
        // hide().
        if (!activated_) {
            activated_ = true;
            deps_.activation->claim();
        }
        focus_->show();
        window_->makeKeyAndOrderFront();
        deps_.activation->application().activate(true);
    } else {
        window_->setCollectionBehavior(WindowCollectionBehavior::canJoinAllSpaces | WindowCollectionBehavior::fullScreenAuxiliary);
        window_->orderFront();
    }
}

void AttentionWindowController::update(const ui::AttentionContent& content) {
    // An update for a hidden window is dropped, not stored; the next show() brings its own
    // content.
    if (!window_ || !card_ || !window_->isVisible()) return;
    // Same place and size: only the card changes.
    card_->setContent(content);
    card_->place(card_->frame());
}

void AttentionWindowController::hide() {
    if (window_) {
        window_->orderOut();
        focus_->orderOut();
    }
    // Releases only what show() claimed, so hiding twice, or hiding a card that never activated
    // the app, leaves the shared count alone.
    if (activated_) {
        activated_ = false;
        deps_.activation->release();
    }
}

bool AttentionWindowController::windowShouldClose(platform::Window&) {
    if (onAction) onAction(ui::AttentionActionKind::dismiss);
    // Refuses the close in every case; the window stays up until whoever handles dismiss calls
    // hide().
    return false;
}

void AttentionWindowController::observeActivationIfNeeded() {
    // Every show() comes through here, and the stored tokens mark the pair of observers as
    // registered, so level changes aren't handled twice.
    if (!activationObservers_.empty()) return;
    std::weak_ptr<AttentionWindowController> weak = weak_from_this();
    activationObservers_.push_back(
        deps_.notifications->addObserver(platform::ApplicationNotification::didBecomeActive, [weak](const auto&) {
            if (auto self = weak.lock(); self && self->window_) self->window_->setLevel(platform::WindowLevel::floating);
        }));
    activationObservers_.push_back(
        deps_.notifications->addObserver(platform::ApplicationNotification::didResignActive, [weak](const auto&) {
            if (auto self = weak.lock(); self && self->window_) self->window_->setLevel(platform::WindowLevel::normal);
        }));
}

}  // namespace marlow
