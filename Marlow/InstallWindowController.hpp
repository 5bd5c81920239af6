#pragma once
#include <functional>
#include <memory>

namespace platform {
class Application;
}
namespace marlow::masking {
class ModelInstall;
}
class AppWindowShell;

// The model-install window over an install controller.
class InstallWindowController : public std::enable_shared_from_this<InstallWindowController> {
public:
    InstallWindowController(platform::Application& application, std::shared_ptr<marlow::masking::ModelInstall> install);
    // Activates the app and brings the window to the front.
    void present();
    void close();
    bool isVisible() const;
    const std::shared_ptr<marlow::masking::ModelInstall>& install() const { return install_; }
    std::function<void()> onClose;

private:
    platform::Application& application_;
    std::shared_ptr<marlow::masking::ModelInstall> install_;
    std::shared_ptr<AppWindowShell> window_;
};
