#include "Marlow/InstallWindowController.hpp"

#include "Marlow/AppWindowShell.hpp"
#include "platform/desktop/Application.hpp"

InstallWindowController::InstallWindowController(platform::Application& application,
                                                 std::shared_ptr<marlow::masking::ModelInstall> install)
    : application_(application), install_(std::move(install)) {}

void InstallWindowController::present() {
    if (!window_) {
        window_ = AppWindowShell::make(application_, nullptr);
        window_->onClose = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->onClose) self->onClose();
        };
    }
    application_.activate(true);
    window_->orderFront();
}

void InstallWindowController::close() {
    if (window_) window_->close();
}

bool InstallWindowController::isVisible() const { return window_ && window_->isVisible(); }
