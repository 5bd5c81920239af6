#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "Veilo/AX.hpp"
#include "platform/foundation/BlockingCall.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/testing/TestEnvironment.hpp"
#include "platform/testing/MockClock.hpp"
#include "platform/testing/VirtualTimeCallExecutor.hpp"

// Accessibility tests run against a simulated desktop on virtual time: guarded calls run at once,
// and the time they would take moves the mock clock.
struct AXTest : ::testing::Test {
    platform::testkit::TestEnvironment env;
    std::shared_ptr<platform::MockClock> clock = env.sharedClock();
    std::shared_ptr<platform::sim::World> desktop = env.desktop().sharedWorld();

    void SetUp() override {
        env.runAccessibilityOnVirtualTime();
        // The "ax" log lines carry field text: they are written in development environments only.
        platform::Log::setDevelopmentEnvironment(true);
    }
    void TearDown() override {
        platform::Log::setDevelopmentEnvironment(false);
    }

    // Seconds of virtual time since `start`.
    double since(platform::MonoTime start) const { return platform::Seconds(clock->monotonicNow() - start).count(); }

    // An application with one window, frontmost.
    platform::sim::SimApplicationPtr addApp(std::int32_t pid, std::string bundleID, std::string name = "App") {
        auto app = desktop->addApplication({pid, std::move(bundleID), std::move(name), std::nullopt});
        app->addWindow(platform::sim::SimElement::make("AXWindow"));
        desktop->activate(pid);
        return app;
    }
    platform::sim::SimElementPtr addElement(const platform::sim::SimApplicationPtr& app, std::string role) {
        return app->windows().front()->addChild(platform::sim::SimElement::make(std::move(role)));
    }
    veilo::AX::Element handle(const platform::sim::SimElementPtr& e) { return desktop->handle(e); }
};
