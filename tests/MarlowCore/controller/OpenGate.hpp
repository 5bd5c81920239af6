#pragma once
#include <optional>
#include <string>

#include "MarlowCore/controller/ControllerSeams.hpp"

namespace marlow::controller::testing {

// Every feature on everywhere, without the shared gating store: for roads the gate is not about.
// Window context is wanted only when asked for.
struct OpenGate final : FeatureGateSeam {
    explicit OpenGate(bool windowContext = false) : windowContext(windowContext) {}
    bool isEnabled(AssistFeature, const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                   bool) override {
        return true;
    }
    bool windowContextNeeded(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        return windowContext;
    }
    profiles::AppBehaviorProfile profile(const std::optional<std::string>&) override { return {}; }
    bool isBrowser(const std::optional<std::string>&) override { return false; }
    bool isAllowedInBrowser(const std::optional<std::string>&, const std::string&, const std::optional<std::string>&) override {
        return true;
    }
    void registerBundle(const std::string&, const std::string&) override {}

    bool windowContext;
};

}  // namespace marlow::controller::testing
