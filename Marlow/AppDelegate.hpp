#pragma once
#include <memory>
#include <optional>

#include "MarlowCore/engine/LLMProxy.hpp"

#include "platform/desktop/Application.hpp"

namespace platform {
class Desktop;
}

// The application delegate: creates, wires, starts and stops every long-lived object of the app.
// It is the composition root: the desktop it is given is installed as the process's desktop before
// any service is made.
class AppDelegate final : public platform::ApplicationDelegate {
public:
    explicit AppDelegate(std::shared_ptr<platform::Desktop> desktop);
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    platform::Desktop& desktop() { return *desktop_; }
    // The handle on the LLM proxy: present only when the REST base URL is configured.
    const std::optional<marlow::engine::LLMProxy>& proxy() const { return proxy_; }

private:
    std::shared_ptr<platform::Desktop> desktop_;
    std::optional<marlow::engine::LLMProxy> proxy_;
};
