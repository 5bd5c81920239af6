#pragma once
#include <functional>
#include <memory>

namespace platform {
class Application;
class AppWindow;
class Desktop;
class TaskRunner;
}  // namespace platform
namespace marlow::masking {
class ModelInstall;
}
namespace marlow::ui {
class InstallWindowController;
}  // namespace marlow::ui

// The model-install window the delegate presents: the drawn window over the app's one install,
// listed among the application's windows while it lives.
class InstallWindowController : public std::enable_shared_from_this<InstallWindowController> {
public:
    InstallWindowController(platform::Application& application, std::shared_ptr<marlow::masking::ModelInstall> install,
                            std::shared_ptr<platform::TaskRunner> main,
                            std::shared_ptr<platform::Desktop> desktop);
    ~InstallWindowController();
    // Activates the app and brings the window to the front.
    void present();
    void close();
    bool isVisible() const;
    const std::shared_ptr<marlow::masking::ModelInstall>& install() const { return install_; }
    const std::shared_ptr<marlow::ui::InstallWindowController>& drawn() const { return drawn_; }
    std::function<void()> onClose;

private:
    void closed();
    platform::Application& application_;
    std::shared_ptr<marlow::masking::ModelInstall> install_;
    std::shared_ptr<platform::TaskRunner> main_;
    std::shared_ptr<platform::Desktop> desktop_;
    std::shared_ptr<marlow::ui::InstallWindowController> drawn_;
    std::shared_ptr<platform::AppWindow> listed_;
};
