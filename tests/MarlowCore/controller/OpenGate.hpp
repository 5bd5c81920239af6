#pragma once
#include <optional>
#include <string>

#include "MarlowCore/controller/ControllerSeams.hpp"

namespace marlow::controller::testing {

// Every feature on everywhere, without the shared gating store: for roads the gate is not about.
struct OpenGate final : FeatureGateSeam {
    bool isEnabled(AssistFeature, const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                   bool) override {
        return true;
    }
    bool windowContextNeeded(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, bool) override {
        return false;
    }
    profiles::AppBehaviorProfile profile(const std::optional<std::string>&) override { return {}; }
    bool isBrowser(const std::optional<std::string>&) override { return false; }
    bool isAllowedInBrowser(const std::optional<std::string>&, const std::string&, const std::optional<std::string>&) override {
        return true;
    }
    void registerBundle(const std::string&, const std::string&) override {}
};

}  // namespace marlow::controller::testing
