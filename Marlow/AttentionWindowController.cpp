#include "Marlow/AttentionWindowController.hpp"

#include "Marlow/AppWindowShell.hpp"
#include "platform/desktop/Application.hpp"

AttentionWindowController::AttentionWindowController(platform::Application& application) : application_(application) {}

void AttentionWindowController::show(const marlow::ui::AttentionContent& content) {
    if (!window_) {
        window_ = AppWindowShell::make(application_, nullptr);
        // The user closed the window: the card is dismissed.
        window_->onClose = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->hiding_) return;
            self->content_.reset();
            if (self->onAction) self->onAction(marlow::ui::AttentionActionKind::dismiss);
        };
    }
    content_ = content;
    window_->orderFront();
}

void AttentionWindowController::update(const marlow::ui::AttentionContent& content) {
    if (isVisible()) content_ = content;
}

void AttentionWindowController::hide() {
    content_.reset();
    if (!window_) return;
    hiding_ = true;
    window_->close();
    hiding_ = false;
}

bool AttentionWindowController::isVisible() const { return window_ && window_->isVisible(); }
