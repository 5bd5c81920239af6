/*
 * Wraps the drawn model-install window and keeps it entered in the application's window list. The
 * first present() builds the drawn window and its list entry together, and later calls reuse both.
 * The entry looks at the drawn window on each query, so a finished one yields null while the entry
 * itself stays listed until destruction.
 */
#include "Marlow/InstallWindowController.hpp"

#include "Marlow/WindowActivation.hpp"
#include "MarlowCore/ui/InstallWindowController.hpp"
#include "platform/desktop/Application.hpp"

InstallWindowController::InstallWindowController(platform::Application& application,
                                                 std::shared_ptr<marlow::masking::ModelInstall> install,
                                                 std::shared_ptr<platform::TaskRunner> main, std::shared_ptr<platform::Desktop> desktop)
    : application_(application),
      install_(std::move(install)),
      main_(std::move(main)),
      desktop_(std::move(desktop)) {}

InstallWindowController::~InstallWindowController() {
    // Removal goes by raw pointer, so it has to happen while listed_ still owns the entry.
    if (listed_) application_.removeWindow(listed_.get());
}

void InstallWindowController::present() {
    if (!drawn_) {
        drawn_ = marlow::ui::InstallWindowController::make({install_, &application_, main_, desktop_, {}});
        // Weak because this object owns drawn_: a strong capture here would form a cycle that
        // frees neither.
        drawn_->onClose = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->closed();
        };
        listed_ = std::make_shared<ListedWindow>([weak = std::weak_ptr<marlow::ui::InstallWindowController>(drawn_)]() -> platform::Window* {
            auto drawn = weak.lock();
            return drawn && !drawn->isFinished() ? &drawn->window() : nullptr;
        });
        application_.addWindow(listed_);
    }
    drawn_->present();
}

void InstallWindowController::close() {
    if (drawn_ && !drawn_->isFinished()) drawn_->finish();
}

bool InstallWindowController::isVisible() const { return drawn_ && !drawn_->isFinished() && drawn_->window().isVisible(); }

void InstallWindowController::closed() {
    // The owner usually lets go of this controller in the callback.
    auto self = shared_from_this();
    if (onClose) onClose();
}
